#!/usr/bin/env bash
# CPU used by `movarix --source` watching a 320 x 240 MJPEG stream at 10 frames a second over
# HTTP, side by side with the `motion` daemon (Debian package, run as a black box) on the same
# stream, in one run: CPU seconds (user + system, from /proc/PID/stat) over the same minute.
# The virtual X server the program shows its window on is not counted.
# Beside them runs the yardstick of showing alone (bench/tools/display_yardstick: a window
# that shows a new 336 x 264 picture ten times a second and does nothing else), on an X server
# of its own: what the program spends on its window, which the daemon does not have.
#
# usage: [SIZE=WxH] [FPS=N] [SAMPLING=420|422|444] [SEGMENT=BYTES] [MINIMISED=1]
#          bench/cpu_vs_peer.sh BUILD_DIR [SECONDS] [ball|still|detail] [OTHER_BUILD_DIR...]
#   SIZE, FPS and SAMPLING set the stream (320x240, 10 and 420 unless given; a webcam's MJPEG
#   is 4:2:2 or 4:2:0); "detail" is a colour-bar picture sliding sideways, which compresses
#   about as a real room does (a few tens of KB a frame at 640 x 480). SEGMENT=1448 sends
#   each part in Ethernet-sized segments, as a camera on a network does (on 127.0.0.1 a part
#   otherwise arrives in a few large pieces). MINIMISED=1 minimises each program's window under
#   a window manager (openbox) before measuring: it goes on watching and paints nothing, and the
#   floor is then decoding and comparing alone.
#   SECONDS defaults to 60; the scene to a ball that never stops moving (every tick sees motion),
#   "still" is a still picture (a quiet room: nothing changes from tick to tick).
#   Other builds of the program (an earlier commit's, say) run beside it on the same stream,
#   each on an X server of its own: a before and after measured in one run.
# Beside the CPU, the minor page faults a minute of each program (memory taken fresh) and its
# busiest threads' CPU (the window's thread, the camera reader, Qt's X event reader); after it,
# the floor (decoding what the preview shows, ten compares a second, and showing) and each
# program's CPU over it.
# Needs gst-launch-1.0, python3, Xvfb; the peer is skipped when `motion` is not installed.
set -euo pipefail
build=$(cd "${1:?build folder}" && pwd)
seconds=${2:-60}
scene=${3:-ball}
size=${SIZE:-320x240}
fps=${FPS:-10}
sampling=${SAMPLING:-420}
segment=${SEGMENT:-0}
minimised=${MINIMISED:-0}
width=${size%x*}
height=${size#*x}
case $sampling in
  420) format=I420 ;;
  422) format=YUY2 ;;
  444) format=Y444 ;;
  *) echo "unknown sampling $sampling" >&2; exit 2 ;;
esac
others=("${@:4}")
here=$(cd "$(dirname "$0")/.." && pwd)
work=$(mktemp -d)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# 100 frames of a ball moving over a still background (or of a still picture, or of sliding
# colour bars), as single JPEG frames the server loops.
mkdir "$work/frames"
case $scene in
  ball) pattern="pattern=ball background-color=0xff506070" ;;
  still) pattern="pattern=smpte" ;;
  detail) pattern="pattern=smpte horizontal-speed=3" ;;
  *) echo "unknown scene $scene" >&2; exit 2 ;;
esac
# shellcheck disable=SC2086
gst-launch-1.0 -q videotestsrc $pattern num-buffers=100 ! \
  video/x-raw,width="$width",height="$height",format=$format,framerate="$fps"/1 ! jpegenc ! \
  multifilesink location="$work/frames/f%03d.jpg"

python3 "$here/tests/tools/mjpeg_server.py" "$work/frames" --fps "$fps" --segment "$segment" --detached \
  >"$work/server.out" </dev/null &
pids+=($!)
for _ in $(seq 50); do grep -q '^port ' "$work/server.out" 2>/dev/null && break; sleep 0.1; done
url="http://127.0.0.1:$(awk '/^port /{print $2}' "$work/server.out")/stream"

# An X server of its own for each program, named in $display.
# shellcheck source=tests/support/virtual_display.sh
. "$here/tests/support/virtual_display.sh"

# Each program from a copy of its folder, so that its recording store stays in the scratch
# folder. The first is the build measured, the others run beside it.
builds=("$build" "${others[@]}")
programs=()
displays=()
for i in "${!builds[@]}"; do
  dir=$(cd "${builds[$i]}" && pwd)
  mkdir "$work/movarix$i"
  cp "$dir/movarix" "$dir/movarix-help.html" "$work/movarix$i/"
  start_virtual_display
  displays+=("$display")
  if [ "$minimised" = 1 ]; then
    openbox >/dev/null 2>&1 &
    pids+=($!)
  fi
  DISPLAY=$display QT_QPA_PLATFORM=xcb "$work/movarix$i/movarix" --source "$url" \
    >"$work/movarix$i.log" 2>&1 &
  programs+=($!)
  pids+=($!)
done
# Each program's window minimised on its display once it is there (the limit only guards
# against a hang).
minimise() {
  local window=""
  for _ in $(seq 300); do
    window=$(DISPLAY=$1 xdotool search --name '^MovarixV1\.1$' 2>/dev/null | head -1 || true)
    [ -n "$window" ] && break
    sleep 0.1
  done
  DISPLAY=$1 minimise_window "$window" && return 0
  echo "the window on $1 was not minimised" >&2
  return 1
}
yardstick_pid=
if [ "$minimised" = 1 ]; then
  for d in "${displays[@]}"; do minimise "$d"; done
else
  start_virtual_display
  DISPLAY=$display QT_QPA_PLATFORM=xcb "$build/bench/display_yardstick" \
    >"$work/yardstick.log" 2>&1 &
  yardstick_pid=$!
  pids+=("$yardstick_pid")
fi

# shellcheck source=bench/peer.sh
. "$here/bench/peer.sh"
start_peer <<<"stream_port 0"

faults() { awk '{print $10}' "/proc/$1/stat"; }
sleep 5  # start-up, connection, first frames
# Each thread's time on a CPU in nanoseconds (schedstat), by thread id.
declare -A on_cpu0
thread_times() {
  for t in /proc/"$1"/task/*; do echo "${t##*/} $(awk '{print $1}' "$t/schedstat")"; done
}
m0=(); f0=()
for p in "${programs[@]}"; do
  m0+=("$(ticks "$p")"); f0+=("$(faults "$p")")
  while read -r tid ns; do on_cpu0[$tid]=$ns; done < <(thread_times "$p")
done
p0=$(ticks "$motion_pid"); y0=$(ticks "$yardstick_pid")
sleep "$seconds"
pieces="in four writes a part"
[ "$segment" -gt 0 ] && pieces="in $segment-byte segments"
echo "stream: $width x $height MJPEG ($sampling), $fps frames/s, $scene scene, $pieces, $url; measured over $seconds s"
spent=()
for i in "${!programs[@]}"; do
  p=${programs[$i]}
  cpu=$(per_minute $(($(ticks "$p") - m0[i])))
  spent+=("$cpu")
  fresh=$(( ($(faults "$p") - f0[i]) * 60 / seconds ))
  echo "movarix --source: $cpu CPU s/min, $fresh page faults/min (${builds[$i]})"
  # The busiest threads, in ms of CPU a second: the window's own thread is the process's first.
  split=$(thread_times "$p" | while read -r tid ns; do
    name=$(cat "/proc/$p/task/$tid/comm" 2>/dev/null || echo gone)
    [ "$tid" = "$p" ] && name=window
    [ "$name" = QXcbEventQueue ] && name="X events"
    [ "$name" = movarix ] && name=reader
    awk -v n="$name" -v a="${on_cpu0[$tid]:-0}" -v b="$ns" -v s="$seconds" \
      'BEGIN { printf "%.2f|%s\n", (b - a) / 1e6 / s, n }'
  done | sort -t'|' -k1,1 -rn | head -3 |
    awk -F'|' '{ printf "%s%s %s", (NR > 1 ? ", " : ""), $2, $1 }')
  echo "  threads, ms CPU a second: $split"
done
p1=$(ticks "$motion_pid"); y1=$(ticks "$yardstick_pid")
showing=$(per_minute $((y1 - y0)))
if [ "$minimised" = 1 ]; then
  echo "showing alone:    nothing is shown (minimised)"
else
  echo "showing alone:    $showing CPU s/min (display_yardstick)"
fi
# The floor: decoding what the preview shows and ten compares a second, on this stream's own
# pictures (bench/tools/preview_floor.cpp), and showing as the yardstick did.
floor_line=$("$build/bench/preview_floor" "$work/frames" "$fps")
floor=$(awk -v f="$(echo "$floor_line" | awk '{print $4}')" -v s="$showing" \
  'BEGIN { printf "%.2f", f + s }')
shown="showing"
[ "$minimised" = 1 ] && shown="nothing shown"
echo "floor:            $floor CPU s/min: $shown, and the $floor_line"
for i in "${!programs[@]}"; do
  echo "spent / floor:    $(awk -v a="${spent[$i]}" -v b="$floor" 'BEGIN { printf "%.2f", a / b }')" \
    "(${builds[$i]})"
done
if [ -n "$motion_pid" ]; then
  echo "motion:           $(per_minute $((p1 - p0))) CPU s/min"
else
  echo "motion:           not installed"
fi
