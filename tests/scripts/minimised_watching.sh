#!/usr/bin/env bash
# Minimised by a real window manager (openbox on a virtual X server), movarix-demo started with
# --record goes on watching: the object that crosses its picture every few seconds keeps raising
# alarms, their rows carry the picture as the camera showed it, not an empty one, and the program
# given with --on-alarm is started with its picture.
set -uo pipefail
build=$(cd "${1:?build folder}" && pwd)
for tool in Xvfb xdotool xprop openbox sqlite3; do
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

# shellcheck source=tests/support/virtual_display.sh
. "$(dirname "$0")/../support/virtual_display.sh"
start_virtual_display || exit 1
openbox >/dev/null 2>&1 &
pids+=($!)
# The window manager is up once it names itself on the root window.
for _ in $(seq 300); do
  xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' && break
  sleep 0.1
done

mkdir "$work/demo"
cp "$build/movarix-demo" "$build/movarix-help.html" "$work/demo/"
# The program started at each alarm notes the time it was given when its picture is there.
cat >"$work/on alarm.sh" <<'SCRIPT'
#!/bin/sh
[ -s "$2" ] && printf '%s\n' "$3" >>"$1"
SCRIPT
chmod +x "$work/on alarm.sh"
"$work/demo/movarix-demo" --record --notify off --on-alarm-gap-seconds 1 \
  --on-alarm "\"$work/on alarm.sh\" \"$work/alarm times\"" >"$work/demo.log" 2>&1 &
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

minimise_window "$monitor" || {
  echo "the window manager did not minimise the window"
  xprop -id "$monitor" WM_STATE _NET_WM_STATE
  xdotool search --name '^MovarixV1\.1$'
  exit 1
}
since=$(last_id)
started=$(cat "$work/alarm times" 2>/dev/null | wc -l)
echo "minimised after record $since and $started start(s) of the alarm program"
# The object crosses every 6 s: two crossings' alarms within a minute and a half at most.
for _ in $(seq 900); do [ "$(rows_with_pictures "$since")" -ge 4 ] && break; sleep 0.1; done
got=$(rows_with_pictures "$since")
echo "rows with a picture while minimised: $got (of $(($(last_id) - since)) rows)"
for _ in $(seq 300); do
  [ "$(cat "$work/alarm times" 2>/dev/null | wc -l)" -gt "$started" ] && break
  sleep 0.1
done
runs=$(($(cat "$work/alarm times" 2>/dev/null | wc -l) - started))
echo "starts of the alarm program while minimised: $runs"
still=$(xprop -id "$monitor" _NET_WM_STATE | grep -c _NET_WM_STATE_HIDDEN)
[ "$got" -ge 4 ] && [ "$runs" -ge 1 ] && [ "$still" -eq 1 ] || { cat "$work/demo.log"; exit 1; }
