#!/bin/sh
# Without a terminal a run says it is alive between its records: a progress line on standard
# error once the run clock has gone ten seconds without a record, never on standard output.
. "$(dirname "$0")/lib.sh"

unset TERVIK_PRINTER TERVIK_DRIVES
status=0
(cd "$WORK/start" && TERVIK="$WORK/data" timeout 120 "$TERVIK_BIN" --run math --load full --threads 1 \
  --math-seconds 12 </dev/null >"$WORK/out" 2>"$WORK/err") || status=$?
assert_eq "$status" 0 "exit status"
grep -qE '^progress  math [0-9.]+[KMGT]? values [0-9]+\.[0-9] Mvalues/s' "$WORK/err" ||
  fail "no progress line: $(cat "$WORK/err")"
# After the start record, before the end record.
sed -n '/Start CPU and Math Tests\./,/End CPU and Math Tests\./p' "$WORK/err" | grep -q '^progress  ' ||
  fail "the progress line is not between the records: $(cat "$WORK/err")"
! grep -q '^progress' "$WORK/out" || fail "a progress line on standard output"
pass
