#!/bin/sh
# The display tests as a user sees them: R 3 streams the character bands for a few seconds and
# then draws boxes until a key, R 6 draws the graphics picture for half a minute with the
# elapsed line over it; a key stops either at once; the menu comes back whole.
. "$(dirname "$0")/lib.sh"

E2E_RECORD=blocks start_tervik
wait_for "Perform file and DOS operations."
bar=$(row 1)

# What was sent after a mark; the renderer steps over cells that stay as they are (CSI C, read
# as a blank).
sent() { recorded_since "$1" "$2" | sed 's/\x1b\[C/ /g'; }

quit() {
  keys Escape F 2
  wait_for "Are you sure you want to quit (Y/N)?"
  keys y
  assert_eq "$(wait_for_exit)" 0 "exit status"
}

# Looks at the screen every quarter of a second until the log holds $1, and prints how many
# different screens held both $2 and $3, then the seconds between the first and the last.
watch_until_log() {
  _seen="" _count=0 _first="" _last="" _tries=0
  until in_log "$1"; do
    _tries=$((_tries + 1))
    [ "$_tries" -le 480 ] || fail "the log never got: $1"
    _shown=$(screen)
    case "$_shown" in
      *"$2"*"$3"* | *"$3"*"$2"*)
        _sum=$(printf '%s' "$_shown" | cksum | cut -d' ' -f1)
        case "$_seen" in *" $_sum "*) ;; *) _seen="$_seen $_sum " _count=$((_count + 1)) ;; esac
        _now=$(date +%s)
        _first=${_first:-$_now} _last=$_now
        ;;
    esac
    sleep 0.25
  done
  echo "$_count $((${_last:-0} - ${_first:-0}))"
}

# Waits until the log holds $2 records of $1, up to $3 seconds.
records() { tr -d '\r' <"$WORK/data/tervik.log" | sed -n '2~4p' | grep -cxF -- "$1" || true; }
has_records() { [ "$(records "$1")" -ge "$2" ]; }
wait_for_records() { wait_until "the log never got $2 of: $1" "$3" has_records "$1" "$2"; }

bands='!"#$%&'"'"'()*+,-./0123456789'

# R 3: the bands stream by, a frame at a time, before the boxes begin.
keys R 3
set -- $(watch_until_log "Start Text Box Test" "$bands" "Elapsed: ")
[ "$1" -ge 4 ] || fail "the character stream was seen on $1 screens only"
keys x
wait_for "Zero Errors"
keys Enter
wait_for "3.  Read Log File"  # runs reopen the bar on the log
assert_eq "$(row 1)" "$bar" "menu bar after the text monitor tests"

# A key in the stream ends it at once; the boxes then run until another key.
keys R 3
wait_for "$bands"
keys x
wait_for_records "Test Aborted By User" 2 2
wait_for_log "Start Text Box Test" 2
keys x
wait_for "Zero Errors"
keys Enter
wait_for "3.  Read Log File"

# R 6: the picture in half blocks with the elapsed line over it, on screen for the whole test
# (seven phases, four seconds each), not a flash.
mark=$(recorded_size blocks)
keys R 6
set -- $(watch_until_log "End Graphics Test" "▀" "Any Key Exits")
[ "$1" -ge 20 ] || fail "the picture was seen on $1 screens only"
[ "$2" -ge 20 ] || fail "the picture was on the screen for $2 s only"
wait_for "Zero Errors"
keys Enter
wait_for "3.  Read Log File"
assert_eq "$(row 1)" "$bar" "menu bar after the graphics test"
screen | grep -qF "▀" && fail "the picture is still on the text screen"

# A key in the picture ends the test at once.
keys R 6
wait_for "Any Key Exits"
keys x
wait_for_records "Test Aborted by User" 1 2
wait_for "Zero Errors"
keys Enter
wait_for "3.  Read Log File"
quit
sent blocks "$mark" | grep -qaF "▀" || fail "no picture was drawn"

log=$(tr -d '\r' <"$WORK/data/tervik.log" | sed -n '2~4p')
expected="Start ASCII Text Display Test
End ASCII Text Display Test.
Start Text Box Test
Test Aborted By User
Start ASCII Text Display Test
Test Aborted By User
Start Text Box Test
Test Aborted By User
Start Graphics Tests
End Graphics Test
Start Graphics Tests
Test Aborted by User"
assert_eq "$log" "$expected" "log messages"

# With --graphics sixel the picture goes out as sixel images on black, the elapsed line as
# characters over them, and no half blocks. (tmux here shows no sixel; the bytes tell.)
E2E_RECORD=sixel start_tervik --graphics sixel
wait_for "Perform file and DOS operations."
keys R 6
wait_for "Any Key Exits" 10
keys x
wait_for_records "Test Aborted by User" 2 2
wait_for "Zero Errors"
keys Enter
wait_for "3.  Read Log File"
quit
sent sixel 0 | grep -qa "$(printf '\033P')" || fail "no sixel image was sent"
sent sixel 0 | grep -qaF "$(printf '\033[0;40m\033[2J')" ||
  fail "the terminal around the sixel image was not painted black"
sent sixel 0 | grep -qaE 'Elapsed: [0-9]+:[0-9]+:[0-9]+ Any Key Exits' ||
  fail "the elapsed line was not written over the sixel picture"
sent sixel 0 | grep -qaF "▀" && fail "half blocks were sent with sixel graphics"
pass
