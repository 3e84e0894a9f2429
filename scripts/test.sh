#!/usr/bin/env bash
# Runs every test: the normal build's suite, the same suite built with AddressSanitizer and
# UndefinedBehaviorSanitizer (LeakSanitizer on), and the fuzz targets for a bounded time.
set -euo pipefail
build=${1:-build}
asan_build=${2:-build-asan}
jobs=${3:-$(nproc)}
export QT_QPA_PLATFORM=offscreen

echo "== tests (normal build)"
(cd "$build" && ctest --output-on-failure -j "$jobs")

echo "== tests (AddressSanitizer + UndefinedBehaviorSanitizer)"
if [ ! -f "$asan_build/CMakeCache.txt" ]; then
  cmake -S . -B "$asan_build" -DCMAKE_BUILD_TYPE=Debug -DMOVARIX_SANITIZE=ON -DMOVARIX_BENCH=OFF
fi
cmake --build "$asan_build" -j "$jobs"
(cd "$asan_build" && ctest --output-on-failure -j "$jobs")

if [ -x scripts/fuzz.sh ]; then
  echo "== fuzzing"
  ./scripts/fuzz.sh
fi
