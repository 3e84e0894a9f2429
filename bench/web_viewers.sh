#!/usr/bin/env bash
# What viewers of the page's live picture cost, side by side with the `motion` daemon's own
# stream (Debian package, run as a black box) on the same camera stream, in one run, and against
# the floor: a bare sender of the same pictures over loopback (bench/tools/loopback_sender).
# For 0, 1, 5 and 10 viewers (bench/tools/stream_readers, which read and discard), the CPU
# seconds a minute (user + system, /proc/PID/stat) of `movarix --headless --web`, of motion with
# its stream_port and of the sender; then what the viewers add to each, the ratios, and the delay
# from the program's reader having a picture to a viewer reading it (each part's stamp).
#
# usage: [SIZE=1280x720] [FPS=30] [SAMPLING=422] bench/web_viewers.sh BUILD_DIR [SECONDS]
#   SECONDS (30 unless given) is the measuring time of each step.
# Needs gst-launch-1.0 and python3; motion is skipped when it is not installed.
set -euo pipefail
build=$(cd "${1:?build folder}" && pwd)
seconds=${2:-30}
size=${SIZE:-1280x720}
fps=${FPS:-30}
sampling=${SAMPLING:-422}
width=${size%x*}
height=${size#*x}
case $sampling in
  420) format=I420 ;;
  422) format=YUY2 ;;
  444) format=Y444 ;;
  *) echo "unknown sampling $sampling" >&2; exit 2 ;;
esac
here=$(cd "$(dirname "$0")/.." && pwd)
work=$(mktemp -d)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# Sliding colour bars, which compress about as a real room does.
mkdir "$work/frames"
gst-launch-1.0 -q videotestsrc pattern=smpte horizontal-speed=3 num-buffers=100 ! \
  video/x-raw,width="$width",height="$height",format=$format,framerate="$fps"/1 ! \
  jpegenc quality=85 ! multifilesink location="$work/frames/f%03d.jpg"

# Waits for "port N" in a file and prints N.
port_of() {
  for _ in $(seq 100); do
    grep -q '^port ' "$1" 2>/dev/null && break
    sleep 0.1
  done
  awk '/^port /{print $2; exit}' "$1"
}
free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }

python3 "$here/tests/tools/mjpeg_server.py" "$work/frames" --fps "$fps" --detached \
  >"$work/server.out" </dev/null &
pids+=($!)
url="http://127.0.0.1:$(port_of "$work/server.out")/stream"

# The program from a copy of its folder, so that its settings and recording stay here.
mkdir "$work/movarix"
cp "$build/movarix" "$build/movarix-help.html" "$work/movarix/"
web_port=$(free_port)
XDG_RUNTIME_DIR=$work "$work/movarix/movarix" --headless --web "127.0.0.1:$web_port" \
  --source "$url" >"$work/movarix.log" 2>&1 &
movarix_pid=$!
pids+=("$movarix_pid")

"$build/bench/loopback_sender" "$work/frames" "$fps" >"$work/sender.out" &
sender_pid=$!
pids+=("$sender_pid")
sender_port=$(port_of "$work/sender.out")

motion_port=$(free_port)
# shellcheck source=bench/peer.sh
. "$here/bench/peer.sh"
start_peer <<CONF
stream_port $motion_port
stream_localhost on
stream_maxrate $fps
stream_quality 75
CONF

# The page is up once it answers.
for _ in $(seq 100); do
  python3 - "$web_port" <<'PY' 2>/dev/null && break
import sys, urllib.request
urllib.request.urlopen(f"http://127.0.0.1:{sys.argv[1]}/picture.jpg", timeout=1).read()
PY
  sleep 0.2
done
sleep 3  # connection, first pictures, motion's start-up

echo "stream: $width x $height MJPEG ($sampling) at $fps frames/s, $(du -b "$work/frames" | awk '{print $1}') bytes in 100 pictures; $seconds s a step"
printf '%-8s %10s %10s %10s  %s\n' viewers movarix motion floor "delay (movarix viewers)"
declare -A m s p
for n in 0 1 5 10; do
  readers=()
  if [ "$n" -gt 0 ]; then
    "$build/bench/stream_readers" "$web_port" /stream.mjpg "$n" $((seconds + 3)) \
      >"$work/readers_m$n.out" 2>&1 &
    readers+=($!)
    "$build/bench/stream_readers" "$sender_port" /stream "$n" $((seconds + 3)) \
      >"$work/readers_s$n.out" 2>&1 &
    readers+=($!)
    if [ -n "$motion_pid" ]; then
      "$build/bench/stream_readers" "$motion_port" / "$n" $((seconds + 3)) \
        >"$work/readers_p$n.out" 2>&1 &
      readers+=($!)
    fi
  fi
  sleep 2
  m0=$(ticks "$movarix_pid"); s0=$(ticks "$sender_pid"); p0=$(ticks "$motion_pid")
  sleep "$seconds"
  m[$n]=$(per_minute $(($(ticks "$movarix_pid") - m0)))
  s[$n]=$(per_minute $(($(ticks "$sender_pid") - s0)))
  p[$n]=$( [ -n "$motion_pid" ] && per_minute $(($(ticks "$motion_pid") - p0)) || echo "-")
  for r in "${readers[@]}"; do wait "$r" || true; done
  delay=$( [ "$n" -gt 0 ] && sed -n 's/.*stamped pictures, //p' "$work/readers_m$n.out" || true)
  printf '%-8s %10s %10s %10s  %s\n' "$n" "${m[$n]}" "${p[$n]}" "${s[$n]}" "$delay"
done
echo "(CPU s/min of each program; floor = the bare sender of the same pictures)"
echo
echo "what the viewers add, CPU s/min:"
for n in 1 5 10; do
  added_m=$(awk -v a="${m[$n]}" -v b="${m[0]}" 'BEGIN { printf "%.2f", a - b }')
  added_s=$(awk -v a="${s[$n]}" -v b="${s[0]}" 'BEGIN { printf "%.2f", a - b }')
  line="$n viewers: movarix +$added_m, floor +$added_s"
  if [ -n "$motion_pid" ]; then
    added_p=$(awk -v a="${p[$n]}" -v b="${p[0]}" 'BEGIN { printf "%.2f", a - b }')
    line+=", motion +$added_p, movarix / motion $(awk -v a="$added_m" -v b="$added_p" 'BEGIN { printf "%.2f", (b > 0 ? a / b : 0) }')"
  fi
  if [ "$n" -gt 1 ]; then
    line+="; each viewer after the first: movarix $(awk -v a="${m[$n]}" -v b="${m[1]}" -v n="$n" 'BEGIN { printf "%.3f", (a - b) / (n - 1) }')"
    line+=", floor $(awk -v a="${s[$n]}" -v b="${s[1]}" -v n="$n" 'BEGIN { printf "%.3f", (a - b) / (n - 1) }')"
  fi
  echo "$line"
done
