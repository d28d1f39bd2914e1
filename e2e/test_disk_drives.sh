#!/bin/sh
# The full disk test and what others can do to a drive: drives set up wrong are refused before
# any test; a TEST.ALF planted as a link is left alone; on a file system of its own (a loop
# device) a drive unmounted between two passes of a run fails, once, instead of being tested
# elsewhere, a TEST.ALF that a killed run left is taken back while another program's is not, and
# the size a small drive can take is the size tested.
# The loop device needs root and mount; without them that part is skipped, and says so.
. "$(dirname "$0")/lib.sh"

LOG="$WORK/data/tervik.log"
MNT="$WORK/mnt"
KEEP="$WORK/keep"
mkdir -p "$WORK/ddrive" "$MNT" "$KEEP"
unset TERVIK_PRINTER TERVIK_DRIVES
# The last record's message.
last_record() { tr -d '\r' <"$LOG" | awk 'NR % 4 == 2 { m = $0 } END { print m }'; }

# The file systems mounted here go before the directory that holds them.
unmount_all() {
  for dir in "$MNT" "$KEEP"; do
    while mountpoint -q "$dir" 2>/dev/null; do umount -l "$dir" || break; done
  done
}
trap 'unmount_all; cleanup' EXIT

# A TEST.ALF that leads elsewhere is no file to fill: the drive fails, link and target stay.
echo keep >"$WORK/target"
ln -s "$WORK/target" "$WORK/ddrive/TEST.ALF"
status=0
run_plain --run disk --drive "D=$WORK/ddrive" --drives D --disk-size 8M || status=$?
assert_eq "$status" 1 "exit status with TEST.ALF a link"
assert_eq "$(last_record)" "Drive D: Test Aborted by Error Number: 75" "the last record"
[ -L "$WORK/ddrive/TEST.ALF" ] || fail "the planted link was removed"
assert_eq "$(cat "$WORK/target")" keep "the link's target"

# Drives set up so that a sound drive would fail: said before any test, exit 2, no record.
rm -f "$WORK/ddrive/TEST.ALF" "$LOG"
(exec 9>"$WORK/ddrive/TEST.ALF" && flock 9 && exec sleep 60) &
holder=$!
held() { ! flock -n "$WORK/ddrive/TEST.ALF" true; }
wait_until "TEST.ALF was never held" 10 held
refused() { # the message, then the arguments
  want=$1
  shift
  status=0
  run_plain --run disk "$@" || status=$?
  assert_eq "$status" 2 "exit status of: $*"
  assert_eq "$(cat "$WORK/err")" "tervik: $want" "message of: $*"
  assert_eq "$(verdict)" "" "verdict of: $*"
  [ ! -s "$LOG" ] || fail "a record written for: $*"
}
refused "drive D: TEST.ALF ($WORK/ddrive/TEST.ALF) is held by another run" \
  --drive "D=$WORK/ddrive" --drives D
kill "$holder"
{ wait "$holder"; } 2>/dev/null || true
rm -f "$WORK/ddrive/TEST.ALF"
refused "drives D: and E: are one directory, $WORK/ddrive: their tests would write one TEST.ALF" \
  --drive "D=$WORK/ddrive" --drive "E=$WORK/ddrive" --drives D,E
refused "drive E: is not mapped: map it with --drive E=DIR or TERVIK_DRIVES" \
  --drive "D=$WORK/ddrive" --drives D,E

if [ "$(id -u)" != 0 ] || ! command -v mkfs.ext4 >/dev/null 2>&1; then
  echo "SKIP [$E2E_NAME]: the loop device part needs root and mkfs.ext4"
  pass
  exit 0
fi
truncate -s 384M "$WORK/disk.img"
mkfs.ext4 -q -F "$WORK/disk.img" >/dev/null 2>&1 || fail "mkfs.ext4 failed"
if ! mount -o loop "$WORK/disk.img" "$MNT" 2>"$WORK/mount.err"; then
  echo "SKIP [$E2E_NAME]: no loop mount here: $(cat "$WORK/mount.err")"
  pass
  exit 0
fi

# Unmounted between passes: the later pass fails the drive with 71 and tests nothing under the
# mount point; the file system stays in sight through a second mount of it.
mount --bind "$MNT" "$KEEP"
rm -f "$LOG"
(
  rc=0
  cd "$WORK/start" && TERVIK="$WORK/data" E2E_RUN=$E2E_RUN timeout 120 "$TERVIK_BIN" --run disk \
    --drive "D=$MNT" --drives D --disk-size 8M --hours 0.02 --json </dev/null >"$WORK/out" \
    2>"$WORK/err" || rc=$?
  echo "$rc" >"$WORK/rc"
) &
first_pass_ended() { in_log "End Disk Write/Read Test on Drive D:"; }
wait_until "no pass ended on drive D:" 60 first_pass_ended
umount -l "$MNT"
run_ended() { [ -s "$WORK/rc" ]; }
wait_until "the run did not end after the unmount" 120 run_ended
assert_eq "$(cat "$WORK/rc")" 1 "exit status after the unmount"
assert_eq "$(last_record)" "Drive D: Test Aborted by Error Number: 71" "the last record"
[ ! -e "$MNT/TEST.ALF" ] || fail "a pass tested the directory under the mount point"
[ ! -e "$KEEP/TEST.ALF" ] || fail "TEST.ALF left on the unmounted file system"
verdict | grep -qE '"verdict":"FAIL"' || fail "verdict: $(verdict)"
verdict | grep -qE '"drives":\[\{"drive":"D:","bytesVerified":[1-9][0-9]*,"seconds":[0-9.e-]+,"errors":1,"mismatches":0\}\]' ||
  fail "no figures for drive D: in $(verdict)"
umount "$KEEP"
mount -o loop "$WORK/disk.img" "$MNT" || fail "the file system could not be mounted again"

# Unmounted while another drive goes on: the drive gone is recorded once, not at every pass.
mkdir -p "$WORK/edrive"
rm -f "$LOG" "$WORK/rc"
(
  rc=0
  cd "$WORK/start" && TERVIK="$WORK/data" E2E_RUN=$E2E_RUN timeout 120 "$TERVIK_BIN" --run disk \
    --drive "D=$MNT" --drive "E=$WORK/edrive" --drives D,E --disk-size 8M --hours 0.004 \
    </dev/null >"$WORK/out" 2>"$WORK/err" || rc=$?
  echo "$rc" >"$WORK/rc"
) &
wait_until "no pass ended on drive D:" 60 first_pass_ended
umount -l "$MNT"
wait_until "the run did not end" 120 run_ended
assert_eq "$(cat "$WORK/rc")" 1 "exit status after the unmount beside another drive"
assert_eq "$(tr -d '\r' <"$LOG" | grep -c 'Error Number: 71$')" 1 "records of the drive gone"
[ "$(tr -d '\r' <"$LOG" | grep -c 'End Disk Write/Read Test on Drive E:')" -gt 1 ] ||
  fail "drive E: did not go on: $(tr -d '\r' <"$LOG" | grep -c 'Drive E:')"
mount -o loop "$WORK/disk.img" "$MNT" || fail "the file system could not be mounted again"

# The most this drive can take, as a refused size says it.
status=0
run_plain --run disk --drive "D=$MNT" --drives D --disk-size 1P || status=$?
assert_eq "$status" 2 "exit status of a size too large"
most=$(sed -nE 's/.*at most ([0-9]+)(\.[0-9])?M$/\1/p' "$WORK/err")
[ -n "$most" ] || fail "no size in M named: $(cat "$WORK/err")"
[ "$most" -ge 24 ] || fail "the loop file system is too small: at most ${most}M"

# The size really tested, said in the record: whole blocks of 4M of what the drive can give.
rm -f "$LOG"
status=0
run_plain --run disk --drive "D=$MNT" --drives D --json || status=$?
assert_eq "$status" 0 "exit status of a run at the size the drive can give"
tested=$(tr -d '\r' <"$LOG" | sed -nE 's/^Drive D: Has Room for [0-9.]+M Only: Testing ([0-9]+)M\.$/\1/p')
[ -n "$tested" ] || fail "no room record in whole M: $(tr -d '\r' <"$LOG" | grep Room)"
assert_eq "$((tested % 4))" 0 "the tested size in whole blocks of 4M"
verdict | grep -qF "\"bytesVerified\":$((tested * 1048576))," ||
  fail "the verdict did not verify ${tested}M: $(verdict)"

# A run killed once its first block is written leaves TEST.ALF; the next run takes its room
# back, and replaces and removes it.
left=$((most * 3 / 4 / 4 * 4))
ask=$((most / 2))
(cd "$WORK/start" && TERVIK="$WORK/data" E2E_RUN=$E2E_RUN exec "$TERVIK_BIN" --run disk \
  --drive "D=$MNT" --drives D --disk-size "${left}M" --hours 0.05 </dev/null >/dev/null 2>&1) &
killed=$!
# Held still while its file is looked at; killed once the file has its first block.
stopped_with_block() {
  kill -STOP "$killed"
  [ "$(head -c 8 "$MNT/TEST.ALF" 2>/dev/null)" = TVKDISK1 ] && return 0
  kill -CONT "$killed"
  return 1
}
wait_until "no block written to TEST.ALF" 60 stopped_with_block
kill -KILL "$killed"
{ wait "$killed"; } 2>/dev/null || true
[ -f "$MNT/TEST.ALF" ] || fail "the killed run left no TEST.ALF"
status=0
run_plain --run disk --drive "D=$MNT" --drives D --disk-size "${ask}M" || status=$?
assert_eq "$status" 0 "exit status of a run beside a TEST.ALF of ours (${left}M, asked ${ask}M)"
[ ! -e "$MNT/TEST.ALF" ] || fail "the TEST.ALF left behind is still there"

# Another program's file of that name and size is no room of ours.
head -c "$((left * 1048576))" /dev/zero >"$MNT/TEST.ALF"
status=0
run_plain --run disk --drive "D=$MNT" --drives D --disk-size "${ask}M" || status=$?
assert_eq "$status" 2 "exit status beside another program's TEST.ALF"
grep -qE "at most [0-9.]+[KM]" "$WORK/err" || fail "no limit named: $(cat "$WORK/err")"
assert_eq "$(stat -c %s "$MNT/TEST.ALF")" "$((left * 1048576))" "the other program's TEST.ALF"
pass
