#!/usr/bin/env bash
# Builds the Debian package from the build folder and meets it as a user would: the package
# holds the three programs, the menu entry (valid) and the icon; unpacked into a read-only
# folder and started by an unprivileged user on a virtual X server, movarix-demo records into
# that user's data folder ($XDG_DATA_HOME/movarix/录像/录像.edb), writes nothing beside itself,
# and movarix-rows with no argument lists the recorded rows. The package carries its licence in
# Debian's machine-readable copyright format and a changelog of its version, and lintian finds
# no error in it; exit code 77 when lintian is missing (after every other check has passed).
# As root the programs run as the user movarix-test (made here when missing and removed again);
# otherwise as the current user. Exit code 77 when the test cannot run unprivileged.
set -euo pipefail
build=$(cd "${1:?build folder}" && pwd)
for tool in cpack dpkg-deb dpkg-shlibdeps desktop-file-validate xvfb-run xauth xdotool; do
  command -v "$tool" >/dev/null || { echo "$tool missing (scripts/setup.sh installs it)"; exit 1; }
done
[ -x "$build/tests/x11-close" ] || { echo "$build/tests/x11-close is not built"; exit 1; }

work=$(mktemp -d)
chmod 755 "$work"
made_user=
cleanup() {
  chmod -R u+w "$work" 2>/dev/null || true
  rm -rf "$work"
  [ -n "$made_user" ] && userdel "$made_user" 2>/dev/null || true
}
trap cleanup EXIT

echo "-- package"
cpack --config "$build/CPackConfig.cmake" -B "$work/pkg" >"$work/cpack.log" 2>&1 ||
  { cat "$work/cpack.log"; echo "cpack failed"; exit 1; }
debs=("$work"/pkg/movarix_*.deb)
[ -f "${debs[0]}" ] || { cat "$work/cpack.log"; echo "no movarix_*.deb"; exit 1; }
deb=${debs[0]}
echo "$(basename "$deb"): $(stat -c %s "$deb") bytes"

contents=$(dpkg-deb -c "$deb" | awk '{print $NF}')
expected=(./usr/bin/movarix ./usr/bin/movarix-demo ./usr/bin/movarix-rows
  ./usr/share/applications/movarix.desktop ./usr/share/movarix/movarix-help.html
  ./usr/share/doc/movarix/copyright ./usr/share/doc/movarix/changelog.gz
  ./usr/share/doc/movarix/examples/movarix.ini)
for size in 16 32 48 64 128 256; do
  expected+=("./usr/share/icons/hicolor/${size}x${size}/apps/movarix.png")
done
# The person detector's net, once the set-up has fetched and converted it (the build copies it
# beside the programs).
[ -f "$build/person-nanodet.onnx" ] && expected+=(./usr/share/movarix/person-nanodet.onnx)
for path in "${expected[@]}"; do
  grep -qxF "$path" <<<"$contents" || { echo "the package lacks $path"; echo "$contents"; exit 1; }
done

depends=$(dpkg-deb -f "$deb" Depends)
echo "Depends: $depends"
# Found by dpkg-shlibdeps from the executables, and the plugins listed by hand.
for needed in libqt6widgets6 libqt6multimedia6 libqt6network6 libturbojpeg0 libsqlite3-0 \
  gstreamer1.0-plugins-base gstreamer1.0-plugins-good; do
  grep -qE "(^|, )$needed( |,|$)" <<<"$depends" || { echo "Depends lacks $needed"; exit 1; }
done

root=$work/root
dpkg-deb -x "$deb" "$root"
desktop-file-validate "$root/usr/share/applications/movarix.desktop"
grep -qx 'Exec=movarix' "$root/usr/share/applications/movarix.desktop"
grep -qx 'Icon=movarix' "$root/usr/share/applications/movarix.desktop"
for size in 16 32 48 64 128 256; do
  png="$root/usr/share/icons/hicolor/${size}x${size}/apps/movarix.png"
  file -b "$png" | grep -q "PNG image data, $size x $size" || { echo "$png: $(file -b "$png")"; exit 1; }
done

doc=$root/usr/share/doc/movarix
head -1 "$doc/copyright" |
  grep -qx 'Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' ||
  { head -3 "$doc/copyright"; echo "copyright is not in the machine-readable format"; exit 1; }
grep -qx 'License: GPL-3+' "$doc/copyright" || { echo "copyright names no GPL-3+ licence"; exit 1; }
grep -qF '/usr/share/common-licenses/GPL-3' "$doc/copyright" ||
  { echo "copyright does not point to /usr/share/common-licenses/GPL-3"; exit 1; }
gzip -dc "$doc/changelog.gz" >"$work/changelog"
logged=$(dpkg-parsechangelog -l "$work/changelog" -S Version)
[ "$logged" = "$(dpkg-deb -f "$deb" Version)" ] ||
  { echo "the changelog's latest version $logged is not the package's $(dpkg-deb -f "$deb" Version)"; exit 1; }

echo "-- installed movarix-demo as an unprivileged user, install folder read-only"
chmod -R a-w "$root"
touch "$work/stamp"
home=$work/home
mkdir -p "$home/run" "$work/bin"
cp "$build/tests/x11-close" "$work/bin/"
as_user=()
if [ "$(id -u)" -eq 0 ]; then
  command -v runuser >/dev/null || { echo "SKIP: root without runuser cannot run as a user"; exit 77; }
  user=movarix-test
  if ! id -u "$user" >/dev/null 2>&1; then
    command -v useradd >/dev/null || { echo "SKIP: root without useradd"; exit 77; }
    useradd --system --no-create-home --home-dir /nonexistent --shell /usr/sbin/nologin "$user"
    made_user=$user
  fi
  chown -R "$user:" "$home"
  as_user=(runuser -u "$user" --)
  # Xvfb started by the user makes its socket folder; root's /tmp may not have it yet.
  mkdir -p -m 1777 /tmp/.X11-unix
fi
chmod 700 "$home/run"

# The demo records for a few seconds: it shows its window, prepares its store, the record button
# is clicked, rows come in (listed by movarix-rows while the demo writes), the button is clicked
# again and the window is closed.
cat >"$work/drive.sh" <<'EOF'
#!/usr/bin/env bash
set -euo pipefail
bin=$1 tools=$2
db=$XDG_DATA_HOME/movarix/录像/录像.edb
"$bin/movarix-demo" >"$HOME/demo.log" 2>&1 &
app=$!
trap 'kill $app 2>/dev/null || true' EXIT
win=
for _ in $(seq 200); do
  win=$(xdotool search --limit 1 --name '^MovarixV1\.1$' 2>/dev/null | head -1) || true
  [ -n "$win" ] && break
  sleep 0.1
done
[ -n "$win" ] || { echo "no window titled MovarixV1.1"; cat "$HOME/demo.log"; exit 1; }
for _ in $(seq 100); do [ -f "$db" ] && break; sleep 0.1; done
[ -f "$db" ] || { echo "no recording store at $db"; ls -laR "$XDG_DATA_HOME"; exit 1; }
sleep 1.5  # detection starts 1.4 s after the window is created
# 录像_按钮: 62 x 34 at (370, 222) in the window.
xdotool mousemove --window "$win" 401 239 click 1
rows=0
for _ in $(seq 150); do
  rows=$( ("$bin/movarix-rows" 2>/dev/null || true) | tail -n +2 | wc -l)
  [ "$rows" -ge 10 ] && break
  sleep 0.1
done
[ "$rows" -ge 10 ] || { echo "only $rows rows recorded"; cat "$HOME/demo.log"; exit 1; }
xdotool mousemove --window "$win" 401 239 click 1
sleep 0.5
"$tools/x11-close" "$win"
for _ in $(seq 100); do kill -0 $app 2>/dev/null || break; sleep 0.1; done
code=0
wait $app || code=$?
trap - EXIT
[ "$code" -eq 0 ] || { echo "movarix-demo ended with code $code"; cat "$HOME/demo.log"; exit 1; }
EOF
chmod 755 "$work/drive.sh"

user_env=(env -i PATH=/usr/bin:/bin LANG=C.UTF-8 HOME="$home" XDG_RUNTIME_DIR="$home/run"
  XDG_DATA_HOME="$home/data" XDG_CONFIG_HOME="$home/config" BROWSER=true)
timeout 90 "${as_user[@]}" "${user_env[@]}" \
  xvfb-run -a -s "-screen 0 1280x1024x24 -nolisten tcp" "$work/drive.sh" "$root/usr/bin" "$work/bin"

db=$home/data/movarix/录像/录像.edb
[ -f "$db" ] || { echo "no database at $db"; exit 1; }
[ "$(stat -c %u "$db")" = "$(stat -c %u "$home")" ] || { echo "$db is not the user's"; exit 1; }
new=$(find "$root" -newer "$work/stamp")
[ -z "$new" ] || { echo "written into the install folder: $new"; exit 1; }

echo "-- movarix-rows without a database argument"
listing=$("${as_user[@]}" "${user_env[@]}" "$root/usr/bin/movarix-rows")
rows=$(tail -n +2 <<<"$listing" | wc -l)
echo "$rows rows"
[ "$rows" -ge 10 ] || { echo "$listing"; echo "fewer than 10 rows listed"; exit 1; }
# The first row of a run carries the picture: indicator 1 and a nonzero picture size.
awk -F'\t' 'NR == 2 && $1 == 1 && $2 == "1" && $5 > 0 { ok = 1 } END { exit !ok }' <<<"$listing" ||
  { echo "$listing" | head -3; echo "the first row is not a picture row"; exit 1; }
# The same file, named by its path, gives the same rows.
[ "$("$root/usr/bin/movarix-rows" "$db")" = "$listing" ] || { echo "the listings differ"; exit 1; }
help=$("${as_user[@]}" "${user_env[@]}" "$root/usr/bin/movarix-rows" --help)
grep -qF "$db" <<<"$help" || { echo "$help"; echo "--help does not name $db"; exit 1; }

echo "-- lintian"
command -v lintian >/dev/null || { echo "SKIP: lintian missing (scripts/setup.sh installs it)"; exit 77; }
lintian --fail-on error "$deb" || { echo "lintian reports errors"; exit 1; }
echo "ok"
