#!/bin/sh
# Whole-program benchmarks in tmux; each script prints its own figures. Every script runs; one
# that fails fails the whole once the others have run.
bin="$1"
failed=
for s in "$(dirname "$0")"/whole_*.sh; do
  [ -e "$s" ] || continue
  sh "$s" "$bin" || failed="$failed $(basename "$s")"
done
if [ -n "$failed" ]; then
  echo "Failed:$failed" >&2
  exit 1
fi
