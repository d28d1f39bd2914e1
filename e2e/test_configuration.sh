#!/bin/sh
# Save a configuration, change a switch, load the configuration back through the chooser with a
# click, and see the switch restored.
. "$(dirname "$0")/lib.sh"

start_tervik
wait_for "Perform file and DOS operations."

keys C 3
wait_for "Configuration Name:"
keys fast Enter
wait_for "Tervik, Version 4.2"  # the menu screen again, over the message window
[ -f "$WORK/data/FAST.RUN" ] || fail "FAST.RUN not written in the data directory"
assert_eq "$(wc -c < "$WORK/data/FAST.RUN" | tr -d ' ')" 86 "size of the saved defaults"

keys O 2
wait_for "*Toggle Elapsed Time Display [OFF]"

keys C 2
wait_for "File Listing for"
assert_eq "$(cells 6 1 8)" "FAST.RUN" "the listed name"
click 6 3
wait_for "FAST.RUN, Correct?"
keys y
wait_for "*Toggle Elapsed Time Display [ON]"
case "$(screen_colors | grep -F '1.  *Mouse Driver On?')" in *"[97m"*) ;; *) fail "Options item 1 not highlighted" ;; esac
keys C
wait_for "FAST.RUN]"
pass
