#!/usr/bin/env bash
# Minimised by a real window manager (openbox on a virtual X server), movarix-demo started with
# --record goes on watching: the object that crosses its picture every few seconds keeps raising
# alarms, and their rows carry the picture as the camera showed it, not an empty one.
set -uo pipefail
build=$(cd "${1:?build folder}" && pwd)
for tool in Xvfb xdotool xprop xdpyinfo openbox sqlite3; do
  command -v "$tool" >/dev/null || { echo "$tool missing (scripts/setup.sh installs it)"; exit 77; }
done
unset QT_QPA_PLATFORM
work=$(mktemp -d)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

for n in $(seq 191 240); do
  [ -e /tmp/.X11-unix/X$n ] || [ -e /tmp/.X$n-lock ] || { display=:$n; break; }
done
Xvfb "$display" -screen 0 1280x1024x24 -nolisten tcp >/dev/null 2>&1 &
pids+=($!)
export DISPLAY=$display
for _ in $(seq 300); do xdpyinfo >/dev/null 2>&1 && break; sleep 0.1; done
export XDG_RUNTIME_DIR=$work/xdg
mkdir -p -m 700 "$XDG_RUNTIME_DIR"
openbox >/dev/null 2>&1 &
pids+=($!)

mkdir "$work/demo"
cp "$build/movarix-demo" "$build/movarix-help.html" "$work/demo/"
"$work/demo/movarix-demo" --record --notify off >"$work/demo.log" 2>&1 &
pids+=($!)
db="$work/demo/录像/录像.edb"
# Limits below only guard against a hang: each loop ends as soon as what it waits for is there.
rows_with_pictures() {  # rows after record id $1 that carry a picture
  sqlite3 "$db" "SELECT count(*) FROM records WHERE id > $1 AND length(f3) > 0" \
    2>/dev/null || echo 0
}
last_id() { sqlite3 "$db" "SELECT coalesce(max(id), 0) FROM records" 2>/dev/null || echo 0; }

monitor=""
for _ in $(seq 600); do
  monitor=$(xdotool search --name '^MovarixV1\.1$' 2>/dev/null | head -1) && [ -n "$monitor" ] && break
  sleep 0.1
done
[ -n "$monitor" ] || { echo "no monitor window"; cat "$work/demo.log"; exit 1; }
for _ in $(seq 600); do [ "$(last_id)" -gt 0 ] && break; sleep 0.1; done
[ "$(last_id)" -gt 0 ] || { echo "recording did not start by itself"; cat "$work/demo.log"; exit 1; }

xdotool windowminimize "$monitor"
for _ in $(seq 300); do
  xprop -id "$monitor" _NET_WM_STATE 2>/dev/null | grep -q _NET_WM_STATE_HIDDEN && break
  sleep 0.1
done
xprop -id "$monitor" _NET_WM_STATE | grep -q _NET_WM_STATE_HIDDEN || {
  echo "the window manager did not minimise the window"
  exit 1
}
since=$(last_id)
echo "minimised after record $since"
# The object crosses every 6 s: two crossings' alarms within a minute and a half at most.
for _ in $(seq 900); do [ "$(rows_with_pictures "$since")" -ge 4 ] && break; sleep 0.1; done
got=$(rows_with_pictures "$since")
echo "rows with a picture while minimised: $got (of $(($(last_id) - since)) rows)"
still=$(xprop -id "$monitor" _NET_WM_STATE | grep -c _NET_WM_STATE_HIDDEN)
[ "$got" -ge 4 ] && [ "$still" -eq 1 ] || { cat "$work/demo.log"; exit 1; }
