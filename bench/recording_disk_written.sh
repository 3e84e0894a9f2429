#!/usr/bin/env bash
# Bytes the real program writes to disk while it records, against the bytes the recording keeps.
# `movarix --source` watches a scripted scene served live over HTTP (build/tests/scene-stream)
# with recording on, on a virtual X server of its own, for SECONDS under strace; every write
# call to the database, its WAL and its -shm file is summed (the checkpoint thread's and the
# fold at exit included) and set against the size of the file the program leaves behind, which
# it made at start.
#
# usage: bench/recording_disk_written.sh BUILD_DIR [SECONDS] [SCENE] [FPS] [-- PROGRAM OPTION...]
#   SECONDS defaults to 40, SCENE to enter-stand-leave, FPS to 10; options after -- go to the
#   program (--max-recording-mb 1, say). Needs Xvfb, xdotool, strace, sqlite3 and
#   build/tests/x11-close. KEEP=1 keeps the
#   scratch folder with the trace.
set -euo pipefail
build=$(cd "${1:?build folder}" && pwd)
seconds=${2:-40}
scene=${3:-enter-stand-leave}
fps=${4:-10}
shift $(($# < 4 ? $# : 4))
[ "${1:-}" = -- ] && shift
for tool in Xvfb xdotool strace sqlite3; do
  command -v "$tool" >/dev/null || { echo "$tool missing (scripts/setup.sh installs it)"; exit 77; }
done
unset QT_QPA_PLATFORM
work=$(mktemp -d)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  [ -n "${KEEP:-}" ] && echo "kept $work" || rm -rf "$work"
}
trap cleanup EXIT

# shellcheck source=tests/support/virtual_display.sh
. "$(dirname "$0")/../tests/support/virtual_display.sh"
start_virtual_display || exit 1

"$build/tests/scene-stream" --scene "$scene" --fps "$fps" >"$work/stream.out" &
pids+=($!)
# A guard against a hang only: the loop ends as soon as the stream names its port.
for _ in $(seq 300); do grep -q '^port ' "$work/stream.out" && break; sleep 0.1; done
port=$(awk '/^port /{print $2}' "$work/stream.out")
[ -n "$port" ] || { echo "the scene stream did not start"; exit 1; }

mkdir "$work/program"
cp "$build/movarix" "$build/movarix-help.html" "$work/program/"
strace -ff -qq -y -e trace=write,pwrite64,writev,pwritev,pwritev2 -e signal=none \
  -o "$work/trace" "$work/program/movarix" --source "http://127.0.0.1:$port/stream" --record \
  --notify off "$@" >"$work/program.log" 2>&1 &
program=$!
pids+=("$program")
win=
for _ in $(seq 300); do
  win=$(xdotool search --limit 1 --name '^MovarixV1\.1$' 2>/dev/null | head -1) || true
  [ -n "$win" ] && break
  sleep 0.1
done
[ -n "$win" ] || { echo "no window titled MovarixV1.1"; cat "$work/program.log"; exit 1; }
sleep "$seconds"
# Closed as its close box would close it, the program closes the database, which folds the WAL
# into the file.
"$build/tests/x11-close" "$win"
wait "$program" 2>/dev/null || true

db="$work/program/录像/录像.edb"
[ -f "$db" ] || { echo "no recording was made"; cat "$work/program.log"; exit 1; }
[ ! -e "$db-wal" ] || echo "the WAL is still there: the program did not close the database"
kept=$(stat -c %s "$db")
rows=$(sqlite3 "$db" 'SELECT count(*), count(f3), coalesce(sum(length(f3)), 0) FROM records')
# One trace a thread (-ff), so that no call is split across lines; strace -y names each
# descriptor's file: pwrite64(12</path/录像.edb-wal>, ..., 512, 4128) = 512
awk -v kept="$kept" -v rows="$rows" '
  /\.edb(-wal|-shm)?>/ && / = [0-9]+$/ {
    file = $0; sub(/^[^<]*</, "", file); sub(/>.*/, "", file); sub(/.*\.edb/, ".edb", file)
    n = $NF; bytes[file] += n; calls[file]++; total += n
  }
  END {
    split(rows, r, "|")
    printf "rows %d, picture rows %d, picture bytes %d, file kept %d bytes\n", r[1], r[2], r[3], kept
    for (f in bytes) printf "  %-9s %10d bytes in %6d calls\n", f, bytes[f], calls[f]
    printf "written %d bytes, %.2fx the file kept\n", total, total / kept
  }' "$work"/trace.*
