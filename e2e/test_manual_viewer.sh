# The manual viewer data/TKDOCS.COM in tmux at 80x25: first page, next page, back, quit, and the
# terminal handed back in canonical mode with echo. $1 (the tervik binary) is not needed here.
# lib.sh gives the tmux server, the waits and the failure report; its start_tervik is not used,
# since the program under test is the viewer script.
. "$(dirname "$0")/lib.sh"

REPO=$(cd "$(dirname "$0")/.." && pwd)
DOC="$REPO/data/TERVIK.DOC"
[ -r "$DOC" ] || fail "no manual at $DOC"
[ -x "$REPO/data/TKDOCS.COM" ] || fail "data/TKDOCS.COM is not executable"

# Without the manual beside it the viewer says so on one line and fails, without a terminal.
mkdir -p "$WORK/nodoc"
cp "$REPO/data/TKDOCS.COM" "$WORK/nodoc/"
if out=$(sh "$WORK/nodoc/TKDOCS.COM" </dev/null 2>&1); then
  fail "the viewer succeeded without TERVIK.DOC"
fi
[ "$(printf '%s\n' "$out" | wc -l)" -eq 1 ] || fail "expected one line without TERVIK.DOC, got: $out"
printf '%s' "$out" | grep -q 'TERVIK.DOC' || fail "the message does not name TERVIK.DOC: $out"

# 24 text rows per page on a 25-row terminal; the last row is the prompt.
lines=$(awk 'END { print NR }' "$DOC")
pages=$(((lines + 23) / 24))
doc_line() { sed -n "${1}p" "$DOC" | sed 's/ *$//'; }

tm -f /dev/null new-session -d -s t -x 80 -y 25 \
  "cd '$REPO' && sh data/TKDOCS.COM; echo \$? > '$STATUS.viewer'; stty -a > '$WORK/stty'; echo done > '$STATUS'; exec sh"
tm set-option -g escape-time 10 >/dev/null

wait_for "-- Tervik manual, page 1 of $pages --"
assert_eq "$(row 25 | sed 's/ *$//')" \
  "-- Tervik manual, page 1 of $pages -- Space/Enter: next  B: back  Q: quit" "prompt on row 25"
for n in 1 2 3 24; do
  assert_eq "$(row "$n" | sed 's/ *$//')" "$(doc_line "$n")" "page 1, row $n"
done

keys Space
wait_for "-- Tervik manual, page 2 of $pages --"
assert_eq "$(row 1 | sed 's/ *$//')" "$(doc_line 25)" "page 2 starts with line 25"

keys b
wait_for "-- Tervik manual, page 1 of $pages --"
assert_eq "$(row 1 | sed 's/ *$//')" "$(doc_line 1)" "back on page 1"

keys q
wait_for_exit 5 >/dev/null
assert_eq "$(cat "$STATUS.viewer")" 0 "viewer exit status"
modes=$(tr ' ' '\n' <"$WORK/stty")
printf '%s\n' "$modes" | grep -qx icanon || fail "icanon not restored: $(cat "$WORK/stty")"
printf '%s\n' "$modes" | grep -qx echo || fail "echo not restored: $(cat "$WORK/stty")"

pass
