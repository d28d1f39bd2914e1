#!/bin/sh
# Builds the Debian package of the program in BUILD-DIR: tools/make-deb.sh BUILD-DIR OUT-DIR.
# What `cmake --install` puts under /usr, the systemd unit template, and a control file whose
# Depends names the packages of the shared libraries the program links. Prints the .deb's path.
set -eu
build=$1
out=$2
source=$(cd "$(dirname "$0")/.." && pwd)
mkdir -p "$out"
out=$(cd "$out" && pwd)
stage=$(mktemp -d "$out/stage.XXXXXX")
trap 'rm -rf "$stage"' EXIT
chmod 755 "$stage"

DESTDIR="$stage" cmake --install "$build" --prefix /usr --strip >/dev/null
install -D -m 644 "$source/packaging/tervik@.service" "$stage/lib/systemd/system/tervik@.service"
gzip -9n "$stage/usr/share/man/man1/tervik.1"

version=$("$stage/usr/bin/tervik" --version | sed -n 's/^Tervik //p')
[ -n "$version" ] || { echo "make-deb: the program did not say its version" >&2; exit 1; }
arch=$(dpkg --print-architecture)

# The package of each library, under the path the loader found or the one it links to.
owner() {
  for path in "$1" "$(readlink -f "$1")" "/usr$1" "${1#/usr}"; do
    found=$(dpkg -S "$path" 2>/dev/null | head -1 | cut -d: -f1) || true
    [ -n "$found" ] && { echo "$found"; return; }
  done
  echo "make-deb: no package holds $1" >&2
  exit 1
}
# Only the libraries the program names itself: theirs come with their packages.
needed=$(objdump -p "$stage/usr/bin/tervik" | awk '$1 == "NEEDED" { print $2 }')
libraries=$(for name in $needed; do
  ldd "$stage/usr/bin/tervik" | awk -v name="$name" '$1 == name && $2 == "=>" { print $3 }'
done)
depends=$(for lib in $libraries; do owner "$lib"; done | sort -u | paste -sd, - | sed 's/,/, /g')

mkdir -p "$stage/DEBIAN"
cat >"$stage/DEBIAN/control" <<CONTROL
Package: tervik
Version: $version
Architecture: $arch
Maintainer: Tervik developers <tervik@localhost>
Installed-Size: $(du -sk --exclude=DEBIAN "$stage" | cut -f1)
Depends: $depends
Recommends: smartmontools
Section: utils
Priority: optional
Description: hardware burn-in tests in a text screen
 Tests a machine's disks, memory, CPU and math, display and printer, in the
 menus of an 80x25 text screen or without them (--run), at the machine's
 full scale with a health watch, with a verdict as text, JSON or JUnit.
 The systemd unit template tervik@.service runs an unattended burn-in with
 the settings of /etc/tervik/INSTANCE.conf.
CONTROL

deb="$out/tervik_${version}_${arch}.deb"
dpkg-deb --root-owner-group -Zxz --build "$stage" "$deb" >/dev/null
echo "$deb"
