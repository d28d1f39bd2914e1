#!/bin/sh
# Installs what Tervik needs on Debian. Quiet when all is there.
# Usage: setup.sh [tests] [package...]: the program's own packages (smartmontools: the drives'
# SMART counts in a full run, which works without it); with `tests` also what the tests and
# benchmarks use; further packages for one target (the fuzzer needs clang) come last.
set -e
pkgs="g++ cmake ninja-build make pkg-config libsixel-dev nlohmann-json3-dev libxml2-dev smartmontools"
if [ "$1" = tests ]; then
  shift
  pkgs="$pkgs libgtest-dev libgmock-dev libbenchmark-dev libvterm-dev tmux bsdutils procps groff-base libxml2-utils"
fi
pkgs="$pkgs $*"
missing=""
for p in $pkgs; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing="$missing $p"
done
[ -z "$missing" ] && exit 0
echo "Installing:$missing"
if [ "$(id -u)" = 0 ]; then
  apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq $missing
elif command -v sudo >/dev/null 2>&1 && sudo -n true 2>/dev/null; then
  sudo apt-get update -qq && sudo DEBIAN_FRONTEND=noninteractive apt-get install -y -qq $missing
else
  echo "Missing packages. Please run:" >&2
  echo "  sudo apt-get install -y$missing" >&2
  exit 1
fi
