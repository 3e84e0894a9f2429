#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs each for a bounded time from its seed
# corpus. Any crash or sanitizer report fails the run. FUZZ_SECONDS sets the time per target.
set -euo pipefail
seconds=${FUZZ_SECONDS:-30}
build=${FUZZ_BUILD:-build-fuzz}
jobs=${JOBS:-$(nproc)}
if [ ! -f "$build/CMakeCache.txt" ]; then
  CC=clang CXX=clang++ cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DMOVARIX_FUZZ=ON -DMOVARIX_BENCH=OFF -DBUILD_TESTING=OFF
fi
cmake --build "$build" -j "$jobs"
export ASAN_OPTIONS=detect_leaks=1
export LSAN_OPTIONS=suppressions=$PWD/tests/lsan.supp:print_suppressions=0
export QT_QPA_PLATFORM=offscreen
for target in fuzz_load_bmp fuzz_bmp_to_jpeg fuzz_decode_jpeg fuzz_table_open fuzz_live_stream \
  fuzz_web_request fuzz_ini_text; do
  corpus=fuzz/corpus/${target#fuzz_}
  work=$(mktemp -d)
  cp -r "$corpus"/. "$work"/ 2>/dev/null || true
  echo "-- $target for ${seconds}s"
  status=0
  "$build/fuzz/$target" -max_total_time="$seconds" -max_len=400000 -timeout=20 -rss_limit_mb=4096 \
    -print_final_stats=1 "$work" >"$work.log" 2>&1 || status=$?
  grep -E "^(#[0-9]+ +DONE|stat::number_of_executed_units)" "$work.log" || true
  if [ "$status" -ne 0 ]; then
    tail -60 "$work.log"
  fi
  rm -f "$work.log"
  rm -rf "$work"
  if [ "$status" -ne 0 ]; then
    echo "$target failed (exit $status)"
    exit 1
  fi
done
echo "fuzzing: all targets ran clean"
