#!/bin/sh
# The full math test keeps every processor busy to its end: `--run math` without a terminal, as
# a rack runs it, each of its threads read from /proc every 50 ms. A worker is busy while it is
# on its processor or runnable and waiting for it (schedstat: time on the CPU and time on the run
# queue), so other work on the machine does not count against it; only the worker's own waits
# do (a lock, a barrier, a phase that has not begun). The threads held on one processor (the
# workers, and the reference and repeat threads beside them) are summed by processor over the
# whole test: from the first one's start to the last one seen.
# Usage: whole_math_busy.sh path/to/tervik   (TERVIK_MATH_BUSY_SECONDS, default 20)
# Fails when a processor, or a thread over its own life, is busy less than the target.
set -eu

bin=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
seconds=${TERVIK_MATH_BUSY_SECONDS:-20}
target=95
name=mathbusy
. "$(dirname "$0")/tmux_session.sh"

mkdir -p "$work/data" "$work/start"
echo "Full math test's processors busy, --run math --math-seconds $seconds without a terminal: $bin"
(cd "$work/start" && exec env TERVIK="$work/data" "$bin" --run math --math-seconds "$seconds" \
  --json </dev/null >"$work/out" 2>"$work/err") &
pid=$!
# A script stopped early stops the run too.
trap '[ -z "$pid" ] || kill "$pid" 2>/dev/null || true; cleanup' EXIT

# Every 50 ms each thread's scheduler figures, read by awk, whose reads are cheap enough that
# the sampling does not slow what it samples: ns on the CPU and ns waiting on the run queue
# (schedstat), its start time (stat, field 22), the processors it may use and its voluntary
# switches (status). A thread's last reading stands for its end, so each ending thread loses up
# to one interval of the busy time counted.
status=0
awk -v pid="$pid" -v hz="$(getconf CLK_TCK)" -v target="$target" '
  function line(file,   text) {
    text = ""
    if ((getline text < file) <= 0) text = ""
    close(file)
    return text
  }
  function sample(tid,   dir, sched, stat, text, f, key, allowed, voluntary) {
    dir = "/proc/" pid "/task/" tid
    sched = line(dir "/schedstat")
    stat = line(dir "/stat")
    allowed = voluntary = ""
    while ((getline text < (dir "/status")) > 0) {
      split(text, key, /[ \t]+/)
      if (key[1] == "Cpus_allowed_list:") allowed = key[2]
      if (key[1] == "voluntary_ctxt_switches:") voluntary = key[2]
    }
    close(dir "/status")
    # Held on one processor: a list of one number.
    if (sched == "" || stat == "" || voluntary == "" || allowed !~ /^[0-9]+$/) return
    split(sched, f, " ")
    on[tid] = f[1]; queued[tid] = f[2]; vol[tid] = voluntary; seen[tid] = now
    if (!(tid in cpu)) {
      cpu[tid] = allowed
      # The fields after the name, which ends at the last ")": field 22 is the 20th.
      sub(/.*\) /, "", stat)
      split(stat, f, " ")
      start[tid] = f[20] / hz
      if (first == "" || start[tid] < first) first = start[tid]
    }
    if (now > last) last = now
  }
  BEGIN {
    tasks = "ls /proc/" pid "/task 2>/dev/null"
    for (;;) {
      state = line("/proc/" pid "/stat")
      sub(/.*\) /, "", state)
      if (state == "" || state ~ /^Z/) break
      split(line("/proc/uptime"), up, " ")
      now = up[1]
      while ((tasks | getline tid) > 0) if (tid != pid) sample(tid)
      close(tasks)
      system("sleep 0.05")
    }
    if (first == "" || last <= first) {
      print "  no thread held on one processor was seen (or the kernel gives no schedstat)"
      exit 1
    }
    wall = last - first
    # Each thread over its own life too: a worker that waits shows here, whatever the phases do.
    leastThread = 100
    for (tid in cpu) {
      p = cpu[tid]; threads[p]++
      if (p > top) top = p
      busyOn[p] += on[tid]; busyQueued[p] += queued[tid]; waits[p] += vol[tid]
      life = seen[tid] - start[tid]
      if (life >= 1) {
        share = (on[tid] + queued[tid]) / 1e9 / life * 100
        if (share < leastThread) { leastThread = share; leastTid = tid }
      }
    }
    least = 100
    for (p = 0; p <= top; p++) {
      if (!(p in threads)) continue
      share = sprintf("%.1f", (busyOn[p] + busyQueued[p]) / 1e9 / wall * 100) + 0
      if (share < least) least = share
      printf "  processor %d: busy %5.1f%% (on it %.1f%%, waiting for it %.1f%%), %d threads held on it, %.1f voluntary waits a second\n",
        p, share, busyOn[p] / 1e9 / wall * 100, busyQueued[p] / 1e9 / wall * 100, threads[p],
        waits[p] / wall
    }
    if (leastTid != "") {
      leastThread = sprintf("%.1f", leastThread) + 0
      printf "  least busy thread of a second or more, over its own life: %.1f%% (thread %s on processor %d)\n",
        leastThread, leastTid, cpu[leastTid]
    }
    # Judged as shown, so a figure printed as the target passes and one below it never does.
    met = least >= target && leastThread >= target
    printf "  least busy processor %.1f%% over %.1f s   target >= %d%% each, each thread too   %s\n",
      least, wall, target, (met ? "met" : "NOT MET")
    exit (met ? 0 : 1)
  }' >"$work/figures" || status=$?
run=0
wait "$pid" || run=$?
pid=
[ "$run" -eq 0 ] || give_up "the run ended with status $run: $(tail -1 "$work/out") $(cat "$work/err")"
cat "$work/figures"
exit "$status"
