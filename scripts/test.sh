#!/usr/bin/env bash
# Runs every test: the normal build's suite, the same suite built with AddressSanitizer and
# UndefinedBehaviorSanitizer (LeakSanitizer on), and the fuzz targets for a bounded time.
# With --fast first, the normal build's suite alone. Either way it ends with one closing line,
# "N passed, N failed, N skipped".
# Usage: scripts/test.sh [--fast] [BUILD [ASAN_BUILD [JOBS]]]
set -euo pipefail
fast=
if [ "${1:-}" = --fast ]; then
  fast=1
  shift
fi
build=${1:-build}
asan_build=${2:-build-asan}
jobs=${3:-$(nproc)}
export QT_QPA_PLATFORM=offscreen

log=$(mktemp)
trap 'rm -f "$log"' EXIT

# A failing run does not stop the script: the closing line counts over every run.
status=0
echo "== tests (normal build)"
(cd "$build" && ctest --output-on-failure -j "$jobs") | tee -a "$log" || status=1

if [ -z "$fast" ]; then
  echo "== tests (AddressSanitizer + UndefinedBehaviorSanitizer)"
  if [ ! -f "$asan_build/CMakeCache.txt" ]; then
    cmake -S . -B "$asan_build" -DCMAKE_BUILD_TYPE=Debug -DMOVARIX_SANITIZE=ON -DMOVARIX_BENCH=OFF
  fi
  cmake --build "$asan_build" -j "$jobs"
  (cd "$asan_build" && ctest --output-on-failure -j "$jobs") | tee -a "$log" || status=1

  if [ -x scripts/fuzz.sh ]; then
    echo "== fuzzing"
    ./scripts/fuzz.sh || status=1
  fi
fi

# One closing line over every run: "N passed, N failed, N skipped". CTest counts a skipped test
# among those that did not fail and lists it as "(Skipped)" under "did not run".
awk '/tests passed, [0-9]+ tests failed out of/ { failed += $4; total += $NF }
     /^[[:space:]]*[0-9]+ - .* \(Skipped\)$/ { skipped += 1 }
     END { printf "%d passed, %d failed, %d skipped\n", total - failed - skipped, failed, skipped }' "$log"
exit "$status"
