#!/bin/sh
# Outside programs from the menus: a missing viewer and an unset FORMAT are reported on a
# cleared screen and wait for any key; a viewer that ends well returns at once.
. "$(dirname "$0")/lib.sh"

start_tervik
wait_for "Perform file and DOS operations."

# No viewer in the data directory.
keys H 1
wait_for "Press any key to return to Tervik."
assert_eq "$(row 1 | sed 's/ *$//')" "Bad command or file name" "the failure on a cleared screen"
sleep 0.5
screen | grep -qF "Bad command or file name" || fail "the failure did not stay on the screen"
keys x
wait_for "Help with Tervik."
assert_eq "$(pane_flag alternate_on)" 1 "the program has the screen again"
screen | grep -qF "1.  Read Manual" || fail "the Help menu does not reopen on Read Manual"

# FORMAT with no format command set: the same line and wait; Enter is not needed.
keys Escape U 1
wait_for "Press any key to return to Tervik."
screen | grep -qF "FORMAT A: nothing was formatted" || fail "FORMAT does not say why"
keys q
wait_for "Other Program Functions."
screen | grep -q "^q" && fail "the key was echoed"

# A viewer that ends well returns at once, without the line.
printf '#!/bin/sh\nexit 0\n' > "$WORK/data/TKDOCS.COM"
chmod +x "$WORK/data/TKDOCS.COM"
keys Escape H 1
wait_for "Help with Tervik."
screen | grep -qF "Press any key" && fail "a viewer that ended well waits for a key"
pass
