#!/bin/sh
# CPU used by the whole program while its menu waits for a key, with the mouse switch on and then
# off: the built binary in tmux at 80x25, its user and system time read from /proc before and
# after a quiet spell.
# Usage: whole_idle_cpu.sh path/to/tervik   (TERVIK_IDLE_SECONDS, default 10)
# A missed target is reported, not failed; only a run that cannot be made fails.
set -eu

bin=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
seconds=${TERVIK_IDLE_SECONDS:-10}
target=0.3
name=idle
. "$(dirname "$0")/tmux_session.sh"

mkdir -p "$work/data"
tm -f /dev/null new-session -d -s idle -x 80 -y 25 \
  "cd '$work' && exec env TERM=tmux-256color TERVIK='$work/data' '$bin'"
tm set-option -g mouse on >/dev/null

echo "Idle CPU of the whole program in tmux (80x25, TERM=tmux-256color): $bin"
i=0
until tm capture-pane -p -t idle 2>/dev/null | grep -qF "Tervik, Version 4.2"; do
  i=$((i + 1))
  [ "$i" -le 200 ] || give_up "the program did not show its screen within 10 s"
  sleep 0.05
done
# Let the first frame and the start of the wait settle.
sleep 1

pid=$(tm display-message -p -t idle '#{pane_pid}')
[ "$(cat "/proc/$pid/comm" 2>/dev/null)" = "$(basename "$bin" | cut -c1-15)" ] ||
  give_up "pane process $pid is not the program"
mouse=$(tm display-message -p -t idle '#{mouse_any_flag}')
[ "$mouse" = 1 ] || give_up "the program has not switched mouse reporting on"

# utime + stime in clock ticks: fields 14 and 15, counted after the ")" that ends the name.
cpu_ticks() { sed 's/.*) //' "/proc/$pid/stat" | awk '{ print $12 + $13 }'; }
# Time on the CPU in nanoseconds, finer than the ticks.
cpu_ns() { awk '{ print $1 }' "/proc/$pid/schedstat" 2>/dev/null || echo 0; }
uptime_s() { awk '{ print $1 }' /proc/uptime; }

measure() {
  label=$1
  t0=$(uptime_s)
  c0=$(cpu_ticks)
  n0=$(cpu_ns)
  sleep "$seconds"
  [ -r "/proc/$pid/stat" ] || give_up "the program ended while waiting"
  t1=$(uptime_s)
  c1=$(cpu_ticks)
  n1=$(cpu_ns)
  hz=$(getconf CLK_TCK)

  awk -v c0="$c0" -v c1="$c1" -v n0="$n0" -v n1="$n1" -v t0="$t0" -v t1="$t1" -v hz="$hz" \
    -v target="$target" -v label="$label" 'BEGIN {
    wall = t1 - t0
    # Judged as shown, so a figure printed as the target never passes.
    pct = sprintf("%.3f", (c1 - c0) / hz / wall * 100) + 0
    verdict = pct < target ? "met" : "NOT MET"
    printf "  %-14s %.3f%% of a core over %.1f s (%d ticks of 1/%d s)   target < %s%%   %s\n",
      label ":", pct, wall, c1 - c0, hz, target, verdict
    if (n1 > 0)
      printf "                 on the CPU %.1f ms by the scheduler clock: %.3f%%\n",
        (n1 - n0) / 1e6, (n1 - n0) / 1e9 / wall * 100
  }'
}

measure "mouse on"
# Options, item 1: the menu stops polling the mouse and reads the keyboard without a pause.
tm send-keys -t idle O 1
i=0
until tm capture-pane -p -t idle | grep -qF "Mouse Driver On? [NO]"; do
  i=$((i + 1))
  [ "$i" -le 100 ] || give_up "the mouse switch did not turn off"
  sleep 0.05
done
sleep 1
measure "mouse off"
