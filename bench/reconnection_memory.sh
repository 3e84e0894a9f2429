#!/usr/bin/env bash
# The real program's resident memory over reconnections to a network camera. `movarix --source`
# watches a scripted scene served live over HTTP (build/tests/scene-stream) with recording on,
# on a virtual X server of its own; the server is stopped for DOWN seconds and started again,
# COUNT times. After each reconnection, once pictures have flowed for UP seconds, one line gives
# the program's resident memory (VmRSS), its threads, and the rows and picture rows recorded
# so far.
#
# usage: bench/reconnection_memory.sh BUILD_DIR [COUNT] [DOWN] [UP] [SCENE] [-- OPTION...]
#   COUNT defaults to 50, DOWN to 2, UP to 3, SCENE to cat; options after -- go to the program
#   in place of the default --record --detector steady --max-recording-mb 20. Every new
#   connection starts the scene from its first frame. Needs Xvfb, ss and sqlite3.
set -uo pipefail
build=$(cd "${1:?build folder}" && pwd)
count=${2:-50}
down=${3:-2}
up=${4:-3}
scene=${5:-cat}
shift $(($# < 5 ? $# : 5))
[ "${1:-}" = -- ] && shift
options=("$@")
[ ${#options[@]} -gt 0 ] || options=(--record --detector steady --max-recording-mb 20)
for tool in Xvfb ss sqlite3; do
  command -v "$tool" >/dev/null || { echo "$tool missing (scripts/setup.sh installs it)"; exit 77; }
done
unset QT_QPA_PLATFORM
work=$(mktemp -d)
pids=()
server=
cleanup() {
  for p in "${pids[@]}" $server; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# shellcheck source=tests/support/virtual_display.sh
. "$(dirname "$0")/../tests/support/virtual_display.sh"
start_virtual_display || exit 1

port=
serve() {
  "$build/tests/scene-stream" --scene "$scene" --fps 10 ${port:+--port "$port"} \
    >"$work/stream.out" 2>&1 &
  server=$!
  # A guard against a hang only: the loop ends as soon as the stream names its port.
  for _ in $(seq 100); do grep -q '^port ' "$work/stream.out" && break; sleep 0.1; done
  port=$(awk '/^port /{print $2}' "$work/stream.out")
  [ -n "$port" ] || { echo "the scene stream did not start"; exit 1; }
}
serve

mkdir "$work/program"
cp "$build/movarix" "$build/movarix-help.html" "$work/program/"
"$work/program/movarix" --source "http://127.0.0.1:$port/stream" --notify off "${options[@]}" \
  >"$work/program.log" 2>&1 &
program=$!
pids+=("$program")
db="$work/program/录像/录像.edb"
connected() { ss -tn state established "( sport = :$port )" | grep -q 127.0.0.1; }
# Guards against a hang only: each loop ends as soon as the program is connected.
waitConnected() {
  for _ in $(seq 300); do connected && return 0; sleep 0.1; done
  return 1
}
report() {
  local rss threads rows
  rss=$(awk '/^VmRSS/{print $2}' "/proc/$program/status")
  threads=$(ls "/proc/$program/task" | wc -l)
  rows=$(sqlite3 -separator ' pictures ' "$db" 'SELECT count(*), count(f3) FROM records' \
    2>/dev/null || echo 0)
  echo "reconnection $1: rss_kb $rss threads $threads rows $rows"
}
waitConnected || { echo "the program did not connect"; cat "$work/program.log"; exit 1; }
sleep "$up"
report 0
for i in $(seq "$count"); do
  kill "$server"
  wait "$server" 2>/dev/null
  sleep "$down"
  serve
  waitConnected || { echo "the program did not connect again"; exit 1; }
  sleep "$up"
  report "$i"
done
