#!/bin/sh
# The graphics test as a person sees it: its duration and the CPU it costs, paced (the default)
# against the designed unpaced run (--pace off) in the same tmux at 80x25. A paced test waits
# in the machine's frame wait; a spinning one would take a whole core for half a minute.
# Usage: whole_display_pace.sh path/to/tervik
# A missed target is reported, not failed; only a run that cannot be made fails.
set -eu

bin=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
name=pace
. "$(dirname "$0")/tmux_session.sh"
cpu_target=10  # percent of a core while paced

wait_for() {  # text, seconds
  i=0
  until tm capture-pane -p -t pace 2>/dev/null | grep -qF "$1"; do
    i=$((i + 1))
    [ "$i" -le $(($2 * 20)) ] || give_up "'$1' did not show within $2 s"
    sleep 0.05
  done
}

uptime_s() { awk '{ print $1 }' /proc/uptime; }
cpu_ticks() { sed 's/.*) //' "/proc/$1/stat" | awk '{ print $12 + $13 }'; }

# Prints "seconds cpu-seconds" for one graphics test.
graphics_run() {
  tm kill-server >/dev/null 2>&1 || true
  rm -rf "$work/data" && mkdir -p "$work/data"
  tm -f /dev/null new-session -d -s pace -x 80 -y 25 \
    "cd '$work' && exec env TERM=tmux-256color TERVIK='$work/data' '$bin' --graphics blocks $*"
  wait_for "Perform file and DOS operations." 10
  pid=$(tm display-message -p -t pace '#{pane_pid}')
  t0=$(uptime_s)
  c0=$(cpu_ticks "$pid")
  tm send-keys -t pace R 6
  wait_for "Zero Errors" 120
  t1=$(uptime_s)
  c1=$(cpu_ticks "$pid")
  awk -v t0="$t0" -v t1="$t1" -v c0="$c0" -v c1="$c1" -v hz="$(getconf CLK_TCK)" \
    'BEGIN { printf "%.2f %.2f\n", t1 - t0, (c1 - c0) / hz }'
}

echo "Graphics test in tmux (80x25, half blocks): $bin"
set -- $(graphics_run --pace off)
off_s=$1 off_cpu=$2
set -- $(graphics_run)
on_s=$1 on_cpu=$2
awk -v off_s="$off_s" -v off_cpu="$off_cpu" -v on_s="$on_s" -v on_cpu="$on_cpu" \
  -v target="$cpu_target" 'BEGIN {
  printf "  unpaced (--pace off): %6.2f s, CPU %.2f s\n", off_s, off_cpu
  share = on_cpu / on_s * 100
  long_enough = on_s >= 20 && on_s <= 60
  printf "  paced:                %6.2f s, CPU %.2f s   target 20 to 60 s   %s\n", on_s, on_cpu,
    long_enough ? "met" : "NOT MET"
  printf "  CPU while paced:      %.1f%% of a core   target < %d%%   %s\n", share, target,
    share < target ? "met" : "NOT MET"
}'
