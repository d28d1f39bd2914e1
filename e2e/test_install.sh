#!/bin/sh
# The installed program, from an empty directory with a fresh home and no TERVIK: it makes the
# user's data directory, copies the shipped files into it (never over the user's own), keeps its
# log there and shows the manual and the error list from there.
. "$(dirname "$0")/lib.sh"

unset TERVIK XDG_DATA_HOME TERVIK_DRIVES TERVIK_PRINTER
PREFIX="$WORK/prefix"
cmake --install "$(dirname "$TERVIK_BIN")" --prefix "$PREFIX" >"$WORK/install.out" 2>&1 ||
  fail "cmake --install failed: $(cat "$WORK/install.out")"
INSTALLED="$PREFIX/bin/tervik"
SHIPPED="$PREFIX/share/tervik"
for f in "$SHIPPED/TERVIK.DOC" "$SHIPPED/TERVIK.ERR" "$SHIPPED/TKDOCS.COM" \
  "$PREFIX/share/man/man1/tervik.1"; do
  [ -f "$f" ] || fail "not installed: $f"
done
[ -x "$INSTALLED" ] || fail "the program is not installed"
# The manual page reads without a warning and tells where the data directory is.
groff -man -Tutf8 -P-cbou -ww "$PREFIX/share/man/man1/tervik.1" >"$WORK/man.txt" 2>"$WORK/man.err" ||
  fail "groff failed on the manual page: $(cat "$WORK/man.err")"
assert_eq "$(cat "$WORK/man.err")" "" "warnings of the manual page"
grep -q "XDG_DATA_HOME" "$WORK/man.txt" || fail "the manual page does not tell the data directory"

OWN="$HOME/.local/share/tervik"
[ ! -e "$HOME/.local" ] || fail "the home is not fresh"
run_installed() { (cd "$WORK/start" && timeout 60 "$INSTALLED" "$@" </dev/null >"$WORK/out" 2>"$WORK/err"); }

# The first start makes the data directory with the shipped files, and the log goes there.
status=0
run_installed --run math --load classic || status=$?
assert_eq "$status" 0 "exit status of the first run: $(cat "$WORK/err")"
grep -q "^tervik: PASS" "$WORK/out" || fail "no pass: $(cat "$WORK/out")"
for f in TERVIK.DOC TERVIK.ERR TKDOCS.COM; do
  cmp -s "$SHIPPED/$f" "$OWN/$f" || fail "$f not copied into $OWN"
done
[ -x "$OWN/TKDOCS.COM" ] || fail "the viewer copy is not executable"
grep -q "Start CPU and Math Tests." "$OWN/tervik.log" 2>/dev/null || fail "no log in $OWN: $(ls -A "$OWN")"
assert_eq "$(ls -A "$WORK/start")" "" "nothing written in the start directory"

# A later start never replaces the user's files and brings back a missing one.
printf 'my own list\n' >"$OWN/TERVIK.ERR"
rm "$OWN/TERVIK.DOC"
status=0
run_installed --run math --load classic || status=$?
assert_eq "$status" 0 "exit status of the second run"
assert_eq "$(cat "$OWN/TERVIK.ERR")" "my own list" "the user's TERVIK.ERR"
cmp -s "$SHIPPED/TERVIK.DOC" "$OWN/TERVIK.DOC" || fail "the missing manual did not come back"
assert_eq "$(grep -c "CPU and Math Tests." "$OWN/tervik.log")" 4 "start and end records of two runs"
cp "$SHIPPED/TERVIK.ERR" "$OWN/TERVIK.ERR"

# XDG_DATA_HOME, when absolute, holds the data directory; TERVIK is used as it is, not filled.
status=0
XDG_DATA_HOME="$WORK/xdg" run_installed --run math --load classic || status=$?
assert_eq "$status" 0 "exit status with XDG_DATA_HOME"
[ -f "$WORK/xdg/tervik/tervik.log" ] && [ -f "$WORK/xdg/tervik/TKDOCS.COM" ] ||
  fail "nothing in XDG_DATA_HOME/tervik: $(ls -A "$WORK/xdg/tervik" 2>&1)"
mkdir -p "$WORK/data"
status=0
TERVIK="$WORK/data" run_installed --run math --load classic || status=$?
assert_eq "$status" 0 "exit status with TERVIK"
assert_eq "$(ls -A "$WORK/data")" "tervik.log" "the TERVIK directory holds only the log"

# A data directory on no drive is refused, as TERVIK's; one that cannot be made ends the start.
mkdir -p "$WORK/c"
status=0
run_installed --drive "C=$WORK/c" --run math --load classic || status=$?
assert_eq "$status" 2 "exit status for a data directory on no drive"
assert_eq "$(cat "$WORK/err")" "tervik: the data directory $OWN is on no drive; map a drive to it or above it, such as --drive D=$OWN, or name another in TERVIK" \
  "message for a data directory on no drive"
assert_eq "$(ls -A "$WORK/c")" "" "nothing written on the remapped C:"
touch "$WORK/a-file"
status=0
HOME="$WORK/a-file" run_installed --run math --load classic || status=$?
assert_eq "$status" 2 "exit status when the data directory cannot be made"
assert_eq "$(cat "$WORK/err")" "tervik: cannot make the data directory $WORK/a-file/.local/share/tervik: Not a directory; name one that can be written in TERVIK" \
  "message when the data directory cannot be made"

# In the menus: Read Manual and Common Error Messages show the copies in the data directory.
rm -rf "$HOME/.local"
new_server
tm -f /dev/null new-session -d -s t -x 80 -y 25 \
  "cd '$WORK/start' && env TERM=tmux-256color E2E_RUN=$E2E_RUN '$INSTALLED'; echo \$? > '$STATUS'; exec sh"
tm set-option -g escape-time 10 >/dev/null
wait_for "Perform file and DOS operations."
keys H 1
wait_for "Tervik manual, page 1 of"
assert_eq "$(row 1 | sed 's/ *$//')" "$(sed -n 1p "$SHIPPED/TERVIK.DOC" | sed 's/ *$//')" \
  "the manual's first line"
keys q
wait_for "1.  Read Manual"
keys H 2
wait_for "TERVIK - COMMON ERROR MESSAGES"
keys Escape
wait_for "2.  Common Error Messages"
keys F 2
wait_for "Are you sure you want to quit (Y/N)?"
keys y
assert_eq "$(wait_for_exit)" 0 "exit status of the menus"
cmp -s "$SHIPPED/TERVIK.DOC" "$OWN/TERVIK.DOC" || fail "the menus did not make the data directory"
pass
