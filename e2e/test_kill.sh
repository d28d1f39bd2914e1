#!/bin/sh
# kill -9 in the middle of a run: the log keeps every record written before the kill, each one
# whole (date and time, message, elapsed time, empty line, each ending in CR LF).
. "$(dirname "$0")/lib.sh"

LOG="$WORK/data/tervik.log"

records() { [ -f "$LOG" ] && awk 'END { print int(NR / 4) }' "$LOG" || echo 0; }

# Every line ends in CR LF, and they come in fours of the record's shape.
check_whole() {
  [ "$(tail -c 2 "$1" | od -An -c | tr -d ' ')" = '\r\n' ] || fail "$2: the log ends inside a line"
  awk -v what="$2" '
    { if (sub(/\r$/, "") == 0) { print what ": line " NR " has no CR LF"; bad = 1 } }
    NR % 4 == 1 && !/^[0-9][0-9]-[0-9][0-9]-[0-9][0-9][0-9][0-9]  [0-9][0-9]:[0-9][0-9]:[0-9][0-9]$/ {
      print what ": line " NR " is no date and time: " $0; bad = 1 }
    NR % 4 == 2 && length($0) == 0 { print what ": line " NR " has no message"; bad = 1 }
    NR % 4 == 3 && !/^Elapsed Time: [0-9]+:[0-9]+:[0-9]+$/ {
      print what ": line " NR " is no elapsed time: " $0; bad = 1 }
    NR % 4 == 0 && length($0) != 0 { print what ": line " NR " should be empty"; bad = 1 }
    END { if (NR % 4 != 0) { print what ": " NR " lines, not whole records"; bad = 1 }; exit bad }
  ' "$1" >&2 || fail "$2: a record is not whole"
}

# Each round kills the run at another moment of its passes.
for wait_more in 0 0.4 1.3; do
  rm -f "$LOG" "$STATUS"
  start_tervik
  wait_for "Perform file and DOS operations."
  # The display tests have their own script; the run is disk on C:, math and memory, until a key.
  keys T 2
  wait_for "2.  *Text Monitor Tests [OFF]"
  keys 5
  wait_for "5.  *Graphics Tests [OFF]"
  keys Escape R 1
  three_records() { [ "$(records)" -ge 3 ]; }
  wait_until "the run wrote no third record" 30 three_records
  sleep "$wait_more"
  pid=$(tervik_pid)
  [ -n "$pid" ] || fail "no running program to kill"
  cp "$LOG" "$WORK/before"
  kill -9 "$pid"
  assert_eq "$(wait_for_exit)" 137 "status after kill -9"
  check_whole "$LOG" "after kill -9 at +$wait_more s"
  # What was on disk just before the kill is all there, unchanged, at the start of the log.
  size=$(wc -c <"$WORK/before")
  head -c "$size" "$LOG" | cmp -s - "$WORK/before" || fail "records before the kill changed or went"
  echo "kill -9 at +$wait_more s: $(records) whole records, $(($(wc -c <"$LOG") - size)) bytes after the copy"
  tm kill-server >/dev/null 2>&1 || true  # the pane may have gone with the program
done
pass
