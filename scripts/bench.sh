#!/usr/bin/env bash
# Runs every benchmark program of the build and prints one table. Each
# program prints its own rows: | benchmark | measure | value | baseline | ratio |
set -euo pipefail
build=${1:-build}
echo "| benchmark | measure | value | baseline | ratio |"
echo "|---|---|---|---|---|"
(cd page && npm run -s bench)
for bench in "$build"/host/bench/*_bench; do
  [ -x "$bench" ] || continue
  "$bench" --table
done
