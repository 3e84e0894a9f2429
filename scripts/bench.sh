#!/usr/bin/env bash
# Runs every benchmark program with repetitions and prints medians. The day-long soak runs
# last; MOVARIX_SOAK_TICKS shortens it.
set -euo pipefail
build=${1:-build}
export QT_QPA_PLATFORM=offscreen
for b in "$build"/bench/bench_*; do
  # Only the programs: CMake's bench_*_autogen folders match the pattern too.
  [ -f "$b" ] && [ -x "$b" ] || continue
  case "$b" in *bench_soak) continue ;; esac
  echo "== $(basename "$b")"
  "$b" --benchmark_repetitions=5 --benchmark_report_aggregates_only=true \
    --benchmark_display_aggregates_only=true
done
echo "== bench_soak"
"$build/bench/bench_soak"
