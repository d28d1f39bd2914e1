#!/bin/sh
# Read Log File pages through a log of 45 lines and returns to the menu on Esc; a log whose
# tail is 4 GB of NUL bytes without a line end shows its first page at once and answers keys.
. "$(dirname "$0")/lib.sh"

i=1
while [ "$i" -le 45 ]; do
  printf 'record %d\r\n' "$i"
  i=$((i + 1))
done > "$WORK/data/tervik.log"
start_tervik
wait_for "Perform file and DOS operations."

keys U 3
wait_for "Any key for more"
assert_eq "$(cells 5 1 8)" "record 1" "first line of page 1"
assert_eq "$(cells 24 1 9)" "record 20" "last line of page 1"
screen | sed -n 4p | grep -qF "Viewing: " || fail "no title row"
keys Space
wait_for "record 40"
assert_eq "$(cells 5 1 9)" "record 21" "first line of page 2"
keys Space
wait_for "END OF FILE!  Press <Esc>..."
assert_eq "$(cells 9 1 9)" "record 45" "last line"
keys Escape
wait_for "Other Program Functions."
case "$(screen_colors | grep -F '4.  Delete Log File')" in *"[97m"*) ;; *) fail "Utilities item 4 not highlighted" ;; esac

# What a power loss leaves: blocks allocated, never written. A hole, so it costs no disk.
printf 'last record\r\n' > "$WORK/data/tervik.log"
truncate -s 4G "$WORK/data/tervik.log"
keys 3  # Utilities is open
wait_for "Any key for more"
keys Space
wait_for "Any key for more"
keys Escape
wait_for "Other Program Functions."
pass
