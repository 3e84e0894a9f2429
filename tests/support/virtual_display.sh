# Sourced by the scripts that open windows. start_virtual_display starts a virtual X server on a
# display it picks itself (-displayfd: no display probed by lock files can be taken meanwhile)
# and, once the server has named it, sets $display and exports DISPLAY to it and a private
# XDG_RUNTIME_DIR. It uses the sourcing script's scratch folder $work and adds the server to its
# pids array; it returns 1 when the server does not start. Called again, it starts one more.
start_virtual_display() {
  local named
  named=$(mktemp "$work/display.XXXXXX")
  Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$named" >/dev/null 2>&1 &
  pids+=($!)
  # A guard against a hang only: the loop ends as soon as the server names its display.
  for _ in $(seq 300); do [ -s "$named" ] && break; sleep 0.1; done
  [ -s "$named" ] || { echo "the virtual X server did not start"; return 1; }
  display=:$(head -1 "$named")
  export DISPLAY=$display
  export XDG_RUNTIME_DIR=$work/xdg
  mkdir -p -m 700 "$XDG_RUNTIME_DIR"
}

# True when the window manager on $DISPLAY shows window $1 minimised.
window_hidden() { xprop -id "$1" _NET_WM_STATE 2>/dev/null | grep -q _NET_WM_STATE_HIDDEN; }

# Minimises window $1 on $DISPLAY, asking again while the window manager has not taken the
# window on yet; returns 1 when it is still not minimised after 30 asks (a guard against a
# hang only: it returns as soon as the window is hidden).
minimise_window() {
  local _
  for _ in $(seq 30); do
    xdotool windowminimize "$1" 2>/dev/null || true
    for _ in $(seq 10); do window_hidden "$1" && return 0; sleep 0.1; done
  done
  return 1
}
