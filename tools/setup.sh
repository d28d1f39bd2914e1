#!/bin/sh
# Installs what Tervik needs on Debian. Quiet when all is there.
# Usage: setup.sh [tests] [package...]: the program's own packages (smartmontools: the drives'
# SMART counts in a full run, which works without it); with `tests` also what the tests and
# benchmarks use; further packages for one target (the fuzzer needs clang) come last.
# The browser that opens the HTML report in its test is wanted, not needed: a machine that cannot
# install it skips that part of the test.
set -e
pkgs="g++ cmake ninja-build make pkg-config libsixel-dev nlohmann-json3-dev libxml2-dev smartmontools"
wanted=""
if [ "$1" = tests ]; then
  shift
  pkgs="$pkgs libgtest-dev libgmock-dev libbenchmark-dev libvterm-dev tmux bsdutils procps groff-base libxml2-utils ansible-core"
  wanted="chromium python3"
fi
pkgs="$pkgs $*"
absent() {
  for p in "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || printf ' %s' "$p"
  done
}
missing=$(absent $pkgs)
wantedMissing=$(absent $wanted)
if [ -z "$missing" ] && [ -n "$wantedMissing" ] && { [ "$(id -u)" = 0 ] ||
  { command -v sudo >/dev/null 2>&1 && sudo -n true 2>/dev/null; }; }; then
  echo "Installing:$wantedMissing"
  sudo=""
  [ "$(id -u)" = 0 ] || sudo=sudo
  if ! { $sudo apt-get update -qq && $sudo env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq $wantedMissing; }; then
    echo "Could not install$wantedMissing: the report's browser test will be skipped" >&2
  fi
  exit 0
fi
[ -z "$missing" ] && exit 0
echo "Installing:$missing"
if [ "$(id -u)" = 0 ]; then
  apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq $missing
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq $wantedMissing ||
    echo "Could not install$wantedMissing: the report's browser test will be skipped" >&2
elif command -v sudo >/dev/null 2>&1 && sudo -n true 2>/dev/null; then
  sudo apt-get update -qq && sudo DEBIAN_FRONTEND=noninteractive apt-get install -y -qq $missing
  sudo DEBIAN_FRONTEND=noninteractive apt-get install -y -qq $wantedMissing ||
    echo "Could not install$wantedMissing: the report's browser test will be skipped" >&2
else
  echo "Missing packages. Please run:" >&2
  echo "  sudo apt-get install -y$missing" >&2
  exit 1
fi
