#!/bin/sh
# How signals end a run without the menus: every ending signal the way of SIGINT (the abort
# record, one that names the signal, TEST.ALF removed, INTERRUPTED with 128 + the signal); a
# write that takes longer than the grace waited for; the emergency path that still removes
# TEST.ALF and says the verdict; a verdict on a pipe nobody reads; --run on a terminal of
# 80x24; and Ctrl-C in the menus in a test's paced wait.
. "$(dirname "$0")/lib.sh"

LOG="$WORK/data/tervik.log"
ALF="$WORK/start/TEST.ALF"
unset TERVIK_PRINTER TERVIK_DRIVES

# Starts a full-load disk run without a terminal in the background; its id in $pid. $1 is the
# time each write of TEST.ALF takes through the test seam, in milliseconds; the rest are options.
start_run() {
  rm -f "$LOG" "$WORK/out" "$WORK/err" "$ALF"
  slow=$1
  shift
  (cd "$WORK/start" && TERVIK="$WORK/data" TERVIK_TEST_SLOW_WRITE_MS=$slow exec "$TERVIK_BIN" \
    --run disk --disk-size 4M --json "$@" </dev/null >"$WORK/out" 2>"$WORK/err") &
  pid=$!
}
test_file_made() { [ -f "$ALF" ]; }
# The message lines of the records on standard error, the last $1 of them.
last_records() { sed -E 's/^[0-9-]+  [0-9:]+  //; s/  Elapsed Time: [0-9:]+$//' "$WORK/err" | tail -"$1"; }
interrupted_json() {
  tail -1 "$WORK/out" | grep -qE '^\{"verdict":"INTERRUPTED","schema":3,"load":"full",.*"drives":\["C:"\]' ||
    fail "$1: verdict: $(tail -1 "$WORK/out")"
}

# Every signal that would end the program: its records, its status, no TEST.ALF.
for signal in QUIT:131 USR1:138 USR2:140 ALRM:142 XCPU:152 XFSZ:153 TERM:143; do
  name=${signal%:*}
  start_run 300 --hours 0
  wait_until "SIG$name: the run made no TEST.ALF" 30 test_file_made
  kill -"$name" "$pid"
  status=0
  wait "$pid" || status=$?
  assert_eq "$status" "${signal#*:}" "exit status after SIG$name"
  interrupted_json "SIG$name"
  assert_eq "$(last_records 2)" "$(printf 'TEST ABORTED BY USER\nRun Stopped by Signal SIG%s.' "$name")" \
    "the last records after SIG$name"
  [ ! -e "$ALF" ] || fail "TEST.ALF left after SIG$name"
  echo "  ok: SIG$name"
done

# A write that takes 4 s, twice the grace: the stop waits for it, then the run ends as usual.
start_run 4000
wait_until "the slow run made no TEST.ALF" 30 test_file_made
kill -TERM "$pid"
status=0
wait "$pid" || status=$?
assert_eq "$status" 143 "exit status after SIGTERM in a slow write"
interrupted_json "SIGTERM in a slow write"
assert_eq "$(last_records 2)" "$(printf 'TEST ABORTED BY USER\nRun Stopped by Signal SIGTERM.')" \
  "the last records after SIGTERM in a slow write"
[ ! -e "$ALF" ] || fail "TEST.ALF left after SIGTERM in a slow write"
echo "  ok: a slow write waited for"

# A second signal while the write still hangs: the emergency path, at once. Both are sent at
# once, so either may be the second.
start_run 100000
wait_until "the hanging run made no TEST.ALF" 30 test_file_made
kill -INT "$pid"
kill -TERM "$pid"
status=0
wait "$pid" || status=$?
case "$status" in 130 | 143) ;; *) fail "exit status of the emergency path: $status" ;; esac
interrupted_json "the emergency path"
[ ! -e "$ALF" ] || fail "TEST.ALF left by the emergency path"
echo "  ok: the emergency path"

# Standard output on a pipe whose reader has gone: said on standard error, status 1. The
# program starts only once the reader has closed its end.
for row in "--load classic --run math|the verdict" "--help|the text"; do
  rm -f "$WORK/closed" "$WORK/status_pipe"
  sh -c 'until [ -f "$1/closed" ]; do sleep 0.05; done
    cd "$1/start" && TERVIK="$1/data" "$2" $3 </dev/null 2>"$1/err"
    echo $? >"$1/status_pipe"' sh "$WORK" "$TERVIK_BIN" "${row%|*}" | { exec 0<&-; touch "$WORK/closed"; }
  assert_eq "$(cat "$WORK/status_pipe")" 1 "exit status of ${row%|*} on a closed pipe"
  grep -qF "tervik: ${row#*|} could not be written" "$WORK/err" || fail "no message for ${row%|*}"
done
echo "  ok: a closed pipe"

# --run on a terminal of 80x24: the tests that need no screen run, the display tests are
# skipped and say why.
E2E_HEIGHT=24 start_tervik --load classic --run text,math
assert_eq "$(wait_for_exit 60)" 0 "exit status on a terminal of 80x24"
on_screen "tervik: text monitor test skipped: it needs a terminal of 80x25 to draw on" ||
  fail "no line about the skipped test"
screen | grep -qE '^tervik: PASS  tests 1  errors 0' || fail "no verdict on a terminal of 80x24"
on_screen "Please enlarge" && fail "asked to enlarge the terminal"
echo "  ok: --run at 80x24"

# Ctrl-C in the menus while the text display test paces its stream: the abort record, then
# the one that names the signal.
rm -f "$LOG" "$STATUS"
start_tervik
wait_for "Perform file and DOS operations."
keys R 3
wait_for_log "Start ASCII Text Display Test"
keys C-c
assert_eq "$(wait_for_exit)" 130 "exit status after Ctrl-C in the menus"
assert_eq "$(tr -d '\r' <"$LOG" | sed -n '2~4p' | tail -2)" \
  "$(printf 'Test Aborted By User\nRun Stopped by Signal SIGINT.')" "the last records after Ctrl-C"
echo "  ok: Ctrl-C in the menus"
pass
