#!/bin/sh
# The health watch of a full run on the built program: a hardware error line that comes into the
# kernel log during the run fails it with its record; without one the run passes and names the
# sources the machine lacks; a flood of them, and a signal in it; the classic load has no watch.
. "$(dirname "$0")/lib.sh"

LOG="$WORK/data/tervik.log"
mkdir -p "$WORK/sys" "$WORK/proc"
KMSG="$WORK/kmsg"
printf '6,1,100,-;booted\n' >"$KMSG"
# Empty roots: nothing of the machine's own sources, so the missing ones are the same everywhere.
run_full() {
  (cd "$WORK/start" && TERVIK="$WORK/data" TERVIK_SYSFS="$WORK/sys" TERVIK_PROCFS="$WORK/proc" \
    TERVIK_KMSG="$KMSG" timeout 120 "$TERVIK_BIN" "$@" </dev/null >"$WORK/out" 2>"$WORK/err")
}
NOT_AVAILABLE="Not Available: Temperatures, CPU Frequency, Throttling, EDAC, Machine Checks."

# A clean run: PASS, the missing sources named once, null in the JSON.
status=0
run_full --run math --math-seconds 1 --json || status=$?
assert_eq "$status" 0 "exit status of a clean full run"
assert_eq "$(grep -c "$NOT_AVAILABLE" "$LOG")" 1 "the record of the missing sources"
grep -qF '"edacCorrected":null' "$WORK/out" || fail "EDAC not null in $(cat "$WORK/out")"
grep -qF '"unavailable":["Temperatures","CPU Frequency","Throttling","EDAC","Machine Checks"]' \
  "$WORK/out" || fail "the unavailable list in $(cat "$WORK/out")"
grep -qF '"kernelHardwareErrors":0' "$WORK/out" || fail "kernel errors in $(cat "$WORK/out")"

# A machine check in the kernel log while the math test runs: FAIL, its record, one error.
rm -f "$LOG"
run_full --run math --math-seconds 4 --json &
pid=$!
wait_for_log "Start CPU and Math Tests."
printf '6,2,200,-;usb 1-1: new device\n3,3,300,-;mce: [Hardware Error]: CPU 0: Machine Check: 0 Bank 5: be00000000800400\n' >>"$KMSG"
status=0
wait "$pid" || status=$?
assert_eq "$status" 1 "exit status of a run with a hardware error"
grep -qF "Kernel: mce: [Hardware Error]: CPU 0: Machine Check: 0 Bank 5: be00000000800400" "$LOG" ||
  fail "no record of the kernel line in $(cat "$LOG")"
grep -q '^{"verdict":"FAIL",.*"errors":1,' "$WORK/out" || fail "verdict: $(cat "$WORK/out")"
grep -qF '"kernelHardwareErrors":1' "$WORK/out" || fail "kernel errors in $(cat "$WORK/out")"
grep -qF "usb 1-1" "$LOG" && fail "a line that is no hardware error was recorded"

# A flood of hardware error lines: counted whole in a few records, and a signal in it still ends
# the run at once with its abort records, as a failure.
rm -f "$LOG"
awk 'BEGIN { for (i = 4; i < 20004; i++)
  printf "3,%d,300,-;mce: [Hardware Error]: CPU 0: Machine Check: 0 Bank 5: be00000000800400\n", i }' \
  >"$WORK/flood"
(cd "$WORK/start" && TERVIK="$WORK/data" TERVIK_SYSFS="$WORK/sys" TERVIK_PROCFS="$WORK/proc" \
  TERVIK_KMSG="$KMSG" exec "$TERVIK_BIN" --run math --math-seconds 600 --json </dev/null \
  >"$WORK/out" 2>"$WORK/err") &
pid=$!
wait_for_log "Start CPU and Math Tests."
cat "$WORK/flood" >>"$KMSG"
wait_for_log "More Hardware Error Records." 20
started=$(date +%s)
kill -TERM "$pid"
status=0
wait "$pid" || status=$?
took=$(($(date +%s) - started))
assert_eq "$status" 1 "exit status of a flood a signal stopped"
[ "$took" -le 10 ] || fail "the run took $took s to end after SIGTERM"
grep -q '^{"verdict":"FAIL",.*"errors":20000,' "$WORK/out" || fail "verdict: $(cat "$WORK/out")"
grep -qF '"kernelHardwareErrors":20000' "$WORK/out" || fail "kernel errors in $(cat "$WORK/out")"
kernel_records=$(grep -c "^Kernel: " "$LOG")
[ "$kernel_records" -le 30 ] || fail "$kernel_records kernel records for one flood"
assert_eq "$(grep -cF "Test Aborted By User." "$LOG")" 1 "the math test's abort record"
assert_eq "$(grep -cF "Run Stopped by Signal SIGTERM." "$LOG")" 1 "the record of the signal"

# The classic load: no watch, no record of it, no health in the verdict.
rm -f "$LOG"
status=0
run_full --load classic --run math --json || status=$?
assert_eq "$status" 0 "exit status of a classic run"
grep -qF "Not Available" "$LOG" && fail "the classic load recorded the watch"
grep -qF '"health"' "$WORK/out" && fail "the classic verdict has health: $(cat "$WORK/out")"
pass
