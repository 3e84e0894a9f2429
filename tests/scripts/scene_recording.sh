#!/usr/bin/env bash
# The real program watching a scripted scene over HTTP at 30 frames a second, recording from
# the start with the steady detector: a person walks across a still, noisy room. Read back, the
# recording has alarm rows whose pictures all show the person (an alarm in the empty room would
# show none), taken along the crossing from near the left edge to far right of it.
set -uo pipefail
build=$(cd "${1:?build folder}" && pwd)
for tool in Xvfb sqlite3 convert; do
  command -v "$tool" >/dev/null || { echo "$tool missing (scripts/setup.sh installs it)"; exit 77; }
done
[ -x "$build/tests/scene-stream" ] || { echo "no scene-stream in $build/tests"; exit 1; }
unset QT_QPA_PLATFORM
work=$(mktemp -d)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null
  [ -n "${KEEP:-}" ] && echo "kept $work" || rm -rf "$work"
}
trap cleanup EXIT

# shellcheck source=tests/support/virtual_display.sh
. "$(dirname "$0")/../support/virtual_display.sh"
start_virtual_display || exit 1

scene=walk-60
seconds=$("$build/tests/scene-stream" --list | awk -v s=$scene '$1 == s {print $2}')
"$build/tests/scene-stream" --scene $scene --fps 30 >"$work/stream.out" &
pids+=($!)
# Limits below only guard against a hang: each loop ends as soon as what it waits for is there.
for _ in $(seq 300); do grep -q '^port ' "$work/stream.out" && break; sleep 0.1; done
port=$(awk '/^port /{print $2}' "$work/stream.out")
[ -n "$port" ] || { echo "the scene stream did not start"; exit 1; }

mkdir "$work/program"
cp "$build/movarix" "$build/movarix-help.html" "$work/program/"
"$work/program/movarix" --source "http://127.0.0.1:$port/stream" --record --detector steady \
  --notify off >"$work/program.log" 2>&1 &
program=$!
pids+=("$program")
db="$work/program/录像/录像.edb"
recorded() { sqlite3 "$db" "SELECT coalesce(max(f4 + 0), 0) FROM records" 2>/dev/null || echo 0; }
# Recording starts with the first picture; the scene is over once the rows reach its length.
for _ in $(seq 1200); do
  awk -v r="$(recorded)" -v s="$seconds" 'BEGIN {exit !(r >= s)}' && break
  sleep 0.1
done
kill "$program"
wait "$program" 2>/dev/null
awk -v r="$(recorded)" -v s="$seconds" 'BEGIN {exit !(r >= s)}' || {
  echo "the recording did not reach ${seconds} s"
  cat "$work/program.log"
  exit 1
}

# Each alarm row's picture: how many dark points it has (the person: the room is never that
# dark) and the column they start at, left of the capture's black column and above its row.
mkdir "$work/alarms"
sqlite3 "$db" "SELECT writefile('$work/alarms/' || printf('%06d', id) || '.jpg', f3), f4
  FROM records WHERE length(f3) > 0 AND f4 IS NOT NULL" >"$work/alarm_times" || exit 1
ids=()
points=()
xs=()
for picture in "$work/alarms"/*.jpg; do
  [ -e "$picture" ] || break
  id=$((10#$(basename "$picture" .jpg)))
  dark=$(convert "$picture" -crop 336x264+0+0 +repage -channel G -separate +channel \
    -threshold 25% -negate -format '%[fx:round(w*h*mean)] %@' info: 2>/dev/null)
  ids+=("$id")
  points+=("${dark%% *}")
  xs+=("$(echo "${dark#* }" | sed -E 's/^[0-9]+x[0-9]+\+([0-9]+)\+.*/\1/')")
  echo "record $id: ${dark%% *} dark points, from x = ${xs[-1]}"
done
count=${#ids[@]}
# Rows come one a tick, so neighbouring records are neighbouring ticks. A picture without the
# person is an alarm in the empty room, unless the tick before showed the person at the right
# edge, leaving, or the tick after at the left edge, entering: a sliver of a column or two may be
# lost in the JPEG's smoothing.
shows() { [ "${points[$1]}" -ge 5 ]; }
empty=0
first_x=
last_x=
for i in "${!ids[@]}"; do
  if shows "$i"; then
    [ -n "$first_x" ] || first_x=${xs[$i]}
    last_x=${xs[$i]}
    continue
  fi
  before=$((i - 1))
  after=$((i + 1))
  if [ "$i" -gt 0 ] && [ "${ids[$before]}" -eq $((ids[i] - 1)) ] && shows "$before" &&
    [ "${xs[$before]}" -ge 300 ]; then
    continue
  fi
  if [ "$after" -lt "$count" ] && [ "${ids[$after]}" -eq $((ids[i] + 1)) ] && shows "$after" &&
    [ "${xs[$after]}" -le 5 ]; then
    continue
  fi
  empty=$((empty + 1))
done
echo "$count alarm rows, $empty without the person"
[ "$count" -ge 3 ] || { echo "too few alarms for a whole crossing"; exit 1; }
[ "$empty" -eq 0 ] || { echo "alarms in the empty room"; exit 1; }
[ "$((last_x - first_x))" -ge 150 ] || {
  echo "the alarms show the person from x = $first_x to $last_x only, not along the crossing"
  exit 1
}
