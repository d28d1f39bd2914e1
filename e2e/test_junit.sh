#!/bin/sh
# --junit on the built program: a passing full run, one a signal stops and one a kernel hardware
# error fails, each file valid against the JUnit schema CI servers read; a file that cannot be
# written fails the run before any test.
. "$(dirname "$0")/lib.sh"

XSD="$(cd "$(dirname "$0")/.." && pwd)/test/fixtures/junit/junit.xsd"
LOG="$WORK/data/tervik.log"
unset TERVIK_PRINTER TERVIK_DRIVES
run_full() { (cd "$WORK/start" && TERVIK="$WORK/data" timeout 120 "$TERVIK_BIN" --load full --threads 1 "$@" </dev/null >"$WORK/out" 2>"$WORK/err"); }
valid() {
  if command -v xmllint >/dev/null 2>&1; then
    xmllint --noout --schema "$XSD" "$1" 2>"$WORK/xmllint" || fail "$2: $(cat "$WORK/xmllint")"
  else
    echo "xmllint not installed (libxml2-utils): the schema check is skipped"
  fi
}

status=0
run_full --run disk,math --disk-size 1M --math-seconds 1 --junit "$WORK/pass.xml" || status=$?
assert_eq "$status" 0 "exit status of a passing run"
valid "$WORK/pass.xml" "passing run"
grep -qF '<testcase classname="tervik.disk" name="C:"' "$WORK/pass.xml" || fail "no case for drive C:"
grep -qF '<testcase classname="tervik.math" name="math"' "$WORK/pass.xml" || fail "no case for math"
grep -qF 'failures="0" errors="0"' "$WORK/pass.xml" || fail "failures or errors in a pass"

# A signal in the math test: the error on its case; the file is written before the program ends.
rm -f "$LOG"
(cd "$WORK/start" && TERVIK="$WORK/data" exec "$TERVIK_BIN" --run math --load full --threads 1 \
  --math-seconds 600 --junit "$WORK/stopped.xml" </dev/null >"$WORK/out" 2>"$WORK/err") &
pid=$!
wait_for_log "Start CPU and Math Tests." 60
kill -TERM "$pid"
status=0
wait "$pid" || status=$?
assert_eq "$status" 143 "exit status after SIGTERM"
valid "$WORK/stopped.xml" "stopped run"
grep -qF '<error message="INTERRUPTED"' "$WORK/stopped.xml" || fail "no INTERRUPTED error: $(cat "$WORK/stopped.xml")"

# A hardware error line in the kernel log while the tests run together: a failure of the run's
# health case, in the line's words.
rm -f "$LOG"
MCE="mce: [Hardware Error]: CPU 0: Machine Check: 0 Bank 5: be00000000800400"
run_full --run memory,math --memory-size 8M --math-seconds 4 --junit "$WORK/fault.xml" &
pid=$!
wait_for_log "Start CPU and Math Tests." 60
printf '3,1,300,-;%s\n' "$MCE" >>"$TERVIK_KMSG"
status=0
wait "$pid" || status=$?
assert_eq "$status" 1 "exit status of a run with a hardware error"
valid "$WORK/fault.xml" "failed run"
grep -qF 'failures="1"' "$WORK/fault.xml" || fail "not one failure: $(cat "$WORK/fault.xml")"
grep -qF '<testcase classname="tervik.health" name="health"' "$WORK/fault.xml" ||
  fail "no health case: $(cat "$WORK/fault.xml")"
grep -qF "<failure message=\"Kernel: $MCE\" type=\"fault\">" "$WORK/fault.xml" ||
  fail "no failure of the kernel line: $(cat "$WORK/fault.xml")"

# A file that cannot be written is refused before any test: said, status 2; a link planted at
# its name is not written through, a FIFO not waited on.
echo keep >"$WORK/decoy"
ln -s "$WORK/decoy" "$WORK/link.xml"
mkfifo "$WORK/fifo.xml"
for refusal in "$WORK/no-such-dir/r.xml:No such file or directory" \
  "$WORK/link.xml:it is a symbolic link" "$WORK/fifo.xml:it is not a regular file"; do
  file=${refusal%%:*}
  rm -f "$LOG"
  status=0
  run_full --run math --math-seconds 30 --junit "$file" || status=$?
  assert_eq "$status" 2 "exit status with the JUnit file at $file"
  grep -qxF "tervik: cannot write the JUnit file $file: ${refusal#*:}" "$WORK/err" ||
    fail "no message: $(cat "$WORK/err")"
  ! grep -qF "Start CPU" "$LOG" 2>/dev/null || fail "a test ran with the JUnit file at $file"
done
assert_eq "$(cat "$WORK/decoy")" keep "the link's target"
[ -p "$WORK/fifo.xml" ] || fail "the FIFO was replaced"
pass
