#!/bin/sh
# The shipped Ansible playbook against this machine under two inventory names (local connection):
# each burns in from a directory of its own, both verdicts and pages are fetched into one
# directory, and the rack's summary reads them. Without ansible-playbook it is skipped.
. "$(dirname "$0")/lib.sh"

if ! command -v ansible-playbook >/dev/null 2>&1; then
  echo "SKIP [$E2E_NAME]: ansible-playbook is not installed (ansible-core; make setup installs it)"
  exit 0
fi
SOURCE=$(cd "$(dirname "$0")/.." && pwd)
unset TERVIK_PRINTER TERVIK_DRIVES
# What the play starts carries the test's mark, as every process a test starts does.
export E2E_RUN
# Ansible's files in the test's own directory: the async job's result is written where the
# account's home is, and looked for under HOME, which the test sets apart.
export ANSIBLE_NOCOLOR=1 ANSIBLE_LOCAL_TEMP="$WORK/ansible-local" ANSIBLE_REMOTE_TMP="$WORK/ansible-remote"
export ANSIBLE_ASYNC_DIR="$WORK/ansible-async"
python=$(command -v python3)
cat >"$WORK/rack.ini" <<INI
[rack]
rack-one ansible_connection=local ansible_python_interpreter=$python
rack-two ansible_connection=local ansible_python_interpreter=$python
rack-bad ansible_connection=local ansible_python_interpreter=$python tervik_options="--max-temp 5"
INI

status=0
(cd "$WORK/start" && timeout 240 ansible-playbook -i "$WORK/rack.ini" "$SOURCE/tools/ansible/burnin.yml" \
  -e "tervik_binary=$TERVIK_BIN" -e "tervik_shipped=$SOURCE/data/" \
  -e "tervik_remote_base=$WORK/hosts" -e "tervik_results=$WORK/results" \
  -e tervik_tests=math -e tervik_math_seconds=1 -e tervik_threads=1 -e tervik_poll_seconds=1 \
  </dev/null >"$WORK/play.out" 2>&1) || status=$?
# rack-bad's run ends in a usage error: its verdict is fetched all the same, then it fails.
assert_eq "$status" 2 "ansible-playbook's exit status; $(tail -n 30 "$WORK/play.out")"
grep -qE '^rack-bad +: .* failed=1 ' "$WORK/play.out" || fail "rack-bad not failed: $(tail -n 5 "$WORK/play.out")"
grep -qE '^rack-one +: .* failed=0 ' "$WORK/play.out" || fail "rack-one failed: $(tail -n 30 "$WORK/play.out")"
grep -qF '"verdict":"ERROR"' "$WORK/results/rack-bad.json" || fail "rack-bad's verdict not fetched"
mv "$WORK/results/rack-bad.json" "$WORK/bad.json"

for host in rack-one rack-two; do
  [ -s "$WORK/results/$host.json" ] || fail "no verdict fetched for $host: $(ls "$WORK/results")"
  [ -s "$WORK/results/$host.html" ] || fail "no report page fetched for $host"
  grep -qF '"verdict":"PASS"' "$WORK/results/$host.json" || fail "$host: $(cat "$WORK/results/$host.json")"
  grep -qF '<h1 class="verdict pass" id="verdict">PASS</h1>' "$WORK/results/$host.html" ||
    fail "$host: the page does not say PASS"
  # Each name ran from its own directory, with the shipped files in its own data directory.
  [ -x "$WORK/hosts/$host/bin/tervik" ] || fail "$host: no program copied"
  [ -s "$WORK/hosts/$host/data/TERVIK.ERR" ] || fail "$host: no shipped files copied"
  grep -qF "Start CPU and Math Tests." "$WORK/hosts/$host/data/tervik.log" || fail "$host: no log of its own"
done

status=0
"$TERVIK_BIN" --summary "$WORK/results" --report "$WORK/rack.html" >"$WORK/summary" 2>"$WORK/summary.err" ||
  status=$?
# Both names are this one machine, run at once on a loaded host: a second of math may come out
# slower on one of them, which the summary rightly marks. Only such marks may make it 1.
marks=$(grep -c '^\* ' "$WORK/summary" || true)
if [ "$status" = 1 ] && [ "$marks" -gt 0 ] &&
  ! grep '^\* ' "$WORK/summary" | grep -qv 'is below 80% of the rack'"'"'s median'; then
  status=0
fi
assert_eq "$status" 0 "the summary's exit status; $(cat "$WORK/summary" "$WORK/summary.err")"
[ "$(grep -cv '^\* ' "$WORK/summary")" = 3 ] ||
  fail "not a header and two hosts: $(cat "$WORK/summary")"
head -n 1 "$WORK/summary" | grep -q '^HOST  *VERDICT  *ERRORS  *MISMATCHES  *math Mvalues/s' ||
  fail "header: $(head -n 1 "$WORK/summary")"
for host in rack-one rack-two; do
  grep -qE "^[^ ].* \($host\) +PASS +0 +0 " "$WORK/summary" || fail "no PASS row for $host: $(cat "$WORK/summary")"
done
[ ! -s "$WORK/summary.err" ] || fail "notes on standard error: $(cat "$WORK/summary.err")"
# The page judges as the table does: a marked figure makes the rack's heading FAIL.
heading='<h1 class="verdict pass" id="verdict">PASS</h1>'
[ "$marks" -gt 0 ] && heading='<h1 class="verdict fail" id="verdict">FAIL</h1>'
grep -qF "$heading" "$WORK/rack.html" || fail "the rack's page does not say $heading"
pass
