#!/bin/sh
# The disk, memory and math tests of a full run together: a run without a terminal passes with
# the three started before any ended and says so in its JSON, and writes two drives at once
# beside the others; --together off keeps them one after another; in the menus the block's
# screen shows a window for each, its counters moving, and a line for each drive.
. "$(dirname "$0")/lib.sh"

LOG="$WORK/data/tervik.log"
mkdir -p "$WORK/ddrive"
unset TERVIK_PRINTER TERVIK_DRIVES
# The line of the log's first record that begins with $1.
first_line() { grep -nF -- "$1" "$LOG" | head -1 | cut -d: -f1; }
last_line() { grep -nF -- "$1" "$LOG" | tail -1 | cut -d: -f1; }

small="--memory-size 256M --disk-size 64M --drive D=$WORK/ddrive --drives D --math-seconds 2"

status=0
run_plain --run memory,math,disk --load full $small --json || status=$?
assert_eq "$status" 0 "exit status of the three together"
assert_eq "$(verdict | jq -r .verdict)" PASS "verdict of the three together"
assert_eq "$(verdict | jq .together)" true "together in the JSON"
assert_eq "$(verdict | jq -c '[.results[].name] | sort')" '["disk","math","memory"]' "tests in the JSON"
assert_eq "$(verdict | jq '.results[] | select(.name == "disk") | .bytesVerified')" 67108864 \
  "the disk's bytes verified"
starts=$(last_line "Start ")
ends=$(first_line "End ")
[ -n "$starts" ] && [ -n "$ends" ] || fail "records missing: $(cat "$LOG")"
[ "$starts" -lt "$ends" ] || fail "an end record before the last start record: $(cat "$LOG")"
for record in "Start Disk Write/Read Test on Drive D:" "Start Memory Tests." \
  "Start CPU and Math Tests." "End Disk Write/Read Test on Drive D: 0 Errors." \
  "End Memory Tests." "End CPU and Math Tests."; do
  in_log "$record" || fail "no record: $record"
done
[ ! -e "$WORK/ddrive/TEST.ALF" ] || fail "TEST.ALF left on drive D:"

# Two drives at once, beside the memory and math tests: at one moment both TEST.ALF files are
# there, the memory region is resident and the math threads run. A run time makes each test go
# round after round, so that the moment comes whatever the machine's load; the files, the region
# and the threads are read together until it does.
rm -f "$LOG"
mkdir -p "$WORK/edrive"
memory_kib=524288
(cd "$WORK/start" && exec env E2E_RUN="$E2E_RUN" TERVIK="$WORK/data" "$TERVIK_BIN" \
  --run memory,math,disk --load full --memory-size 512M --disk-size 256M --math-seconds 600 \
  --hours 0.01 --drive "D=$WORK/ddrive" --drive "E=$WORK/edrive" --drives D,E --json \
  </dev/null >"$WORK/out" 2>"$WORK/err") &
pid=$!
threads_named() { grep -lxF "$1" /proc/$pid/task/*/comm 2>/dev/null | wc -l; }
all_at_once() {
  [ -e "$WORK/ddrive/TEST.ALF" ] && [ -e "$WORK/edrive/TEST.ALF" ] || return 1
  rss=$(sed -n 's/^VmRSS:[[:space:]]*\([0-9]*\) kB/\1/p' /proc/$pid/status 2>/dev/null)
  [ "${rss:-0}" -ge "$memory_kib" ] || return 1
  [ "$(threads_named math)" -ge 2 ] || return 1
  # Still both files: the moment held while it was read.
  [ -e "$WORK/ddrive/TEST.ALF" ] && [ -e "$WORK/edrive/TEST.ALF" ]
}
wait_until "never both files with the memory resident and the math threads: $(cat "$WORK/err")" \
  30 all_at_once
status=0
wait "$pid" || status=$?
assert_eq "$status" 0 "exit status with two drives"
assert_eq "$(verdict | jq -r .verdict)" PASS "verdict with two drives"
assert_eq "$(verdict | jq -c '[.results[] | select(.name == "disk") | .drives[].drive]')" \
  '["D:","E:"]' "the drives in the JSON"
assert_eq "$(verdict | jq '[.results[] | select(.name == "disk") | .drives[] |
  select(.bytesVerified > 0 and .errors == 0)] | length')" 2 "each drive's own figures"
for drive in D E; do
  in_log "End Disk Write/Read Test on Drive $drive: 0 Errors." || fail "no end record of $drive:"
  [ ! -e "$WORK/$(echo $drive | tr DE de)drive/TEST.ALF" ] || fail "TEST.ALF left on drive $drive:"
done

# Off: one after another in the table's order, as before.
rm -f "$LOG"
status=0
run_plain --run memory,math,disk --load full --together off $small --json || status=$?
assert_eq "$status" 0 "exit status with --together off"
assert_eq "$(verdict | jq .together)" null "together in the JSON with --together off"
[ "$(last_line "End Disk")" -lt "$(first_line "Start CPU")" ] &&
  [ "$(last_line "End CPU")" -lt "$(first_line "Start Memory")" ] ||
  fail "not one after another: $(cat "$LOG")"

"$TERVIK_BIN" --help | grep -q -- "--together on|off  *full load: on (the default) runs the disk" ||
  fail "--help does not list --together"

# In the menus: Run All Selected with the disk, math and memory tests on, drive D: only.
rm -f "$LOG"
start_tervik --load full --memory-size 64M --disk-size 64M --math-seconds 60 --drive "D=$WORK/ddrive" \
  --drive "E=$WORK/edrive"
wait_for "Perform file and DOS operations."
keys T 2
wait_for "2.  *Text Monitor Tests [OFF]"
keys 5
wait_for "5.  *Graphics Tests [OFF]"
keys Escape D 3
wait_for "3.  *Drive C: [OFF]"
keys 4
wait_for "4.  *Drive D: [ON]"
keys 5
wait_for "5.  *Drive E: [ON]"
keys Escape R 1
wait_for "Press Any Key to Abort." 30
titles() {
  row 1 | grep -qF "Disk Tests" && row 7 | grep -qF "Math & CPU Tests" &&
    row 13 | grep -qF "Memory Tests"
}
wait_until "no window for each test: rows 1, 7 and 13" 30 titles
values() { row 9 | sed -nE 's/.*Checked ([0-9]+) values.*/\1/p'; }
counting() { [ -n "$(values)" ] && [ "$(values)" != 0 ]; }
wait_until "no count in the math window" 30 counting
first=$(values)
moved() { [ -n "$(values)" ] && [ "$(values)" != "$first" ]; }
wait_until "the math window's count stood at $first" 30 moved
row 4 | grep -qE "Pass [0-9]+  Errors 0" || fail "no pass or errors in the disk window"
# A line for each drive, each moving on its own.
drive_line() { row "$1" | grep -oE "$2: (Writing|Checking) [^│║]*[0-9] MB/s"; }
drive_lines() { line_d=$(drive_line 2 D) && line_e=$(drive_line 3 E); }
wait_until "no line for drives D: and E: in the disk window" 30 drive_lines
both_moved() {
  now_d=$(drive_line 2 D) && now_e=$(drive_line 3 E) && [ "$now_d" != "$line_d" ] &&
    [ "$now_e" != "$line_e" ]
}
wait_until "the drives' lines stood at [$line_d] and [$line_e]" 30 both_moved
keys x
wait_for "Test Completed" 60
assert_eq "$(grep -cF "Test Aborted By User." "$LOG")" 2 "memory and math abort records"
# Each drive's pass ends with its end record or, once the key came, its abort record.
# (grep -c says 0 with a status of 1.)
drive_starts=$(grep -cF "Start Disk Write/Read Test on Drive" "$LOG" || true)
drive_ends=$(grep -cF "End Disk Write/Read Test on Drive" "$LOG" || true)
drive_aborts=$(grep -cF "TEST ABORTED BY USER" "$LOG" || true)
[ "$drive_aborts" -ge 1 ] || fail "no abort record of the disk test"
assert_eq "$((drive_ends + drive_aborts))" "$drive_starts" "the drives' passes each ended once"
[ ! -e "$WORK/ddrive/TEST.ALF" ] || fail "TEST.ALF left on drive D:"
[ ! -e "$WORK/edrive/TEST.ALF" ] || fail "TEST.ALF left on drive E:"
pass
