#!/bin/sh
# The command line: help, version, and a one-line error with status 2 for anything wrong.
. "$(dirname "$0")/lib.sh"

out=$("$TERVIK_BIN" --version) || fail "--version failed"
assert_eq "$out" "Tervik 4.2" "--version"
"$TERVIK_BIN" --help | grep -q -- "--drive D=/path" || fail "--help does not list --drive"
# A text nobody could read is no success.
for args in --help --version; do
  status=0
  "$TERVIK_BIN" $args >/dev/full 2>/dev/null || status=$?
  assert_eq "$status" 1 "exit status of $args into a full device"
done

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

# A drive must be a directory that is there, said before the screen is touched.
touch "$WORK/a-file"
expect_refusal() { # expected message part, then the command
  want=$1
  shift
  set +e
  out=$("$@" 2>"$WORK/err" </dev/null)
  status=$?
  set -e
  assert_eq "$status" 2 "exit status for $*"
  assert_eq "$out" "" "nothing on the screen for $*"
  grep -qF -- "$want" "$WORK/err" || fail "message for $*: $(cat "$WORK/err")"
}
expect_refusal 'drive D: "/nonexistent" does not exist' "$TERVIK_BIN" --drive D=/nonexistent
expect_refusal "is not a directory" "$TERVIK_BIN" --drive "E=$WORK/a-file"
expect_refusal "--drive needs a mapping" "$TERVIK_BIN" --drive ""
expect_refusal "separate mappings with ';'" env TERVIK_DRIVES="D=/tmp:E=/var" "$TERVIK_BIN"
expect_refusal 'TERVIK_DRIVES: drive mapping "d=/var": drive D: is mapped twice' \
  env TERVIK_DRIVES="D=/tmp;E=/;d=/var" "$TERVIK_BIN"

# Without a terminal there is no screen to show and no key to wait for.
set +e
err=$("$TERVIK_BIN" 2>&1 >/dev/null </dev/null)
status=$?
set -e
assert_eq "$status" 2 "exit status without a terminal"
assert_eq "$err" "tervik: needs a terminal for its screen and keyboard" "message without a terminal"
pass
