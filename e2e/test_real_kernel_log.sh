#!/bin/sh
# The health watch on this machine's own kernel log: a full run passes and names the sources the
# machine lacks; a hardware error's words written into /dev/kmsg from user space during a run do
# not fail it, for only the kernel's own records count. Any full run that reads /dev/kmsg meanwhile would see the line,
# so ctest runs this test alone and the other tests read a kernel log file of their own.
. "$(dirname "$0")/lib.sh"

unset TERVIK_KMSG TERVIK_SYSFS TERVIK_PROCFS TERVIK_PRINTER TERVIK_DRIVES
# Open for reading without waiting for a record, and for writing without writing anything.
if ! dd if=/dev/kmsg of=/dev/null iflag=nonblock count=1 2>/dev/null || ! : 2>/dev/null >>/dev/kmsg; then
  echo "SKIP [$E2E_NAME]: /dev/kmsg is not readable and writable here"
  pass
  exit 0
fi

LOG="$WORK/data/tervik.log"
log_lines() { tr -d '\r' <"$LOG"; }
run_full() {
  (cd "$WORK/start" && TERVIK="$WORK/data" timeout 120 "$TERVIK_BIN" --run math --load full "$@" \
    </dev/null >"$WORK/out" 2>"$WORK/err")
}
started() { grep -sqF "Start CPU and Math Tests." "$WORK/err"; }

# A clean run: PASS; what the machine lacks is named once, the kernel log not among it.
status=0
run_full --math-seconds 1 --json || status=$?
assert_eq "$status" 0 "exit status of a clean run"
grep -q '^{"verdict":"PASS",' "$WORK/out" || fail "verdict: $(cat "$WORK/out")"
assert_eq "$(log_lines | grep -c "^Not Available: ")" 1 "Not Available records in the log"
missing=$(log_lines | grep "^Not Available: ")
grep -qF "  $missing  " "$WORK/err" || fail "standard error lacks [$missing]: $(cat "$WORK/err")"
case "$missing" in *"Kernel Log"*) fail "the kernel log was not read: $missing" ;; esac
# What this machine has not, by its own files.
has() { for _f in "$@"; do [ -e "$_f" ] && return 0; done; return 1; }
lacking=""
has /sys/class/hwmon/hwmon*/temp*_input /sys/class/thermal/thermal_zone*/temp || lacking="$lacking Temperatures"
has /sys/devices/system/cpu/cpu*/cpufreq/scaling_cur_freq || lacking="$lacking CPU_Frequency"
has /sys/devices/system/edac/mc/mc*/ce_count || lacking="$lacking EDAC"
for name in $lacking; do
  name=$(echo "$name" | tr _ ' ')
  case "$missing" in *"$name"*) ;; *) fail "[$missing] does not name $name" ;; esac
  grep -qF "\"$name\"" "$WORK/out" || fail "the JSON does not list $name: $(cat "$WORK/out")"
done
grep -qF '"kernelHardwareErrors":0' "$WORK/out" || fail "kernel errors in $(cat "$WORK/out")"

# The same run with a machine check's words written into the kernel log from user space once the
# test has started: the kernel files them under the user facility (prio 11, not 3), so they are no
# hardware report and the run passes without a record of them. The mark tells this line from others.
line="mce: [Hardware Error]: tervik e2e check $E2E_RUN CPU 0 Bank 5: be00000000800400"
# Nothing of the first run may pass for this one's start.
rm -f "$LOG" "$WORK/err" "$WORK/out"
run_full --math-seconds 6 --json &
pid=$!
wait_until "the run never started" 60 started
echo "<3>$line" >/dev/kmsg
prio=$(dd if=/dev/kmsg bs=16384 iflag=nonblock 2>/dev/null | grep -aF ";$line" | cut -d, -f1)
assert_eq "$prio" 11 "the prio the kernel gave the line"
status=0
wait "$pid" || status=$?
assert_eq "$status" 0 "exit status of a run with user-space words in the kernel log"
grep -q '^{"verdict":"PASS",' "$WORK/out" || fail "verdict: $(cat "$WORK/out")"
grep -qF '"kernelHardwareErrors":0' "$WORK/out" || fail "kernel errors in $(cat "$WORK/out")"
log_lines | grep -qF "Kernel: " && fail "a kernel record in the log: $(log_lines)"
pass
