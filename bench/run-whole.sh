#!/bin/sh
# Whole-program benchmarks in tmux; each script prints its own figures.
set -e
bin="$1"
for s in "$(dirname "$0")"/whole_*.sh; do
  [ -e "$s" ] || continue
  sh "$s" "$bin"
done
