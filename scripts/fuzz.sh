#!/usr/bin/env bash
# Runs every fuzz target of a fuzz build for the given seconds, all at once,
# each with a corpus directory of its own under the build directory.
set -euo pipefail
build=$1
seconds=$2
pids=()
names=()
for fuzzer in "$build"/host/fuzz/*_fuzz; do
  [ -x "$fuzzer" ] || continue
  name=$(basename "$fuzzer")
  corpus="$build/corpus/$name"
  mkdir -p "$corpus"
  # The targets' own output (the sound commands write lines) is dropped;
  # libFuzzer keeps its own copy of standard error for itself and the
  # sanitizers' reports.
  "$fuzzer" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=4096 -print_final_stats=1 -close_fd_mask=3 \
    -artifact_prefix="$build/" "$corpus" >"$build/$name.log" 2>&1 &
  pids+=($!)
  names+=("$name")
done
failed=0
for i in "${!pids[@]}"; do
  if wait "${pids[$i]}"; then
    runs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$build/${names[$i]}.log" | grep -o '[0-9]*$' || true)
    echo "fuzz ${names[$i]}: ${runs:-?} inputs in ${seconds}s, no crash"
  else
    echo "fuzz ${names[$i]}: FAILED"
    tail -40 "$build/${names[$i]}.log"
    failed=1
  fi
done
exit $failed
