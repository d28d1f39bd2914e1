#!/bin/sh
# The full memory test takes its region into RAM beside its checks: on the terminal its window's
# load line gives the checks and, once the region is in, how long that took; without a terminal
# the JSON verdict gives that time as the memory test's lockSeconds.
. "$(dirname "$0")/lib.sh"

unset TERVIK_PRINTER TERVIK_DRIVES
status=0
(cd "$WORK/start" && TERVIK="$WORK/data" timeout 120 "$TERVIK_BIN" --run memory --memory-size 256M \
  --threads 2 --json </dev/null >"$WORK/out" 2>"$WORK/err") || status=$?
assert_eq "$status" 0 "exit status of a memory run"
verdict=$(tail -1 "$WORK/out")
echo "$verdict" | grep -qE '"name":"memory",.*"lockSeconds":[0-9]' || fail "no lockSeconds: $verdict"
echo "$verdict" | grep -qE '"lockSeconds":0(\.0*)?[,}]' && fail "lockSeconds is 0: $verdict"

start_tervik --load full --memory-size 1G --threads 2
wait_for "Perform file and DOS operations."
keys R 7
wait_for "Now Testing System Memory..." 30
paged() { row 19 | grep -qE 'Checked [1-9][0-9.]*[KMG]  [0-9]+ MB/s  2 threads  Paged in [0-9]+\.[0-9] s'; }
wait_until "the load line never gave the time the paging-in took" 120 paged
wait_for "Test Completed!" 120
grep -qF "End Memory Tests." "$WORK/data/tervik.log" || fail "no end record for the memory test"
pass
