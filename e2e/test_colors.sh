#!/bin/sh
# Set Screen Colors by numbers: the menu comes back in the new colours and MCOLOR.DAT is written.
. "$(dirname "$0")/lib.sh"

start_tervik
wait_for "Perform file and DOS operations."

keys O 1  # the mouse off: the editor asks for numbers
wait_for "*Mouse Driver On? [NO]"
keys C 1
wait_for "Enter the number for the foreground color (0-15):"
assert_eq "$(cells 3 11 15)" "BLACK" "the foreground palette"
keys 14 Enter
wait_for "Enter the number for the background color (0-7):"
keys 1 Enter
wait_for "This is your choice. OK? (Y/N):"
keys y Enter
wait_for "BACKGROUND CHARACTERS FOR MENU SCREEN"
keys 2 Enter
wait_for "Save this color set to disk?"
keys y
wait_for "Tervik, Version 4.2"  # the menu screen again

assert_eq "$(od -An -c "$WORK/data/MCOLOR.DAT" | tr -s ' \n' ' ')" \
  " 1 4 \r \n 1 \r \n 1 7 7 \r \n " "MCOLOR.DAT"
# Yellow (bright 3, SGR 93) on blue (SGR 44) from the first row on, the medium shade filling the
# background.
case "$(screen_colors | sed -n 1p)" in *"[93m"*"[44m"*) ;; *) fail "the menu frame not yellow on blue" ;; esac
assert_eq "$(cells 24 1 5)" "▒▒▒▒▒" "the background character"
pass
