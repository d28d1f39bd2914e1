#!/bin/sh
# Outside programs from the menus: a missing viewer and an unset FORMAT are reported on a
# cleared screen and wait for any key; a viewer that ends well returns at once.
. "$(dirname "$0")/lib.sh"

start_tervik
wait_for "Perform file and DOS operations."

# No viewer in the data directory.
keys H 1
wait_for "Press any key to return to Tervik."
assert_eq "$(row 1 | sed 's/ *$//')" "Bad command or file name" "the failure on a cleared screen"
sleep 0.5
screen | grep -qF "Bad command or file name" || fail "the failure did not stay on the screen"
keys x
wait_for "Help with Tervik."
assert_eq "$(pane_flag alternate_on)" 1 "the program has the screen again"
screen | grep -qF "1.  Read Manual" || fail "the Help menu does not reopen on Read Manual"

# FORMAT with no format command set: the same line and wait; Enter is not needed.
keys Escape U 1
wait_for "Press any key to return to Tervik."
screen | grep -qF "FORMAT A: nothing was formatted" || fail "FORMAT does not say why"
keys q
wait_for "Other Program Functions."
screen | grep -q "^q" && fail "the key was echoed"

# A viewer that ends well returns at once, without the line.
printf '#!/bin/sh\nexit 0\n' > "$WORK/data/TKDOCS.COM"
chmod +x "$WORK/data/TKDOCS.COM"
keys Escape H 1
wait_for "Help with Tervik."
screen | grep -qF "Press any key" && fail "a viewer that ended well waits for a key"

# A data directory whose name holds shell syntax is only a name: beside a program X, and as a
# relative path.
mkdir -p "$WORK/X ;touch PWNED; :" "$WORK/start/Z ;touch PWNED2 #"
printf '#!/bin/sh\nprintf "%%s\\n" "$@" > "%s/x-args"\n' "$WORK" > "$WORK/X"
chmod +x "$WORK/X"
for data in "$WORK/X ;touch PWNED; :" "Z ;touch PWNED2 #"; do
  E2E_ENV="TERVIK='$data'" start_tervik
  wait_for "Perform file and DOS operations."
  keys H 1
  wait_for "Press any key to return to Tervik."
  assert_eq "$(row 1 | sed 's/ *$//')" "Bad command or file name" "Read Manual from [$data]"
  keys x
  wait_for "Help with Tervik."
done
[ -e "$WORK/x-args" ] && fail "the program beside the data directory was started"
[ -z "$(find "$WORK" -name 'PWNED*')" ] || fail "a data directory's name ran as a command"

# A typed program path: the words after it are its arguments, not shell syntax.
keys Escape F 1
wait_for "Command to Execute:"
keys -l "C:$(printf '%s' "$WORK" | tr / '\\')\\X ;touch PWNED3"
keys Enter
wait_for "Press any key to return to Tervik."
assert_eq "$(cat "$WORK/x-args" 2>/dev/null)" "$(printf ';touch\nPWNED3')" "the program's arguments"
[ -z "$(find "$WORK" -name 'PWNED*')" ] || fail "a typed program's arguments ran as a command"
keys x
wait_for " OK "
pass
