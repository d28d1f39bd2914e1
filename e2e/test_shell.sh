#!/bin/sh
# Shell to DOS runs a typed command in the current directory below its notice, keeps its output
# until a key and returns after OK; an empty reply starts the user's shell, which EXIT in
# capitals leaves.
. "$(dirname "$0")/lib.sh"

E2E_ENV="SHELL=/bin/bash" start_tervik
wait_for "Perform file and DOS operations."

keys F 1
wait_for "Command to Execute:"
keys "echo hello | tee shell-out.txt" Enter
# What the command printed stays below the notice until a key, then the OK box.
wait_for "Press any key to return to Tervik."
assert_eq "$(row 1)" "Enter Exit to return to Tervik" "the notice above the command"
assert_eq "$(row 2)" "hello" "the command's output"
assert_eq "$(cat "$WORK/start/shell-out.txt")" "hello" "the command's output file"
keys x
wait_for " OK "
# The box puts the pointer on its button's first cell, a blank that the pointer shows in normal
# colours; once the pointer moves off, that blank is inverse again, with the rest of the button.
ok_button() { screen_colors | sed -n 22p | awk -F'║' '{print $2}'; }
pointer_on_button() { case "$(ok_button)" in " "*"[47mOK "*) ;; *) return 1 ;; esac; }
wait_until "the pointer not on the OK button" 5 pointer_on_button
mouse_report 35 5 5 M  # a move without a button
button_whole() { case "$(ok_button)" in *"[47m OK "*) ;; *) return 1 ;; esac; }
wait_until "the OK button's first cell not inverse again" 5 button_whole
keys Enter
wait_for "Perform file and DOS operations."
case "$(screen_colors | grep -F '1.  Shell to DOS')" in *"[97m"*) ;; *) fail "File item 1 not highlighted" ;; esac

keys F 1
wait_for "Command to Execute:"
keys Enter
# Typed before the shell reads the terminal, the line could go to Tervik instead: its prompt
# first, below the notice (the menu has a row 2 of its own).
shell_prompted() {
  [ "$(row 1)" = "Enter Exit to return to Tervik" ] && [ -n "$(row 2 | sed 's/ *$//')" ]
}
wait_until "the shell did not prompt" 5 shell_prompted
keys "echo inside-the-shell" Enter
wait_for_line "inside-the-shell"  # the output, not the typed line
assert_eq "$(row 1)" "Enter Exit to return to Tervik" "the notice above the shell"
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
