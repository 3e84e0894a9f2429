#!/usr/bin/env bash
# The windows as a user meets them on a virtual X server, under the openbox window manager and
# without one: the monitor window is centred by its outer frame and asks for no Move; the
# player opens with the outer size 400 x 420, fills the screen from its 全屏 button and comes
# back to 400 x 420 with the layout for that size (its 全屏 button sits where that layout puts
# it, so a click there enters full screen again).
set -euo pipefail
build=$(cd "${1:?build folder}" && pwd)
for tool in Xvfb xdotool xwininfo xprop openbox; do
  command -v "$tool" >/dev/null || { echo "$tool missing (scripts/setup.sh installs it)"; exit 1; }
done
unset QT_QPA_PLATFORM
work=$(mktemp -d)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

screen_w=1280
screen_h=1024
for n in $(seq 141 190); do
  [ -e /tmp/.X11-unix/X$n ] || [ -e /tmp/.X$n-lock ] || { display=:$n; break; }
done
Xvfb "$display" -screen 0 ${screen_w}x${screen_h}x24 -nolisten tcp >/dev/null 2>&1 &
pids+=($!)
export DISPLAY=$display
for _ in $(seq 50); do xdpyinfo >/dev/null 2>&1 && break; sleep 0.1; done
export XDG_RUNTIME_DIR=$work/xdg
mkdir -p -m 700 "$XDG_RUNTIME_DIR"

find_window() {  # name pattern → window id
  for _ in $(seq 100); do
    id=$(xdotool search --name "$1" 2>/dev/null | head -1) || true
    [ -n "$id" ] && { echo "$id"; return 0; }
    sleep 0.1
  done
  return 1
}

# The outer rectangle "W H X Y": the client area plus the frame the window manager reports.
outer() {
  local x y w h l=0 r=0 t=0 b=0 ext
  x=$(xwininfo -id "$1" | awk '/Absolute upper-left X/ {print $4}')
  y=$(xwininfo -id "$1" | awk '/Absolute upper-left Y/ {print $4}')
  w=$(xwininfo -id "$1" | awk '/^ *Width:/ {print $2}')
  h=$(xwininfo -id "$1" | awk '/^ *Height:/ {print $2}')
  ext=$(xprop -id "$1" _NET_FRAME_EXTENTS 2>/dev/null | sed -n 's/.*= //p' | tr -d ',')
  [ -n "$ext" ] && read -r l r t b <<<"$ext"
  echo "$((w + l + r)) $((h + t + b)) $((x - l)) $((y - t))"
}

# Waits until the window's outer size is the expected one; prints the last one seen.
wait_outer_size() {  # window, "W H"
  local got
  for _ in $(seq 50); do
    got=$(outer "$1")
    [ "${got% * *}" = "$2" ] && { echo "$got"; return 0; }
    sleep 0.1
  done
  echo "$got"
  return 1
}

run_case() {  # label
  echo "-- $1"
  rm -rf "$work/demo"
  mkdir "$work/demo"
  cp "$build/movarix-demo" "$build/movarix-help.html" "$work/demo/"
  "$work/demo/movarix-demo" >"$work/demo.log" 2>&1 &
  local app=$!
  pids+=($app)
  local monitor player got w h x y
  monitor=$(find_window '^MovarixV1\.1$') || { echo "no monitor window"; cat "$work/demo.log"; return 1; }
  for _ in $(seq 100); do [ -f "$work/demo/录像/录像.edb" ] && break; sleep 0.1; done
  sleep 1
  read -r w h x y <<<"$(outer "$monitor")"
  echo "monitor window: outer ${w}x${h} at $x,$y"
  # Centred by the outer frame (within a pixel for odd differences).
  local dx=$((2 * x + w - screen_w)) dy=$((2 * y + h - screen_h))
  if [ "${dx#-}" -gt 1 ] || [ "${dy#-}" -gt 1 ]; then
    echo "monitor window not centred by its frame"; return 1
  fi
  local hints functions
  hints=$(xprop -id "$monitor" _MOTIF_WM_HINTS | sed -n 's/.*= //p' | tr -d ',')
  read -r _ functions _ <<<"$hints"
  echo "monitor window _MOTIF_WM_HINTS: $hints"
  # Without the "all" bit, the functions listed are the ones offered: Move (4) must be absent.
  if [ $((functions & 1)) -eq 0 ] && [ $((functions & 4)) -ne 0 ]; then
    echo "the monitor window offers Move"; return 1
  fi

  # A short recording, then the player: the recording stops once a few rows are in, listed by
  # the rows tool as they come, so that a slow machine only records longer.
  xdotool mousemove --window "$monitor" 401 239 click 1
  local rows=0
  for _ in $(seq 300); do
    rows=$( ("$build/movarix-rows" "$work/demo/录像/录像.edb" 2>/dev/null || true) | tail -n +2 | wc -l)
    [ "$rows" -ge 5 ] && break
    sleep 0.1
  done
  [ "$rows" -ge 5 ] || { echo "only $rows rows recorded in 30 s"; cat "$work/demo.log"; return 1; }
  xdotool mousemove --window "$monitor" 401 239 click 1
  sleep 0.5
  xdotool mousemove --window "$monitor" 401 281 click 1
  player=$(find_window '按空格暂停') || { echo "no player window"; cat "$work/demo.log"; return 1; }
  got=$(wait_outer_size "$player" "400 420") || { echo "player opened at outer $got"; return 1; }
  read -r w h x y <<<"$got"
  echo "player: outer ${w}x${h} at $x,$y"
  local normal=$got

  # The 全屏 button of the layout for 400 x 420 outer: left 187, top 369, 42 x 21.
  xdotool mousemove --window "$player" $((187 + 21)) $((369 + 10)) click 1
  got=$(wait_outer_size "$player" "$screen_w $screen_h") || { echo "full screen gave $got"; return 1; }
  echo "full screen: outer $got"
  # Its place in the layout for the whole screen: left W x 0.469, top H - 21 - 30 (outer width
  # and height, client coordinates).
  xdotool mousemove --window "$player" $((screen_w * 469 / 1000 + 21)) \
    $((screen_h - 21 - 30 + 10)) click 1
  got=$(wait_outer_size "$player" "400 420") || { echo "back from full screen at outer $got"; return 1; }
  [ "$got" = "$normal" ] || { echo "back from full screen at $got, not $normal"; return 1; }
  echo "back: outer $got"
  # The layout is the one for 400 x 420 again: the button is where it was at the start.
  sleep 0.3
  xdotool mousemove --window "$player" $((187 + 21)) $((369 + 10)) click 1
  got=$(wait_outer_size "$player" "$screen_w $screen_h") || {
    echo "the 全屏 button is not where the layout for 400 x 420 puts it"; return 1; }
  echo "layout after coming back: 全屏 in its place"
  kill "$app"
  wait "$app" 2>/dev/null || true
}

run_case "without a window manager"
openbox >/dev/null 2>&1 &
pids+=($!)
sleep 1
run_case "under openbox"
echo ok
