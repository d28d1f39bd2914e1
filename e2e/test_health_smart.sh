#!/bin/sh
# The drives' SMART counts in a full disk run of the built program, with the stand-in smartctl
# first on PATH: a disk whose counts rose between its first and last reading fails the run with
# its record and its figures in the JSON; with no smartctl on PATH the run passes and says so.
. "$(dirname "$0")/lib.sh"

FIXTURES=$(cd "$(dirname "$0")/../test/fixtures/smart" && pwd)
LOG="$WORK/data/tervik.log"
mkdir -p "$WORK/d" "$WORK/proc" "$WORK/no-programs"
printf '6,1,100,-;booted\n' >"$WORK/kmsg"
number=$(stat -c '%Hd:%Ld' "$WORK/d")
case $number in
  0:*) echo "SKIP [$E2E_NAME]: $WORK is on no block device" >&2; exit 0 ;;
esac
# Drive D:'s directory on the first partition of an ATA disk, sdb, in a sysfs tree of its own.
disk=devices/pci0000:00/0000:00:17.0/ata3/host2/target2:0:0/2:0:0:0/block/sdb
mkdir -p "$WORK/sys/$disk/sdb1" "$WORK/sys/dev/block" "$WORK/sys/class/block"
echo 1 >"$WORK/sys/$disk/sdb1/partition"
ln -s "../../$disk/sdb1" "$WORK/sys/dev/block/$number"
ln -s "../../$disk" "$WORK/sys/class/block/sdb"

# $1: the PATH the program runs with.
run_disk() {
  (cd "$WORK/start" && timeout 120 env PATH="$1" TERVIK="$WORK/data" TERVIK_SYSFS="$WORK/sys" \
    TERVIK_PROCFS="$WORK/proc" TERVIK_KMSG="$WORK/kmsg" TERVIK_SMART_FIXTURES="$FIXTURES" \
    SMART_STANDIN_STATE="$WORK/readings" "$TERVIK_BIN" --drive "D=$WORK/d" --run disk \
    --drives d --disk-size 4M --json </dev/null >"$WORK/out" 2>"$WORK/err")
}
NOT_AVAILABLE="Not Available: Temperatures, CPU Frequency, Throttling, EDAC, Machine Checks"

# The stand-in's second reading of sdb has 16 reallocated sectors where the first had 8.
status=0
run_disk "$FIXTURES:$PATH" || status=$?
assert_eq "$status" 1 "exit status of a run whose disk reallocated sectors"
assert_eq "$(grep -c sdb "$WORK/readings")" 2 "readings of sdb"
assert_eq "$(grep -c "Drive D: Reallocated Sectors 8 -> 16." "$LOG")" 1 "records of the rise"
grep -qF "$NOT_AVAILABLE." "$LOG" || fail "the sources not available: $(cat "$LOG")"
grep -q '^{"verdict":"FAIL",.*"errors":1,"mismatches":0,' "$WORK/out" || fail "verdict: $(cat "$WORK/out")"
grep -qF '"smart":[{"drive":"D:","device":"sdb","protocol":"ATA","reallocatedSectors":{"first":8,"last":16,"rise":8},"pendingSectors":{"first":2,"last":0,"rise":0},' \
  "$WORK/out" || fail "SMART figures in $(cat "$WORK/out")"

# No smartctl to run: the run passes, SMART named among what is not available, null in the JSON.
rm -f "$LOG" "$WORK/readings"
status=0
run_disk "$WORK/no-programs" || status=$?
assert_eq "$status" 0 "exit status of a run without smartctl"
grep -qF "$NOT_AVAILABLE, SMART (smartctl not installed)." "$LOG" ||
  fail "SMART not named as not available: $(cat "$LOG")"
grep -qF '"smart":null' "$WORK/out" || fail "SMART not null in $(cat "$WORK/out")"
[ -e "$WORK/readings" ] && fail "a smartctl ran though none is on PATH"
pass
