# Sourced by the side-by-side scripts. start_peer starts the `motion` daemon (Debian package,
# run as a black box) on the camera stream $url at $width x $height and $fps, with any further
# lines of its configuration on standard input, in $work/motion; it sets motion_pid (empty when
# motion is not installed) and adds it to the pids array. ticks gives a process's CPU time in
# clock ticks (user + system; 0 for no process), per_minute a count of ticks as CPU seconds a
# minute over $seconds.
start_peer() {
  motion_pid=
  command -v motion >/dev/null || return 0
  mkdir "$work/motion"
  {
    cat <<CONF
daemon off
setup_mode off
log_level 4
target_dir $work/motion
netcam_url $url
width $width
height $height
framerate $fps
picture_output off
movie_output off
webcontrol_port 0
CONF
    cat
  } >"$work/motion/motion.conf"
  motion -n -c "$work/motion/motion.conf" >"$work/motion.log" 2>&1 &
  motion_pid=$!
  pids+=("$motion_pid")
}

ticks() { [ -n "$1" ] && awk '{print $14 + $15}' "/proc/$1/stat" || echo 0; }
hz=$(getconf CLK_TCK)
per_minute() { awk -v t="$1" -v hz="$hz" -v s="$seconds" 'BEGIN { printf "%.2f", t / hz * 60 / s }'; }
