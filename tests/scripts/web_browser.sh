#!/usr/bin/env bash
# The page in a real browser: Debian's chromium, headless, driven over WebDriver from Python's
# standard library (tests/browser/web_page_test.py), against the real program with --headless
# and --web watching an MJPEG camera. With SHOTS=FOLDER it leaves the page's screenshots there
# (the ones in docs/ are made so).
set -uo pipefail
build=$(cd "${1:?build folder}" && pwd)
for tool in python3 convert; do
  command -v "$tool" >/dev/null || { echo "$tool missing (scripts/setup.sh installs it)"; exit 77; }
done
[ -x "$build/movarix" ] || { echo "no movarix in $build"; exit 1; }
unset QT_QPA_PLATFORM
exec python3 "$(dirname "$0")/../browser/web_page_test.py" "$build" ${SHOTS:+--shots "$SHOTS"}
