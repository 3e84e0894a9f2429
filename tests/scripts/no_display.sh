#!/usr/bin/env bash
# Started with no display at all, each program says so in one line on standard error and ends
# with code 1, instead of Qt's abort (code 134).
set -uo pipefail
build=$(cd "${1:?build folder}" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failed=0
for program in movarix movarix-demo; do
  env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM XDG_RUNTIME_DIR="$work" \
    timeout 20 "$build/$program" >"$work/out" 2>"$work/err"
  code=$?
  lines=$(wc -l <"$work/err")
  echo "$program: exit code $code, $lines line(s) on standard error: $(head -1 "$work/err")"
  if [ "$code" -ne 1 ] || [ "$lines" -ne 1 ] || ! grep -q 'no display' "$work/err"; then
    cat "$work/err"
    failed=1
  fi
done
exit "$failed"
