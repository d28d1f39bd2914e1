#!/bin/sh
# Shell to DOS runs a typed command in the current directory and returns after OK; an empty
# reply starts the user's shell, which EXIT in capitals leaves.
. "$(dirname "$0")/lib.sh"

E2E_ENV="SHELL=/bin/bash" start_tervik
wait_for "Perform file and DOS operations."

keys F 1
wait_for "Command to Execute:"
keys "echo hello > shell-out.txt" Enter
wait_for " OK "
assert_eq "$(cat "$WORK/start/shell-out.txt")" "hello" "the command's output file"
keys Enter
wait_for "Perform file and DOS operations."
case "$(screen_colors | grep -F '1.  Shell to DOS')" in *"[97m"*) ;; *) fail "File item 1 not highlighted" ;; esac

keys F 1
wait_for "Command to Execute:"
keys Enter
keys "echo inside-the-shell" Enter
wait_for "inside-the-shell"
keys EXIT Enter
wait_for " OK "
keys Enter
wait_for "Perform file and DOS operations."

# EXIT runs nothing and comes straight back.
keys F 1
wait_for "Command to Execute:"
keys EXIT Enter
wait_for "Tervik, Version 4.2"  # the menu screen again, with no OK box on the way
pass
