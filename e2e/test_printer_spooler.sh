#!/bin/sh
# A spooler that ends with a failure or is killed fails its page with 25, and the records name
# the printer and why: in the log and, without a terminal, on standard error.
. "$(dirname "$0")/lib.sh"

LOG="$WORK/data/tervik.log"
unset TERVIK_PRINTER
run_plain() { (cd "$WORK/start" && TERVIK="$WORK/data" timeout 60 "$TERVIK_BIN" "$@" </dev/null >"$WORK/out" 2>"$WORK/err"); }

check_failed_page() { # target, what the record says after it
  rm -f "$LOG"
  status=0
  run_plain --run printer --printer "$1" || status=$?
  assert_eq "$status" 1 "exit status with the printer $1"
  tail -1 "$WORK/out" | grep -q '^tervik: FAIL .* tests 1  errors 1 ' || fail "verdict with $1: $(tail -1 "$WORK/out")"
  for where in "$LOG" "$WORK/err"; do
    grep -qF "Test Aborted by Error Number: 25" "$where" || fail "no error 25 for $1 in $where"
    grep -qF "Printer: $1 ($2)" "$where" || fail "the printer $1 is not named in $where"
  done
  grep -qF "End Printer Test." "$LOG" && fail "the page of $1 ended as printed"
  return 0
}

check_failed_page '|exit 3' 'exit status 3'
check_failed_page '|kill -9 $$' 'ended by signal 9'
check_failed_page '|tervik-no-such-command' 'exit status 127'
# Takes the page, then refuses it, as lp does without a destination.
check_failed_page '|cat >/dev/null; exit 1' 'exit status 1'

# A spooler that takes its page and ends well still passes, and no printer is named.
rm -f "$LOG"
run_plain --run printer --printer "|cat > '$WORK/page'" || fail "a good spooler failed: $(cat "$WORK/err")"
assert_eq "$(tr -cd '\f' <"$WORK/page" | wc -c)" 1 "pages the spooler got"
grep -qF "Printer:" "$LOG" && fail "a printed page names its printer"
pass
