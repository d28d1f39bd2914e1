#!/bin/sh
# Runs one libFuzzer target for SECONDS on its seed corpus; new inputs and any crashing input
# go under OUT, never into the seeds in the source tree.
# Usage: run-fuzz.sh TARGET SECONDS SEEDS OUT
set -e
target=$1 seconds=$2 seeds=$3 out=$4
mkdir -p "$out/corpus"
# A single input running for 10 s is a hang, and a hang is a finding.
if "$target" -max_total_time="$seconds" -timeout=10 -print_final_stats=1 \
  -artifact_prefix="$out/" "$out/corpus" "$seeds" >"$out/log" 2>&1; then
  status=0
else
  status=$?
fi
execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$out/log")
echo "$(basename "$target"): ${execs:-?} runs in ${seconds} s, corpus $(ls "$out/corpus" | wc -l) files"
if [ "$status" != 0 ]; then
  tail -n 60 "$out/log"
  echo "$(basename "$target"): failed; the input is in $out/" >&2
fi
exit "$status"
