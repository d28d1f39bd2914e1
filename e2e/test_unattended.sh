#!/bin/sh
# Runs without the menus: the verdict and exit status with and without a terminal, one pass by
# default, the drives and the printer of a run, a failing drive, a spooler that never finishes,
# interrupted runs, runs that test nothing, verdicts that cannot be written, and bad values,
# also as JSON.
. "$(dirname "$0")/lib.sh"

LOG="$WORK/data/tervik.log"
unset TERVIK_PRINTER TERVIK_DRIVES
# A run that does not end by itself within a minute is a fault of its own (status 124).
run_plain() { (cd "$WORK/start" && TERVIK="$WORK/data" timeout 60 "$TERVIK_BIN" --load classic "$@" </dev/null >"$WORK/out" 2>"$WORK/err"); }
verdict() { tail -1 "$WORK/out"; }
starts() { grep -c "$1" "$LOG" || true; }

# No terminal, no --hours: one pass of the listed tests, each record also on standard error,
# the verdict last, naming the drives tested.
status=0
run_plain --run disk,math || status=$?
assert_eq "$status" 0 "exit status of one pass without a terminal"
assert_eq "$(starts 'Start Disk Write/Read Test on Drive C:')" 1 "disk tests in one pass"
assert_eq "$(starts 'Start CPU and Math Tests.')" 1 "math tests in one pass"
verdict | grep -qE '^tervik: PASS  tests 2  errors 0  mismatches 0  elapsed 0:0:[0-9]+  drives C:$' ||
  fail "verdict: $(verdict)"
grep -qF "Start Disk Write/Read Test on Drive C:  Elapsed Time: 0:0:0" "$WORK/err" ||
  fail "no record on standard error"
[ "$(grep -c 'Start CPU and Math Tests.' "$WORK/err")" = "$(grep -c 'Start CPU and Math Tests.' "$LOG")" ] ||
  fail "standard error and the log differ"

# --hours: as long as it says.
rm -f "$LOG"
status=0
run_plain --run math --hours 0.0003 || status=$?
assert_eq "$status" 0 "exit status of a timed run"
[ "$(starts 'Start CPU and Math Tests.')" -gt 1 ] || fail "a timed run of a second made one pass"

# The display tests need a screen: skipped with a line that says so; JSON on request.
rm -f "$LOG"
status=0
run_plain --run text,math --json || status=$?
assert_eq "$status" 0 "exit status of a run with a skipped test"
grep -qF "tervik: text monitor test skipped: it needs a terminal to draw on" "$WORK/err" ||
  fail "no line about the skipped test"
# The when and where of the JSON verdict, after its designed totals.
WHEN='"elapsedSeconds":[0-9]+,"start":"[0-9T:+-]+","end":"[0-9T:+-]+","host":\{[^}]*\}'
verdict | grep -qE '^\{"verdict":"PASS","schema":2,"tests":1,"errors":0,"mismatches":0,"elapsed":"0:0:[0-9]+",'"$WHEN"'\}$' ||
  fail "JSON verdict: $(verdict)"

# Every listed test skipped: nothing was tested, and that is no pass.
status=0
run_plain --run graphics,text || status=$?
assert_eq "$status" 1 "exit status when nothing was tested"
assert_eq "$(verdict)" "tervik: NOTHING TESTED  tests 0  errors 0  mismatches 0  elapsed 0:0:0" "verdict"
status=0
run_plain --run graphics --json || status=$?
assert_eq "$status" 1 "exit status when nothing was tested, JSON"
grep -qE '^\{"verdict":"NOTHING TESTED","schema":2,"tests":0,"errors":0,"mismatches":0,"elapsed":"0:0:0",'"$WHEN"'\}$' \
  "$WORK/out" || fail "JSON verdict: $(cat "$WORK/out")"
[ "$(wc -l <"$WORK/out")" = 1 ] || fail "JSON verdict of more than one line: $(cat "$WORK/out")"

# A configuration that tests drive D:, which nothing maps: an error before any test, status 2.
switches='OFF\r\nON\r\nON\r\nON\r\nOFF\r\nOFF\r\nOFF\r\nOFF\r\nOFF\r\nOFF\r\nOFF\r\nOFF\r\nOFF\r\nON\r\nOFF\r\nOFF\r\nOFF\r\nOFF\r\n'
printf "$switches"' 0 \r\n' >"$WORK/data/DRIVED.RUN"
rm -f "$LOG"
status=0
run_plain --run disk --config "$WORK/data/DRIVED.RUN" || status=$?
assert_eq "$status" 2 "exit status with a drive not mapped"
assert_eq "$(cat "$WORK/err")" "tervik: drive D: is not mapped: map it with --drive D=DIR or TERVIK_DRIVES" \
  "message for a drive not mapped"
[ ! -s "$LOG" ] || fail "a record written for a drive not mapped: $(cat "$LOG")"
# Mapped, its run time of 0 is the file's default: one pass.
mkdir -p "$WORK/d"
status=0
run_plain --drive "D=$WORK/d" --run disk --config "$WORK/data/DRIVED.RUN" || status=$?
assert_eq "$status" 0 "exit status with drive D: mapped"
verdict | grep -qE '^tervik: PASS  tests 1  errors 0  mismatches 0  elapsed 0:0:[0-9]+  drives D:$' ||
  fail "verdict: $(verdict)"

# --drives over the configuration: the drives named, and only those.
mkdir -p "$WORK/e"
rm -f "$LOG"
status=0
run_plain --drive "E=$WORK/e" --run disk --config "$WORK/data/DRIVED.RUN" --drives e || status=$?
assert_eq "$status" 0 "exit status with --drives"
assert_eq "$(grep -c 'Start Disk Write/Read Test on Drive' "$LOG")" 1 "drives tested"
grep -qF "Start Disk Write/Read Test on Drive E:" "$WORK/err" || fail "no record for E:"
verdict | grep -qE '  drives E:$' || fail "verdict: $(verdict)"

# A run time in the file that is no number, or a negative one: refused like a missing file,
# with the line at fault.
for hours in '-1:negative' 'soon:no number of hours'; do
  printf "$switches ${hours%%:*} "'\r\n' >"$WORK/data/BAD.RUN"
  status=0
  run_plain --run math --config "$WORK/data/BAD.RUN" || status=$?
  assert_eq "$status" 2 "exit status with a run time of [$hours]"
  assert_eq "$(cat "$WORK/err")" \
    "tervik: cannot read the configuration $WORK/data/BAD.RUN: line 19: the run time '${hours%%:*}' is ${hours#*:}" \
    "message"
  assert_eq "$(cat "$WORK/out")" "" "standard output with a run time of [$hours]"
done

# all: the printer test only when a printer is named.
rm -f "$LOG"
status=0
run_plain --run all || status=$?
assert_eq "$status" 0 "exit status of all without a printer"
assert_eq "$(starts 'Printer Test')" 0 "printer tests without a printer"
rm -f "$LOG"
status=0
TERVIK_PRINTER="$WORK/printout" run_plain --run all || status=$?
assert_eq "$status" 0 "exit status of all with a printer"
assert_eq "$(starts 'Start Printer Test.')" 1 "printer tests with a printer"
assert_eq "$(tr -cd '\f' <"$WORK/printout" | wc -c)" 1 "pages printed"

# A spooler that never finishes its page: 24 after the printer timeout, its processes ended.
start=$(date +%s)
status=0
run_plain --run printer --printer "|echo \$\$ >'$WORK/spooler'; sleep 100" || status=$?
assert_eq "$status" 1 "exit status with a spooler that never finishes"
[ $(($(date +%s) - start)) -lt 15 ] || fail "the spooler held the run for $(($(date +%s) - start)) s"
grep -qF "Test Aborted by Error Number: 24" "$WORK/err" || fail "no record of error 24"
verdict | grep -q '^tervik: FAIL  tests 1  errors 1' || fail "verdict: $(verdict)"
group=$(cat "$WORK/spooler")
i=0
while ps -eo pgid=,stat= | awk -v g="$group" '$1 == g && $2 !~ /^Z/ { found = 1 } END { exit !found }'; do
  i=$((i + 1))
  [ "$i" -le 100 ] || fail "a process of the spooler was left"
  sleep 0.05
done

# Usage and start-up errors: status 2, one line; with --json also one JSON object on stdout.
for args in "--run bogus" "--run disk,bogus" "--hours 2" "--run all --hours x" \
  "--run math --hours -1" "--run math --hours -0" "--run math --hours 0x10" \
  "--run math --hours 1e3" "--run math --hours +1" "--run math --drives I" \
  "--run disk --drives D,,E" "--run disk --drives DE" "--drives D"; do
  status=0
  run_plain $args || status=$?
  assert_eq "$status" 2 "exit status of: $args"
  assert_eq "$(wc -l <"$WORK/err" | tr -d ' ')" 1 "one line for: $args"
  grep -q '^tervik: ' "$WORK/err" || fail "no message for: $args"
  assert_eq "$(cat "$WORK/out")" "" "standard output of: $args"
  status=0
  run_plain $args --json || status=$?
  assert_eq "$status" 2 "exit status of: $args --json"
  message=$(sed -e 's/^tervik: //' -e 's/ (try --help)$//' "$WORK/err")
  assert_eq "$(cat "$WORK/out")" "{\"verdict\":\"ERROR\",\"message\":\"$message\"}" "JSON of: $args"
done
# What JSON cannot hold as it is: escaped.
status=0
run_plain --json --run "$(printf 'a"b\\c\td')" || status=$?
assert_eq "$status" 2 "exit status of a list with quotes"
assert_eq "$(cat "$WORK/out")" '{"verdict":"ERROR","message":"--run: unknown test '"'"'a\"b\\c\td'"'"'; use all or a comma list of disk, text, math, printer, graphics, memory"}' \
  "JSON of a message with a quote, a backslash and a tab"
status=0
run_plain --run math --config "$WORK/missing.RUN" --json || status=$?
assert_eq "$status" 2 "exit status without the configuration"
assert_eq "$(cat "$WORK/out")" "{\"verdict\":\"ERROR\",\"message\":\"cannot read the configuration $WORK/missing.RUN: it does not exist\"}" \
  "JSON of a start-up error"
# A data directory that is not there (a fresh machine's service) and a log that is no file:
# set-up errors before any test, never a hardware FAIL.
status=0
(cd "$WORK/start" && TERVIK="$WORK/nowhere" timeout 60 "$TERVIK_BIN" --run math --json \
  </dev/null >"$WORK/out" 2>"$WORK/err") || status=$?
assert_eq "$status" 2 "exit status without the data directory"
printf 'tervik: cannot write the log C:%s\\tervik.log: its directory does not exist\n' \
  "$(printf '%s' "$WORK/nowhere" | tr / '\\')" >"$WORK/want"
cmp -s "$WORK/err" "$WORK/want" || fail "message without the data directory: $(cat "$WORK/err")"
grep -q '^{"verdict":"ERROR","message":"cannot write the log .*its directory does not exist"}$' "$WORK/out" ||
  fail "JSON without the data directory: $(cat "$WORK/out")"
mkdir -p "$WORK/fifo-data" && mkfifo "$WORK/fifo-data/tervik.log"
status=0
(cd "$WORK/start" && TERVIK="$WORK/fifo-data" timeout 60 "$TERVIK_BIN" --run math \
  </dev/null >"$WORK/out" 2>"$WORK/err") || status=$?
assert_eq "$status" 2 "exit status with a FIFO for the log"
grep -q "^tervik: cannot write the log .*($WORK/fifo-data/tervik.log): it is not a regular file$" "$WORK/err" ||
  fail "message for a FIFO: $(cat "$WORK/err")"
# A TERVIK host path that no drive holds would put the log somewhere else: refused.
mkdir -p "$WORK/c"
status=0
TERVIK="$WORK/data" "$TERVIK_BIN" --drive "C=$WORK/c" --run math </dev/null >"$WORK/out" 2>"$WORK/err" || status=$?
assert_eq "$status" 2 "exit status for a data directory on no drive"
assert_eq "$(cat "$WORK/err")" "tervik: TERVIK: $WORK/data is on no drive; map a drive to it or above it, such as --drive D=$WORK/data" \
  "message for a data directory on no drive"
assert_eq "$(ls -A "$WORK/c")" "" "nothing written on the remapped C:"
# Memory running out while the configuration is read ends in an error verdict, not an abort.
ln -s /dev/zero "$WORK/zero.RUN"
status=0
(ulimit -v 400000 && run_plain --run math --config "$WORK/zero.RUN" --json) || status=$?
assert_eq "$status" 2 "exit status when the configuration cannot be held"
grep -qE '^\{"verdict":"ERROR","message":"[^"]+"\}$' "$WORK/out" || fail "verdict: $(cat "$WORK/out")"

# A verdict that cannot be written is no pass.
for target in /dev/full closed; do
  status=0
  if [ "$target" = closed ]; then
    (cd "$WORK/start" && TERVIK="$WORK/data" timeout 60 "$TERVIK_BIN" --load classic --run math </dev/null >&- 2>"$WORK/err") || status=$?
  else
    (cd "$WORK/start" && TERVIK="$WORK/data" timeout 60 "$TERVIK_BIN" --load classic --run math </dev/null >"$target" 2>"$WORK/err") || status=$?
  fi
  assert_eq "$status" 1 "exit status with standard output $target"
  grep -qF "tervik: the verdict could not be written" "$WORK/err" || fail "no message with $target"
done

# Signals without a terminal: the abort record, the one that names the signal, INTERRUPTED,
# 128 + the signal.
for signal in INT:130 TERM:143 HUP:129; do
  rm -f "$LOG" "$WORK/out" "$WORK/err"
  (cd "$WORK/start" && TERVIK="$WORK/data" exec "$TERVIK_BIN" --load classic --run math --hours 0 --json </dev/null >"$WORK/out" 2>"$WORK/err") &
  pid=$!
  i=0
  until grep -q 'Start CPU and Math Tests.' "$WORK/err" 2>/dev/null; do
    i=$((i + 1))
    [ "$i" -le 200 ] || fail "the run did not start"
    sleep 0.05
  done
  kill -"${signal%:*}" "$pid"
  status=0
  wait "$pid" || status=$?
  assert_eq "$status" "${signal#*:}" "exit status after SIG${signal%:*}"
  verdict | grep -qE '^\{"verdict":"INTERRUPTED","schema":2,"tests":[0-9]+,"errors":0,"mismatches":0,"elapsed":"[0-9:]+",'"$WHEN"'\}$' ||
    fail "verdict after SIG${signal%:*}: $(verdict)"
  tail -2 "$WORK/err" | head -1 | grep -qF "Test Aborted By User." || fail "no abort record after SIG${signal%:*}"
  tail -1 "$WORK/err" | grep -qF "Run Stopped by Signal SIG${signal%:*}." || fail "no record of SIG${signal%:*}"
done

# With a terminal: the tests draw as usual, the verdict follows the restored terminal.
start_tervik --load classic --run disk,math
assert_eq "$(wait_for_exit 30)" 0 "exit status with a terminal"
assert_terminal_restored
screen | grep -qE '^tervik: PASS  tests 2  errors 0  mismatches 0' || fail "no verdict on the terminal"

# Ctrl-C writes the abort record and the one that names SIGINT, then 130 and INTERRUPTED.
rm -f "$LOG" "$STATUS"
start_tervik --load classic --run disk,math --hours 0
wait_for "Elapsed: "
keys C-c
assert_eq "$(wait_for_exit)" 130 "exit status after Ctrl-C"
assert_terminal_restored
tr -d '\r' <"$LOG" | sed -n '2~4p' | tail -2 | head -1 | grep -qE '^(TEST ABORTED BY USER|Test Aborted By User\.?)$' ||
  fail "no abort record before the last"
assert_eq "$(tr -d '\r' <"$LOG" | sed -n '2~4p' | tail -1)" "Run Stopped by Signal SIGINT." "the last record"
screen | grep -qE '^tervik: INTERRUPTED  tests' || fail "no verdict after the terminal was restored"
pass
