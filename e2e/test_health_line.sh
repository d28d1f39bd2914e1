#!/bin/sh
# The health line of a full-load run in the menus, on this machine's own sources: beside the
# elapsed line in the math test, below the window in the memory test, gone with the test; and
# --max-temp's range and help.
. "$(dirname "$0")/lib.sh"

unset TERVIK_SYSFS TERVIK_PROCFS TERVIK_KMSG
COUNT='[0-9]+'
# What the line can say here: the sysfs sources vary from machine to machine, so with any of
# them only its form is known; without, it is what /proc/interrupts has, or nothing.
if ls /sys/class/hwmon/hwmon*/temp*_input /sys/class/thermal/thermal_zone*/temp \
  /sys/devices/system/cpu/cpu*/cpufreq/scaling_cur_freq \
  /sys/devices/system/cpu/cpu*/thermal_throttle /sys/devices/system/edac/mc/mc* \
  >/dev/null 2>&1; then
  PART="(CPU $COUNT C|Sensors Not Available|[0-9]+\\.[0-9][0-9] GHz|Throttled $COUNT|ECC $COUNT|MCE $COUNT)"
  LINE="$PART(  $PART)*"
else
  LINE="Sensors Not Available"
  grep -q '^ *TRM:' /proc/interrupts 2>/dev/null && LINE="$LINE  Throttled $COUNT"
  if grep -q '^ *MCE:' /proc/interrupts 2>/dev/null; then
    LINE="$LINE  MCE $COUNT"
  fi
fi
# Columns $2 to 80 of row $1, trailing blanks dropped.
line_at() { cells "$1" "$2" 80 | sed 's/ *$//'; }
shows_line() { line_at "$1" "$2" | grep -qxE -- "$LINE"; }
blank_at() { [ -z "$(line_at "$1" "$2")" ]; }

start_tervik --load full --math-seconds 8 --memory-size 2G
wait_for "Perform file and DOS operations."

# Math: row 25 from column 36, the elapsed line left of it as it was.
keys R 4
wait_until "no health line beside the elapsed line: [$(line_at 25 36)]" 30 shows_line 25 36
row 25 | grep -qE '^Elapsed: [0-9]+:[0-9]+:[0-9]+ Any Key Exits' || fail "elapsed line: $(row 25)"
wait_for "Test Completed" 60
blank_at 25 36 || fail "the health line stayed under the summary: $(row 25)"
keys Enter
wait_gone "Test Completed"

# Memory: row 22, under the window's text column.
keys R 7
wait_until "no health line below the memory window: [$(line_at 22 12)]" 60 shows_line 22 12
assert_eq "$(cells 22 1 11)" "           " "row 22 left of the line"
wait_for "Test Completed" 120
blank_at 22 12 || fail "the health line stayed under the summary: $(row 22)"
keys Enter
wait_gone "Test Completed"
keys F 2
wait_for "Are you sure you want to quit (Y/N)?"
keys y
assert_eq "$(wait_for_exit 10)" 0 "exit status"

# --max-temp: a usage error outside its range, and in the help.
for value in 29 151 95.5; do
  status=0
  "$TERVIK_BIN" --run math --max-temp "$value" </dev/null >"$WORK/out" 2>"$WORK/err" || status=$?
  assert_eq "$status" 2 "exit status of --max-temp $value"
  grep -qF "tervik: --max-temp needs a whole number of degrees from 30 to 150 (try --help)" \
    "$WORK/err" || fail "message for --max-temp $value: $(cat "$WORK/err")"
done
"$TERVIK_BIN" --help | grep -q -- "--max-temp C  *full load: a CPU temperature" ||
  fail "--help does not list --max-temp"
pass
