#!/bin/sh
# The full load: a run without a terminal verifies memory, math and disk and says so in its
# verdict; sizes the machine cannot give are usage errors; on the terminal the disk test's
# counters move in the designed window.
. "$(dirname "$0")/lib.sh"

LOG="$WORK/data/tervik.log"
mkdir -p "$WORK/ddrive"
unset TERVIK_PRINTER TERVIK_DRIVES

# --run loads the machine unless told otherwise.
status=0
run_plain --run memory,math,disk --memory-size 1G --disk-size 256M --drive "D=$WORK/ddrive" \
  --drives D --math-seconds 2 --json || status=$?
assert_eq "$status" 0 "exit status of a full run"
for field in '"verdict":"PASS"' '"load":"full"' '"threads":[1-9]' '"tests":3' '"errors":0' \
  '"mismatches":0' '"name":"disk","bytesVerified":268435456,' \
  '"name":"math","valuesVerified":[1-9][0-9]*,' '"name":"memory","bytesVerified":5368709120,'; do
  verdict | grep -qE "$field" || fail "the JSON verdict lacks $field: $(verdict)"
done
# Who, what and when: this machine's name, times that read as dates, a sample series whose
# arrays match, with the throughput of each test that ran.
assert_eq "$(verdict | jq -r .host.hostname)" "$(hostname)" "host name in the JSON verdict"
assert_eq "$(verdict | jq -r .host.kernel)" "$(uname -r)" "kernel in the JSON verdict"
assert_eq "$(verdict | jq .schema)" 2 "schema of the JSON verdict"
start=$(verdict | jq -r .start)
end=$(verdict | jq -r .end)
date -d "$start" >/dev/null 2>&1 || fail "the start is no date: $start"
[ "$(date -d "$end" +%s)" -ge "$(date -d "$start" +%s)" ] || fail "the run ended before it started: $start $end"
verdict | jq -e '.samples.seconds | length > 1' >/dev/null || fail "no samples: $(verdict)"
verdict | jq -e '.samples as $s | [$s.cpuC, $s.cpuMHz, $s.throttleCount, $s.edacCorrected, $s.edacUncorrected,
  $s.machineChecks, $s.deferredErrors, $s.throughput[]] |
  all(length == ($s.seconds | length))' >/dev/null || fail "sample arrays of unequal length: $(verdict)"
# The disk's 256M may pass between two samples here: the tests that run for seconds.
for test in memory math; do
  verdict | jq -e --arg t "$test" '[.samples.throughput[$t][] | numbers] | length > 0' >/dev/null ||
    fail "no $test throughput in the samples: $(verdict | jq -c .samples.throughput)"
done
grep -qF "End Disk Write/Read Test on Drive D: 0 Errors." "$LOG" || fail "no end record for D:"
grep -qF "End Memory Tests." "$LOG" || fail "no end record for the memory test"
[ ! -e "$WORK/ddrive/TEST.ALF" ] || fail "TEST.ALF left on drive D:"

# A vector unit by a name the program does not know: said, and the widest runs.
status=0
TERVIK_VECTOR=avx run_plain --run math --math-seconds 1 || status=$?
assert_eq "$status" 0 "exit status of a full math run"
verdict | grep -qE '^tervik: PASS  load full  tests 1  errors 0  mismatches 0  elapsed 0:0:[0-9]+$' ||
  fail "verdict: $(verdict)"
grep -qxF "tervik: TERVIK_VECTOR: unknown 'avx'; use avx512, avx2 or baseline (the widest unit the processor has runs)" \
  "$WORK/err" || fail "unknown TERVIK_VECTOR not said: $(cat "$WORK/err")"

# Sizes the machine cannot give, and values that are no size: usage errors that say why.
for args in "--run memory --memory-size 1P" "--run disk --drives D --disk-size 1P" \
  "--run memory --memory-size 0" "--run memory --memory-size 12Q" "--run math --threads 0" \
  "--run math --math-seconds -1" "--run math --hours 1 --math-seconds 0" "--load medium"; do
  status=0
  run_plain --drive "D=$WORK/ddrive" $args || status=$?
  assert_eq "$status" 2 "exit status of: $args"
  [ -s "$WORK/err" ] || fail "no message for: $args"
done
run_plain --run memory --memory-size 1P || true
grep -qE 'at most [0-9.]+[KMGT]' "$WORK/err" || fail "no limit named: $(cat "$WORK/err")"
run_plain --run math --hours 1 --math-seconds 0 || true
grep -qF -- "--math-seconds needs a number of seconds from 1 to 1000000" "$WORK/err" ||
  fail "no range named: $(cat "$WORK/err")"

# On the terminal: R 2 on drive D: under the full load, its counters moving.
start_tervik --load full --disk-size 1G --drive "D=$WORK/ddrive"
wait_for "Perform file and DOS operations."
keys D 3
wait_for "3.  *Drive C: [OFF]"
keys 4
wait_for "4.  *Drive D: [ON]"
keys Escape R 2
count() { row 17 | sed -nE 's/.*(writing|Checking) character number: ([0-9]+).*/\2/p'; }
counting() { [ -n "$(count)" ]; }
wait_until "no counter in the disk window" 30 counting
first=$(count)
moved() { [ -n "$(count)" ] && [ "$(count)" != "$first" ]; }
wait_until "the counter stood at $first" 30 moved
wait_for "Test Completed!" 120
screen | grep -qF "Zero Errors" || fail "the summary does not report zero errors"
grep -qF "End Disk Write/Read Test on Drive D: 0 Errors." "$LOG" || fail "no end record for D:"
[ ! -e "$WORK/ddrive/TEST.ALF" ] || fail "TEST.ALF left on drive D:"
pass
