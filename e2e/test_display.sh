#!/bin/sh
# The display tests as a user sees them: R 3 draws the character bands and then the boxes until a
# key, R 6 the graphics picture with the elapsed line over it; the menu comes back whole.
. "$(dirname "$0")/lib.sh"

start_tervik
wait_for "Perform file and DOS operations."
bar=$(row 1)

# Every byte the program sends is kept: the picture passes faster than a screen can be read. The renderer steps over cells that stay as they are (CSI C, read as a blank).
capture() { tm pipe-pane -t t -o "cat >>'$WORK/$1'"; }
sent() { sed 's/\x1b\[C/ /g' "$WORK/$1"; }

# R 3: the bands of characters, then the boxes, a frame at a time, until a key. The hundred
# passes of bands take less than a frame here, so only the log can tell they ran to their end.
keys R 3
wait_for "╔"
wait_for "Elapsed: "
keys x
wait_for "Zero Errors"
keys Enter
wait_for "3.  Read Log File"  # runs reopen the bar on the log
assert_eq "$(row 1)" "$bar" "menu bar after the text monitor tests"

# R 6: the picture in half blocks with the elapsed line over it as characters.
capture picture
keys R 6
wait_for "Zero Errors" 30
tm pipe-pane -t t
sent picture | grep -qaF "▀" || fail "no picture was drawn"
sent picture | grep -qaE 'Elapsed: [0-9]+:[0-9]+:[0-9]+ Any Key Exits' ||
  fail "the elapsed line was not written over the picture"
keys Enter
wait_for "3.  Read Log File"
assert_eq "$(row 1)" "$bar" "menu bar after the graphics test"
screen | grep -qF "▀" && fail "the picture is still on the text screen"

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
keys Escape F 2
wait_for "Are you sure you want to quit (Y/N)?"
keys y
assert_eq "$(wait_for_exit)" 0 "exit status"
rm -f "$STATUS"
start_tervik --graphics sixel
wait_for "Perform file and DOS operations."
capture sixel
keys R 6
wait_for "Zero Errors" 30
tm pipe-pane -t t
grep -qa "$(printf '\033P')" "$WORK/sixel" || fail "no sixel image was sent"
sent sixel | grep -qaE 'Elapsed: [0-9]+:[0-9]+:[0-9]+ Any Key Exits' ||
  fail "the elapsed line was not written over the sixel picture"
grep -qaF "▀" "$WORK/sixel" && fail "half blocks were sent with sixel graphics"
keys Enter
wait_for "3.  Read Log File"

keys Escape F 2
wait_for "Are you sure you want to quit (Y/N)?"
keys y
assert_eq "$(wait_for_exit)" 0 "exit status"
pass
