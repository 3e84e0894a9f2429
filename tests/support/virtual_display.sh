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
