#!/bin/sh
# Memory the machine cannot give is a set-up matter, not a fault: under an address-space limit
# the default size leaves room for the workers' stacks, a limit that leaves nothing tests
# nothing, and a size below one line is a usage error.
. "$(dirname "$0")/lib.sh"

unset TERVIK_PRINTER TERVIK_DRIVES
# $1: the address-space limit in KiB; the rest: the options.
run_limited() {
  _limit=$1
  shift
  (cd "$WORK/start" && ulimit -v "$_limit" &&
    TERVIK="$WORK/data" exec timeout 120 "$TERVIK_BIN" "$@" </dev/null >"$WORK/out" 2>"$WORK/err")
}

# 64 threads' stacks take a third of this limit: the default size must leave them their room.
status=0
run_limited 1500000 --run memory --threads 64 --json || status=$?
assert_eq "$status" 0 "exit status under ulimit -v 1500000 with 64 threads ($(verdict))"
verdict | grep -qE '"verdict":"PASS".*"name":"memory","bytesVerified":[1-9][0-9]*,' ||
  fail "verdict: $(verdict)"
grep -qF "Error Number" "$WORK/data/tervik.log" && fail "an error record: $(cat "$WORK/data/tervik.log")"

# No room at all once the stacks and the reserve are counted: nothing tested, and why.
status=0
run_limited 500000 --run memory --threads 64 || status=$?
assert_eq "$status" 1 "exit status with no memory to test"
verdict | grep -qE '^tervik: NOTHING TESTED  load full  tests 0  errors 0 ' || fail "verdict: $(verdict)"
grep -qF "tervik: memory test skipped: no memory left to test" "$WORK/err" ||
  fail "no reason given: $(cat "$WORK/err")"

# Less than one 64-byte line is no size to test.
for size in 1 63; do
  status=0
  run_limited unlimited --run memory --memory-size "$size" --json || status=$?
  assert_eq "$status" 2 "exit status of --memory-size $size"
  verdict | grep -qF '"verdict":"ERROR","message":"--memory-size '"$size"' is less than 64 bytes' ||
    fail "verdict of --memory-size $size: $(verdict)"
done
pass
