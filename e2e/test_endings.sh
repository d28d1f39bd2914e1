#!/bin/sh
# Every way the program can end, in one table: the exit status, the terminal handed back (main
# screen, no mouse reports, cursor shown, autowrap on) and no process of ours left behind.
. "$(dirname "$0")/lib.sh"

# Each row gets a server of its own: a new one on a socket whose server is still going away
# would be refused.
fresh_server() {
  new_server
  rm -f "$STATUS"
}

# Starts the program in a fresh server through `wrapper`, a shell line around the program.
# %T stands for the program with its environment; the status lands in $STATUS.
start_wrapped() {
  fresh_server
  line=$(printf '%s' "$1" | sed "s|%T|$(tervik_command)|")
  tm -f /dev/null new-session -d -s t -x 80 -y 25 "cd '$WORK/start' && $line"
  tm set-option -g escape-time 10 >/dev/null
  wait_for "Tervik, Version 4.2"
  wait_for "Perform file and DOS operations."
}

# The plain wrapper keeps the pane after the end, so its modes can be read.
PLAIN="%T; echo \$? > '$STATUS'; exec sh"
# A pane that is killed takes its shell with it; this one outlives the hang-up to say how the
# program ended. With setsid the terminal is not the program's own: no SIGHUP, only the end of
# its input.
OUTLIVING="trap '' HUP; %T; echo \$? > '$STATUS'"
DETACHED="trap '' HUP; setsid -w %T; echo \$? > '$STATUS'"

# Neither the program nor anything it started (the viewer below) is left.
check_row() { # name, expected status, "modes" when the pane is still there
  status=$(wait_for_exit 5)
  assert_eq "$status" "$2" "$1: exit status"
  [ "${3:-}" != modes ] || assert_terminal_restored
  wait_no_own_process "$1"
  echo "  ok: $1"
}

pid_of_tervik() {
  pid=$(tervik_pid)
  [ -n "$pid" ] || fail "no tervik process"
  echo "$pid"
}

# quit
start_wrapped "$PLAIN"
keys F 2 y
check_row "quit" 0 modes

# SIGTERM, SIGHUP, SIGINT from outside
for row in "TERM 143" "HUP 129" "INT 130"; do
  set -- $row
  start_wrapped "$PLAIN"
  kill -s "$1" "$(pid_of_tervik)"
  check_row "SIG$1" "$2" modes
done

# SIGTERM while an outside program runs: the program goes first, then Tervik.
printf '#!/bin/sh\nexec sleep 12345\n' > "$WORK/data/TKDOCS.COM"
chmod +x "$WORK/data/TKDOCS.COM"
start_wrapped "$PLAIN"
keys H 1
wait_until "the viewer did not start" 5 own_process_running "sleep 12345"
kill -TERM "$(pid_of_tervik)"
check_row "SIGTERM during an outside program" 143 modes
rm "$WORK/data/TKDOCS.COM"

# SIGTSTP, then fg and a key, from a shell with job control.
fresh_server
tm -f /dev/null new-session -d -s t -x 80 -y 25 "cd '$WORK/start' && env PS1='$ ' bash --norc --noprofile -i"
tm set-option -g escape-time 10 >/dev/null
wait_for '$'
# A stopped job lets the shell go on with its line, so the status is asked for after fg.
keys "$(tervik_command)" Enter
wait_for "Perform file and DOS operations."
kill -TSTP "$(pid_of_tervik)"
wait_for "Stopped"
assert_terminal_restored
keys "fg" Enter
wait_for "Perform file and DOS operations."
assert_eq "$(pane_flag alternate_on)" 1 "alternate screen again after fg"
assert_eq "$(pane_flag mouse_all_flag)" 1 "motion reports again after fg"
assert_eq "$(cells 1 1 13)" "╔══════════╡ " "the whole screen repainted"
keys Right
wait_for "1.  Set Screen Colors"
keys Escape F 2 y
wait_until "the program did not end after the quit" 5 no_own_process
keys "echo \$? > '$STATUS'" Enter
check_row "SIGTSTP, fg and a key" 0 modes

# The pane killed: a hang-up.
start_wrapped "$OUTLIVING"
pid=$(pid_of_tervik)
tm kill-pane -t t
check_row "pane killed" 129

# The terminal gone without a SIGHUP: the end of input is a hang-up too.
start_wrapped "$DETACHED"
tm kill-pane -t t
check_row "end of input without SIGHUP" 129
pass
