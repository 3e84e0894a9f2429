#!/usr/bin/env bash
# Starts the built programs as a user would, on a virtual X server: the demo from a copy of its
# folder shows its window, creates its recording store beside itself and ends with code 0 when
# its window is closed; the real program without a camera keeps waiting quietly.
set -euo pipefail
build=$(cd "${1:?build folder}" && pwd)
command -v Xvfb >/dev/null && command -v xdotool >/dev/null || { echo "Xvfb/xdotool missing"; exit 1; }
unset QT_QPA_PLATFORM
work=$(mktemp -d)
display_pid=
cleanup() {
  [ -n "${app_pid:-}" ] && kill "$app_pid" 2>/dev/null || true
  [ -n "$display_pid" ] && kill "$display_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# A free display number.
for n in $(seq 90 140); do
  [ -e /tmp/.X11-unix/X$n ] || [ -e /tmp/.X$n-lock ] || { display=:$n; break; }
done
Xvfb "$display" -screen 0 1280x1024x24 -nolisten tcp >/dev/null 2>&1 &
display_pid=$!
export DISPLAY=$display
for _ in $(seq 50); do xdpyinfo >/dev/null 2>&1 && break; sleep 0.1; done
export XDG_RUNTIME_DIR=$work/xdg; mkdir -p -m 700 "$XDG_RUNTIME_DIR"

wait_window() {  # pid → window id of its window titled MovarixV1.1
  for _ in $(seq 200); do
    id=$(xdotool search --sync --limit 1 --name '^MovarixV1\.1$' 2>/dev/null | head -1) || true
    [ -n "$id" ] && { echo "$id"; return 0; }
    sleep 0.1
  done
  return 1
}

echo "-- movarix-demo from a copy of its folder"
mkdir "$work/demo"
cp "$build/movarix-demo" "$build/movarix-help.html" "$work/demo/"
"$work/demo/movarix-demo" >"$work/demo.log" 2>&1 &
app_pid=$!
win=$(wait_window) || { echo "no window titled MovarixV1.1"; cat "$work/demo.log"; exit 1; }
for _ in $(seq 100); do [ -f "$work/demo/录像/录像.edb" ] && break; sleep 0.1; done
[ -f "$work/demo/录像/录像.edb" ] || { echo "no recording store beside the demo"; exit 1; }
sleep 2  # a few detection ticks
"$build/tests/x11-close" "$win"
code=0
for _ in $(seq 100); do kill -0 "$app_pid" 2>/dev/null || break; sleep 0.1; done
if kill -0 "$app_pid" 2>/dev/null; then echo "demo still running after its window closed"; exit 1; fi
wait "$app_pid" || code=$?
app_pid=
[ "$code" -eq 0 ] || { echo "demo ended with code $code"; cat "$work/demo.log"; exit 1; }
echo "demo: window shown, store created, exit code 0"

echo "-- movarix with no camera"
mkdir "$work/real"
cp "$build/movarix" "$build/movarix-help.html" "$work/real/"
"$work/real/movarix" >"$work/real.log" 2>&1 &
app_pid=$!
wait_window >/dev/null || { echo "movarix showed no window"; cat "$work/real.log"; exit 1; }
sleep 2
# CPU time used over 5 s of waiting for a camera, from /proc (utime + stime in clock ticks).
ticks() { awk '{print $14 + $15}' "/proc/$app_pid/stat"; }
t0=$(ticks); sleep 5; t1=$(ticks)
hz=$(getconf CLK_TCK)
percent=$(( (t1 - t0) * 100 / (hz * 5) ))
echo "movarix waiting for a camera: ${percent}% of one core"
kill "$app_pid"; wait "$app_pid" 2>/dev/null || true; app_pid=
[ "$percent" -le 5 ] || { echo "waiting uses more than 5% of a core"; exit 1; }
echo "ok"
