#!/bin/sh
# The command line: help, version, and a one-line error with status 2 for anything wrong.
. "$(dirname "$0")/lib.sh"

out=$("$TERVIK_BIN" --version) || fail "--version failed"
assert_eq "$out" "Tervik 4.2" "--version"
"$TERVIK_BIN" --help | grep -q -- "--drive D=/path" || fail "--help does not list --drive"

for args in "--bogus" "--adapter hercules" "--drive Q=/tmp" "--drive C=relative" "--printer"; do
  set +e
  err=$("$TERVIK_BIN" $args 2>&1 >/dev/null </dev/null)
  status=$?
  set -e
  assert_eq "$status" 2 "exit status for $args"
  assert_eq "$(printf '%s\n' "$err" | wc -l | tr -d ' ')" 1 "one error line for $args"
  case "$err" in tervik:*) ;; *) fail "error for $args does not start with tervik: [$err]" ;; esac
done

set +e
err=$(TERVIK_DRIVES="D=" "$TERVIK_BIN" 2>&1 >/dev/null </dev/null)
status=$?
set -e
assert_eq "$status" 2 "exit status for a bad TERVIK_DRIVES"

# Without a terminal there is no screen to show and no key to wait for.
set +e
err=$("$TERVIK_BIN" 2>&1 >/dev/null </dev/null)
status=$?
set -e
assert_eq "$status" 2 "exit status without a terminal"
assert_eq "$err" "tervik: needs a terminal for its screen and keyboard" "message without a terminal"
pass
