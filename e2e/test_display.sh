#!/bin/sh
# The display tests as a user sees them: R 3 draws the character bands and then the boxes, R 6
# the graphics picture with the elapsed line over it; a key ends each, the menu comes back whole.
. "$(dirname "$0")/lib.sh"

start_tervik
wait_for "Perform file and DOS operations."
bar=$(row 1)

# R 3: the bands of characters run by faster than a screen can be read (the log says they
# ran to their end); the boxes follow, a frame at a time, until a key.
keys R 3
wait_for "╔"
wait_for "Elapsed: "
keys x
wait_for "Zero Errors"
keys Enter
wait_for "3.  Read Log File"  # runs reopen the bar on the log
assert_eq "$(row 1)" "$bar" "menu bar after the text monitor tests"

# R 6: the picture in half blocks with the elapsed line readable over it.
keys R 6
wait_for "▀"
wait_for "Elapsed: "
sleep 0.5
screen | grep -qE '^Elapsed: [0-9]+:[0-9]+:[0-9]+ Any Key Exits' ||
  fail "the elapsed line is not readable over the picture"
keys x
wait_for "Zero Errors"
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
Test Aborted by User"
assert_eq "$log" "$expected" "log messages"

keys Escape F 2
wait_for "Are you sure you want to quit (Y/N)?"
keys y
assert_eq "$(wait_for_exit)" 0 "exit status"
pass
