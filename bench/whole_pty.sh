#!/bin/sh
# First frame, key-to-screen latency and terminal output volume, measured by tervik_whole_bench
# in a pseudo-terminal (built beside the program). Usage: whole_pty.sh path/to/tervik
# A missed target is reported, not failed; only a run that cannot be made fails.
set -eu

driver="$(dirname "$1")/tervik_whole_bench"
if [ ! -x "$driver" ]; then
  echo "whole_pty.sh: $driver is missing; build it with -DTERVIK_BENCH=ON" >&2
  exit 1
fi
exec "$driver" "$1"
