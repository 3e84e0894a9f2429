#!/usr/bin/env bash
# The real program pushing alarms to the tests' receivers (tests/tools/push_program_test.py).
set -uo pipefail
build=$(cd "${1:?build folder}" && pwd)
for tool in python3 convert identify openssl; do
  command -v "$tool" >/dev/null || { echo "$tool missing (scripts/setup.sh installs it)"; exit 77; }
done
/usr/bin/python3 -c 'import aiosmtpd' 2>/dev/null || { echo "python3-aiosmtpd missing"; exit 77; }
[ -x "$build/movarix" ] || { echo "no movarix in $build"; exit 1; }
unset QT_QPA_PLATFORM
exec python3 "$(dirname "$0")/../tools/push_program_test.py" "$build"
