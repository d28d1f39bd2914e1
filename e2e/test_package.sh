#!/bin/sh
# The Debian package of the built program: made as `make package` makes it, unpacked into a
# temporary root, its files and fields checked, and the program run from there, finding its
# shipped files beside itself; the systemd unit template checked by systemd where it is there.
. "$(dirname "$0")/lib.sh"

SOURCE=$(cd "$(dirname "$0")/.." && pwd)
BUILD=$(dirname "$TERVIK_BIN")
ROOT="$WORK/root"
deb=$(sh "$SOURCE/tools/make-deb.sh" "$BUILD" "$WORK/package") || fail "the package was not built"
version=$("$TERVIK_BIN" --version | sed -n 's/^Tervik //p')
assert_eq "$(basename "$deb")" "tervik_${version}_$(dpkg --print-architecture).deb" "the package's name"

field() { dpkg-deb -f "$deb" "$1"; }
assert_eq "$(field Package)" tervik "Package"
assert_eq "$(field Version)" "$version" "Version"
assert_eq "$(field Architecture)" "$(dpkg --print-architecture)" "Architecture"
for library in libc6 libsixel1 libxml2 libstdc++6; do
  field Depends | tr ',' '\n' | sed 's/^ *//' | grep -qxF "$library" || fail "Depends lacks $library: $(field Depends)"
done
dpkg-deb -I "$deb" | grep -qF " Description: " || fail "no description: $(dpkg-deb -I "$deb")"

dpkg-deb -x "$deb" "$ROOT"
for file in usr/bin/tervik usr/share/tervik/TERVIK.DOC usr/share/tervik/TERVIK.ERR \
  usr/share/tervik/TKDOCS.COM usr/share/man/man1/tervik.1.gz lib/systemd/system/tervik@.service; do
  [ -f "$ROOT/$file" ] || fail "the package lacks $file: $(dpkg-deb -c "$deb")"
done
[ -x "$ROOT/usr/bin/tervik" ] || fail "the program is not executable"
gzip -dc "$ROOT/usr/share/man/man1/tervik.1.gz" | grep -q '^\.TH TERVIK' || fail "the man page is not the program's"

assert_eq "$("$ROOT/usr/bin/tervik" --version)" "Tervik $version" "the unpacked program's version"
# With TERVIK: a short run in that data directory.
status=0
(cd "$WORK/start" && TERVIK="$WORK/data" timeout 60 "$ROOT/usr/bin/tervik" --run math --load full \
  --math-seconds 1 </dev/null >"$WORK/out" 2>"$WORK/err") || status=$?
assert_eq "$status" 0 "exit status of a run of the unpacked program"
tail -1 "$WORK/out" | grep -qE '^tervik: PASS  load full  tests 1 ' || fail "verdict: $(cat "$WORK/out" "$WORK/err")"
# Without it the user's data directory gets the shipped files from <root>/usr/share/tervik.
unset TERVIK XDG_DATA_HOME
status=0
(cd "$WORK/start" && timeout 60 "$ROOT/usr/bin/tervik" --run math --load full --math-seconds 1 \
  </dev/null >"$WORK/out" 2>"$WORK/err") || status=$?
assert_eq "$status" 0 "exit status of a first run without TERVIK"
cmp -s "$HOME/.local/share/tervik/TERVIK.ERR" "$ROOT/usr/share/tervik/TERVIK.ERR" ||
  fail "the shipped files were not found beside the program: $(cat "$WORK/err")"

# systemd reads the unit as it would on a machine with the package installed: the root holds
# the system's own units beside the package's.
if command -v systemd-analyze >/dev/null 2>&1 && [ -d /usr/lib/systemd/system ]; then
  mkdir -p "$ROOT/usr/lib/systemd"
  cp -R /usr/lib/systemd/system "$ROOT/usr/lib/systemd/"
  status=0
  systemd-analyze --root="$ROOT" verify --man=no tervik@e2e.service >"$WORK/verify" 2>&1 || status=$?
  [ "$status" = 0 ] && ! grep -q 'tervik@' "$WORK/verify" || fail "the unit: $(cat "$WORK/verify")"
else
  echo "systemd-analyze not installed: the unit is not checked"
fi
pass
