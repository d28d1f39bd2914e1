#!/bin/sh
# Faults of the terminal in the middle of a test, in a real one: shrunk below 80x25 and grown
# again, then hung up. The run waits and goes on; a hang-up writes the abort record and the one
# that names it, ends with 129, and every record in the log is whole.
. "$(dirname "$0")/lib.sh"

LOG="$WORK/data/tervik.log"
records() { tr -d '\r' <"$LOG" | sed -n '2~4p'; }

start_tervik --load classic --run math,memory --hours 0
wait_for "Elapsed: "

# Too small: the message, and the run stands still until the terminal grows again.
tm resize-window -t t -x 60 -y 20
wait_for "Please enlarge it."
# The message is drawn only where the run waits for the size, so the records so far are all
# written; the half second gives a run that did not stop the time to write another.
before=$(records | wc -l)
sleep 0.5
assert_eq "$(records | wc -l)" "$before" "records written while the terminal was too small"
tm resize-window -t t -x 80 -y 25
wait_for "Elapsed: "
more_records() { [ "$(records | wc -l)" -gt "$before" ]; }
wait_until "the run did not go on once the terminal grew" 30 more_records

# The terminal hangs up in the middle of a test.
pid=$(tervik_pid)
[ -n "$pid" ] || fail "no program to hang up"
kill -HUP "$pid"
assert_eq "$(wait_for_exit)" 129 "exit status after a hang-up"
case "$(records | tail -2 | head -1)" in
  "Test Aborted By User." | "Test Aborted By User") ;;
  *) fail "no abort record before the last: $(records | tail -2 | head -1)" ;;
esac
assert_eq "$(records | tail -1)" "Run Stopped by Signal SIGHUP." "the record that names the signal"
total=$(tr -d '\r' <"$LOG" | wc -l)
[ $((total % 4)) -eq 0 ] || fail "a record is not whole ($total lines)"
tail -c 4 "$LOG" | od -An -c | grep -q '\\r  *\\n  *\\r  *\\n' || fail "the log does not end with a whole record"
pass
