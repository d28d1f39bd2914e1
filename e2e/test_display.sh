#!/bin/sh
# The display tests as a user sees them: R 3 draws the character bands and then the boxes until a
# key, R 6 the graphics picture with the elapsed line over it; the menu comes back whole.
. "$(dirname "$0")/lib.sh"

# Every byte the program sends is kept: the picture passes faster than a screen can be read.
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

# R 3: the bands of characters, then the boxes, a frame at a time, until a key. The hundred
# passes of bands take less than a frame here, so only the log can tell they ran to their end,
# and that the key, sent then, stops the boxes.
keys R 3
wait_for_log "Start Text Box Test"
keys x
wait_for "Zero Errors"
keys Enter
wait_for "3.  Read Log File"  # runs reopen the bar on the log
assert_eq "$(row 1)" "$bar" "menu bar after the text monitor tests"

# R 6: the picture in half blocks with the elapsed line over it as characters. R 3 wrote an
# elapsed line too, so only what follows the mark counts.
mark=$(recorded_size blocks)
keys R 6
wait_for "Zero Errors" 120  # the graphics test may take half a minute
keys Enter
wait_for "3.  Read Log File"
assert_eq "$(row 1)" "$bar" "menu bar after the graphics test"
screen | grep -qF "▀" && fail "the picture is still on the text screen"
quit
sent blocks "$mark" | grep -qaF "▀" || fail "no picture was drawn"
sent blocks "$mark" | grep -qaE 'Elapsed: [0-9]+:[0-9]+:[0-9]+ Any Key Exits' ||
  fail "the elapsed line was not written over the picture"

log=$(tr -d '\r' <"$WORK/data/tervik.log" | sed -n '2~4p')
expected="Start ASCII Text Display Test
End ASCII Text Display Test.
Start Text Box Test
Test Aborted By User
Start Graphics Tests
End Graphics Test"
assert_eq "$log" "$expected" "log messages"

# With --graphics sixel the picture goes out as one sixel image per change, the elapsed line
# as characters after it, and no half blocks. (tmux here shows no sixel; the bytes tell.)
E2E_RECORD=sixel start_tervik --graphics sixel
wait_for "Perform file and DOS operations."
keys R 6
wait_for "Zero Errors" 120  # the graphics test may take half a minute
keys Enter
wait_for "3.  Read Log File"
quit
sent sixel 0 | grep -qa "$(printf '\033P')" || fail "no sixel image was sent"
sent sixel 0 | grep -qaE 'Elapsed: [0-9]+:[0-9]+:[0-9]+ Any Key Exits' ||
  fail "the elapsed line was not written over the sixel picture"
sent sixel 0 | grep -qaF "▀" && fail "half blocks were sent with sixel graphics"
pass
