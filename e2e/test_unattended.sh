#!/bin/sh
# Runs without the menus: the verdict and exit status with and without a terminal, a failing
# drive, an interrupted run, and a bad list.
. "$(dirname "$0")/lib.sh"

LOG="$WORK/data/tervik.log"
run_plain() { (cd "$WORK/start" && TERVIK="$WORK/data" "$TERVIK_BIN" "$@" </dev/null >"$WORK/out" 2>"$WORK/err"); }

# No terminal: the tests run, each record also on standard error, the verdict last.
status=0
run_plain --run disk,math --hours 0.001 || status=$?
assert_eq "$status" 0 "exit status without a terminal"
tail -1 "$WORK/out" | grep -qE '^tervik: PASS  tests [0-9]+  errors 0  mismatches 0  elapsed 0:0:[0-9]+$' ||
  fail "verdict: $(tail -1 "$WORK/out")"
grep -qF "Start Disk Write/Read Test on Drive C:  Elapsed Time: 0:0:0" "$WORK/err" ||
  fail "no record on standard error"
[ "$(grep -c 'Start CPU and Math Tests.' "$WORK/err")" = "$(grep -c 'Start CPU and Math Tests.' "$LOG")" ] ||
  fail "standard error and the log differ"

# The display tests need a screen: skipped with a line that says so; JSON on request.
rm -f "$LOG"
status=0
run_plain --run text,math --hours 0.0001 --json || status=$?
assert_eq "$status" 0 "exit status of a run with a skipped test"
grep -qF "tervik: text monitor test skipped: it needs a terminal to draw on" "$WORK/err" ||
  fail "no line about the skipped test"
tail -1 "$WORK/out" | grep -qE '^\{"verdict":"PASS","tests":[0-9]+,"errors":0,"mismatches":0,"elapsed":"0:0:[0-9]+"\}$' ||
  fail "JSON verdict: $(tail -1 "$WORK/out")"

# A configuration that tests drive D:, which nothing maps: FAIL and status 1.
printf 'OFF\r\nON\r\nON\r\nON\r\nOFF\r\nOFF\r\nOFF\r\nOFF\r\nOFF\r\nOFF\r\n' >"$WORK/data/DRIVED.RUN"
printf 'OFF\r\nOFF\r\nOFF\r\nON\r\nOFF\r\nOFF\r\nOFF\r\nOFF\r\n 0 \r\n' >>"$WORK/data/DRIVED.RUN"
status=0
run_plain --run disk --config "$WORK/data/DRIVED.RUN" --hours 0.0001 || status=$?
assert_eq "$status" 1 "exit status with a missing drive"
tail -1 "$WORK/out" | grep -qE '^tervik: FAIL  tests [0-9]+  errors [1-9]' || fail "verdict: $(tail -1 "$WORK/out")"
grep -qF "Drive D: Test Aborted by Error Number: 68" "$WORK/err" || fail "no failure record for D:"

# Usage errors: status 2, one line.
for args in "--run bogus" "--run disk,bogus" "--hours 2" "--run all --hours x"; do
  status=0
  run_plain $args || status=$?
  assert_eq "$status" 2 "exit status of: $args"
  grep -q '^tervik: ' "$WORK/err" || fail "no message for: $args"
done

# With a terminal: the tests draw as usual, the verdict follows the restored terminal.
start_tervik --run disk,math --hours 0.0005
assert_eq "$(wait_for_exit 30)" 0 "exit status with a terminal"
assert_terminal_restored
screen | grep -qE '^tervik: PASS  tests [0-9]+  errors 0  mismatches 0' || fail "no verdict on the terminal"

# Ctrl-C writes the abort record, then 130.
rm -f "$LOG" "$STATUS"
start_tervik --run disk,math
wait_for "Elapsed: "
keys C-c
assert_eq "$(wait_for_exit)" 130 "exit status after Ctrl-C"
assert_terminal_restored
tr -d '\r' <"$LOG" | sed -n '2~4p' | tail -1 | grep -qE '^(TEST ABORTED BY USER|Test Aborted By User\.?)$' ||
  fail "the log does not end with an abort record"
screen | grep -qE '^tervik: PASS  tests' || fail "no verdict after the terminal was restored"
pass
