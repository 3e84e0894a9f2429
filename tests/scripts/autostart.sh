#!/usr/bin/env bash
# movarix --autostart on writes the login entry for the user (here a temporary config folder),
# starting the program with its settings file, without a display; off removes it.
set -uo pipefail
build=$(cd "${1:?build folder}" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
entry="$work/config/autostart/movarix.desktop"
run() {
  env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM XDG_CONFIG_HOME="$work/config" \
    XDG_RUNTIME_DIR="$work" timeout 20 "$build/movarix" "$@" >"$work/out" 2>"$work/err"
}
failed=0
run --autostart on --settings "$work/my settings.ini"
code=$?
echo "on: exit code $code: $(cat "$work/out")"
if [ "$code" -ne 0 ] || [ ! -f "$entry" ] || ! grep -q "$entry" "$work/out" ||
  ! grep -qx "Exec=\"\?$build/movarix\"\? --settings \"$work/my settings.ini\"" "$entry"; then
  cat "$work/err" "$entry"
  failed=1
fi
if command -v desktop-file-validate >/dev/null && ! desktop-file-validate "$entry"; then
  failed=1
fi
run --autostart off
code=$?
echo "off: exit code $code: $(cat "$work/out")"
if [ "$code" -ne 0 ] || [ -e "$entry" ] || ! grep -q removed "$work/out"; then
  cat "$work/err"
  failed=1
fi
run --autostart maybe
code=$?
echo "maybe: exit code $code: $(cat "$work/err")"
[ "$code" -eq 2 ] || failed=1
exit "$failed"
