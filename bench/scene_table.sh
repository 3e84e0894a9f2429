#!/usr/bin/env bash
# What each detector makes of the scripted scenes, watched by the real program: for every
# scene (tests/support/scene_catalogue.cpp), detector and frame rate, `movarix --source` watches
# the scene served live over HTTP (build/tests/scene-stream) with recording on, on a virtual X
# server of its own, until the recording reaches the scene's length; the alarm rows' times are
# then judged against the scene: stretches of motion caught, the first one's delay, the longest
# stretch of motion without an alarm, the seconds of motion that hold an alarm, alarm episodes
# while nothing moved, and the quiet seconds that hold an alarm (an alarm that never ends
# begins no episode, yet fills them), in all and from 10 s on.
#
# usage: [DETECTORS="steady"] bench/scene_table.sh BUILD_DIR [FPS...] [-- SCENE...]
#   FPS defaults to 10 and 30; every scene of the catalogue unless named after --; both
#   detectors unless DETECTORS names them.
# Needs Xvfb and sqlite3. The times are from the recording's start, which comes with the
# program's first picture: within a tick or two of the stream's start.
set -euo pipefail
build=$(cd "${1:?build folder}" && pwd)
shift
rates=()
while [ $# -gt 0 ] && [ "$1" != -- ]; do rates+=("$1"); shift; done
[ ${#rates[@]} -gt 0 ] || rates=(10 30)
read -r -a detectors <<<"${DETECTORS:-classic steady}"
[ "${1:-}" = -- ] && shift
stream="$build/tests/scene-stream"
scenes=("$@")
[ ${#scenes[@]} -gt 0 ] || mapfile -t scenes < <("$stream" --list | awk '{print $1}')
work=$(mktemp -d)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
unset QT_QPA_PLATFORM
# shellcheck source=tests/support/virtual_display.sh
. "$(dirname "$0")/../tests/support/virtual_display.sh"
start_virtual_display

echo "| scene | fps | detector | motion caught | first alarm | longest gap in motion |" \
  "seconds of motion alarmed | episodes | false episodes | quiet seconds alarmed |" \
  "quiet seconds alarmed from 10 s | alarms |"
echo "|---|---|---|---|---|---|---|---|---|---|---|---|"
for scene in "${scenes[@]}"; do
  seconds=$("$stream" --list | awk -v s="$scene" '$1 == s {print $2}')
  for fps in "${rates[@]}"; do
    for detector in "${detectors[@]}"; do
      run=$work/run
      rm -rf "$run"
      mkdir -p "$run/program"
      cp "$build/movarix" "$build/movarix-help.html" "$run/program/"
      "$stream" --scene "$scene" --fps "$fps" >"$run/stream.out" &
      server=$!
      # The stream makes every frame before it listens: a long scene at 30 frames a second
      # takes a while on a loaded machine. A guard against a hang only.
      for _ in $(seq 3000); do grep -q '^port ' "$run/stream.out" && break; sleep 0.1; done
      port=$(awk '/^port /{print $2}' "$run/stream.out")
      if [ -z "$port" ]; then
        kill "$server" 2>/dev/null || true
        echo "| $scene | $fps | $detector | the scene stream did not start |"
        continue
      fi
      "$run/program/movarix" --source "http://127.0.0.1:$port/stream" --record \
        --detector "$detector" --notify off >"$run/program.log" 2>&1 &
      program=$!
      db="$run/program/录像/录像.edb"
      for _ in $(seq 3000); do
        reached=$(sqlite3 "$db" "SELECT coalesce(max(f4 + 0), 0) FROM records" 2>/dev/null ||
          echo 0)
        awk -v r="$reached" -v s="$seconds" 'BEGIN {exit !(r >= s)}' && break
        sleep 0.1
      done
      kill "$program" "$server"
      wait "$program" "$server" 2>/dev/null || true
      sqlite3 "$db" "SELECT f4 FROM records WHERE length(f3) > 0 AND f4 IS NOT NULL" \
        >"$run/alarms" 2>/dev/null || true
      echo "| $scene | $fps | $detector | $("$stream" --scene "$scene" --judge "$run/alarms") |"
    done
  done
done
