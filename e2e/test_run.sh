#!/bin/sh
# Test runs as a user starts them from the Run menu: all selected tests stopped by a key, the disk
# test on a mapped drive, and the run time.
. "$(dirname "$0")/lib.sh"

mkdir -p "$WORK/ddrive"
start_tervik --drive "D=$WORK/ddrive"
wait_for "Perform file and DOS operations."
LOG="$WORK/data/tervik.log"

# The message lines of the log, one a line.
log_messages() { awk 'NR % 4 == 2' "$LOG" | tr -d '\r'; }

# R 1 with the default selection less the display tests (their own script runs those): disk on
# C: (the start directory), math, memory, until a key.
keys T 2
wait_for "2.  *Text Monitor Tests [OFF]"
keys 5
wait_for "5.  *Graphics Tests [OFF]"
keys Escape R 1
wait_for_log "Start Memory Tests."
keys x
wait_for "Test Completed!"
screen | grep -qF "Zero Errors" || fail "the summary does not report zero errors"
log_messages | head -5 >"$WORK/first"
cat >"$WORK/expected" <<'LOG'
Start Disk Write/Read Test on Drive C:
End Disk Write/Read Test on Drive C: 0 Errors.
Start CPU and Math Tests.
End CPU and Math Tests.
Start Memory Tests.
LOG
cmp -s "$WORK/first" "$WORK/expected" || fail "run all: the log begins $(cat "$WORK/first")"
# The key stops the test in progress: the memory test, or the disk test of the next pass.
case "$(log_messages | tail -1)" in
  "Test Aborted By User." | "TEST ABORTED BY USER") ;;
  *) fail "run all: the log ends with $(log_messages | tail -1)" ;;
esac
[ ! -e "$WORK/start/TEST.ALF" ] || fail "TEST.ALF left in the start directory"
keys Enter
wait_for "3.  Read Log File"
case "$(screen_colors | grep -F '3.  Read Log File')" in *"[97m"*) ;; *) fail "Read Log File not highlighted" ;; esac

# R 2 on drive D: only: the elapsed line, the summary, the log, no test file left.
rm -f "$LOG"
keys Escape D 3
wait_for "3.  *Drive C: [OFF]"
keys 4
wait_for "4.  *Drive D: [ON]"
keys R 2
wait_for "Test Completed!" 60
# Each pass takes less than a frame here, and a frame falls at a step's key poll before that
# step's rows, so the rows may never reach this screen: they are checked cell by cell in the
# unit scenarios, and the log proves both passes ran. The elapsed line stays under the summary.
case "$(row 24)" in "Elapsed: "*" Any Key Exits"*) ;; *) fail "no elapsed line on row 24" ;; esac
screen | grep -qF "Zero Errors" || fail "the disk test's summary"
log_messages >"$WORK/disk"
printf '%s\n' "Start Disk Write/Read Test on Drive D:" "End Disk Write/Read Test on Drive D: 0 Errors." >"$WORK/expected"
cmp -s "$WORK/disk" "$WORK/expected" || fail "disk: the log holds $(cat "$WORK/disk")"
[ ! -e "$WORK/ddrive/TEST.ALF" ] || fail "TEST.ALF left on drive D:"
keys Enter
wait_for "3.  Read Log File"

# R 9 asks the run time; the Run menu then shows it, and continuous run is off.
keys Escape R 9
wait_for "Total Runnin Time:"
keys 1.5 Enter
wait_for "Run routines for 1.5 hours, correct?"
keys y
wait_for "9.  *Set Run Time [1.5] Hours"
screen | grep -qF "8.  *Continuous Run [OFF]" || fail "continuous run still on"

keys Escape F 2
wait_for "Are you sure you want to quit (Y/N)?"
keys y
assert_eq "$(wait_for_exit)" 0 "exit status"
pass
