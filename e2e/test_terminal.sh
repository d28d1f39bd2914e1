#!/bin/sh
# The program in a real terminal: frames, colours, a key, a click, the size message, SIGTERM.
. "$(dirname "$0")/lib.sh"

ESC=$(printf '\033')

# Yellow on blue with the medium shade behind the menus.
printf ' 14 \r\n 1 \r\n 177 \r\n' > "$WORK/data/MCOLOR.DAT"
start_tervik
wait_for "Tervik, Version 4.2"
assert_eq "$(cells 1 1 13)" "╔══════════╡ " "top edge with the caption joint"
assert_eq "$(cells 4 1 9)" "╔╝     ╚═" "pull-down top edge under File"
assert_eq "$(cells 8 1 3)" "▒▒▒" "medium shade as background"
colors=$(screen_colors | sed -n 1p)
case "$colors" in "${ESC}[93m${ESC}[44m╔"*) ;; *) fail "row 1 is not yellow on blue: $colors" ;; esac
case "$(screen_colors | sed -n 25p)" in "${ESC}[97m${ESC}[103m"*) ;; *) fail "help line is not 15 on 14" ;; esac
assert_eq "$(pane_flag mouse_any_flag)" 1 "mouse reporting on"
assert_eq "$(pane_flag mouse_sgr_flag)" 1 "SGR mouse encoding"
assert_eq "$(pane_flag alternate_on)" 1 "alternate screen"

# A key: Right opens the Configure menu.
keys Right
wait_for "1.  Set Screen Colors"
# A click on the Help title opens the Help menu.
click 2 68
wait_for "1.  Read Manual"

# SIGTERM while the program waits for input.
pid=$(tervik_pid)
[ -n "$pid" ] || fail "no tervik process"
kill -TERM "$pid"
status=$(wait_for_exit)
assert_eq "$status" 143 "killed by SIGTERM"
assert_terminal_restored
keys "echo still-usable" Enter
wait_for "still-usable"
tm kill-server

# Too small a terminal: a clear message, then the menu once it grows.
rm -f "$STATUS"
E2E_WIDTH=60 E2E_HEIGHT=20 start_tervik
wait_for "80x25"
screen | grep -q "60x20" || fail "the message does not give the present size"
tm resize-window -t t -x 80 -y 25
wait_for "Tervik, Version 4.2"
wait_for "Perform file and DOS operations."
pass
