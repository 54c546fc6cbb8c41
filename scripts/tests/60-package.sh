#!/usr/bin/env bash
# The Debian packages: built from this build, checked with the validators
# packagers use, installed into a throw-away root, and the installed programs
# run: the desktop app under Xvfb, the server by its systemd unit's command line.
set -euo pipefail
cd "$(dirname "$0")/../.."

work=$(mktemp -d /tmp/moonbrick-pkg-XXXXXX)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "60-package: $*" >&2; exit 1; }

MOONBRICK_PACKAGE_OUT="$work/out" scripts/package.sh
version=$(head -n1 VERSION)
video=$(echo "$work"/out/moonbrick-video_"$version"_*.deb)
server=$(echo "$work"/out/moonbrick-server_"$version"_*.deb)
[[ -f "$video" && -f "$server" ]] || fail "make package did not produce both packages"

echo "--- dependencies (computed from the binaries)"
for deb in "$video" "$server"; do
  depends=$(dpkg-deb -f "$deb" Depends)
  echo "$(dpkg-deb -f "$deb" Package): $depends"
  [[ "$depends" == *libc6* ]] || fail "$(basename "$deb") has no computed library dependencies"
done
[[ "$(dpkg-deb -f "$video" Depends)" == *libwebkit2gtk-4.1-0* ]] || fail "the desktop package does not depend on WebKitGTK"
# Every dependency can be satisfied from Debian's archive (or is installed).
apt-get install --simulate --no-install-recommends "$video" "$server" >"$work/apt.log" 2>&1 ||
  { cat "$work/apt.log"; fail "apt cannot satisfy the packages' dependencies"; }

echo "--- validators"
dpkg-deb -x "$video" "$work/video"
dpkg-deb -x "$server" "$work/server"
desktop-file-validate "$work/video/usr/share/applications/io.moonbrick.desktop.desktop"
out=$(appstreamcli validate --no-net --pedantic "$work/video/usr/share/metainfo/io.moonbrick.desktop.metainfo.xml" 2>&1) ||
  { echo "$out"; fail "appstreamcli validate failed"; }
[[ "$out" == *"Validation was successful."* && "$out" != *"W:"* && "$out" != *"I:"* ]] ||
  { echo "$out"; fail "appstreamcli reported findings"; }
grep -q "<release version=\"$version\" date=\"[0-9-]*\"" "$work/video/usr/share/metainfo/io.moonbrick.desktop.metainfo.xml" ||
  fail "the metainfo does not carry release $version"
if command -v systemd-analyze >/dev/null; then
  # Checked offline, with the command pointing at the extracted binary.
  mkdir -p "$work/unit"
  sed "s|/usr/bin/|$work/server/usr/bin/|" "$work/server/lib/systemd/system/moonbrick-server.service" \
    >"$work/unit/moonbrick-server.service"
  out=$(systemd-analyze verify --man=no "$work/unit/moonbrick-server.service" 2>&1) ||
    { echo "$out"; fail "systemd-analyze verify failed"; }
  [[ -z "$out" ]] || { echo "$out"; fail "systemd-analyze verify reported findings"; }
fi
# lintian: no errors; the warnings we accept are listed in packaging/lintian-accepted.
lintian --tag-display-limit 0 --fail-on error "$video" "$server" | tee "$work/lintian.log"
while read -r line; do
  tag=$(awk '{print $3}' <<<"$line")
  grep -qx "$tag" <(grep -vE '^\s*(#|$)' packaging/lintian-accepted | awk '{print $1}') ||
    fail "lintian warning not in packaging/lintian-accepted: $line"
done < <(grep '^W: ' "$work/lintian.log" || true)

echo "--- install into a throw-away root"
root="$work/root"
mkdir -p "$root/var/lib/dpkg/info" "$root/var/lib/dpkg/updates"
touch "$root/var/lib/dpkg/status" "$root/var/lib/dpkg/available"
# The root holds no libraries of its own; the installed programs run on this
# machine's, which apt just showed satisfy the dependencies.
dpkg --root="$root" --log=/dev/null --force-depends --force-script-chrootless -i "$video" "$server" \
  >"$work/dpkg.log" 2>&1 || { cat "$work/dpkg.log"; fail "dpkg could not install the packages"; }
[[ "$(dpkg --root="$root" -s moonbrick-video | sed -n 's/^Status: //p')" == "install ok installed" ]] ||
  fail "moonbrick-video is not installed in the throw-away root"
for f in usr/bin/moonbrick_desktop usr/bin/moonbrick_server lib/systemd/system/moonbrick-server.service \
  etc/default/moonbrick-server usr/share/icons/hicolor/scalable/apps/io.moonbrick.desktop.svg \
  usr/share/icons/hicolor/256x256/apps/io.moonbrick.desktop.png usr/share/man/man1/moonbrick_server.1.gz; do
  [[ -e "$root/$f" ]] || fail "/$f is not installed"
done
[[ "$("$root/usr/bin/moonbrick_server" --version)" == "moonbrick_server $version" ]] || fail "the server's --version is not $version"

echo "--- the installed desktop app under Xvfb"
Xvfb -displayfd 5 -screen 0 1280x1024x24 -nolisten tcp 5>"$work/display" 2>/dev/null &
pids+=($!)
for _ in $(seq 200); do [[ -s "$work/display" ]] && break; sleep 0.1; done
display=$(head -n1 "$work/display")
[[ -n "$display" ]] || fail "Xvfb did not start"
data="$work/data"
DISPLAY=":$display" XDG_DATA_HOME="$data" "$root/usr/bin/moonbrick_desktop" >"$work/desktop.out" 2>"$work/desktop.err" &
pids+=($!)
title='Moonbrick Video - Zaraderir Orozevu Ziravizerive'
for _ in $(seq 300); do
  DISPLAY=":$display" xwininfo -root -tree 2>/dev/null | grep -qF "\"$title\"" && break
  sleep 0.1
done
DISPLAY=":$display" xwininfo -root -tree | grep -qF "\"$title\"" || { cat "$work/desktop.err"; fail "no window"; }
for _ in $(seq 100); do [[ -s "$work/desktop.out" ]] && break; sleep 0.1; done
grep -qxF $'\U0001F680 [Moonbrick Desktop] Rurovadiz Desktop Engine initialized.' "$work/desktop.out" || fail "no banner"
[[ -d "$data/io.moonbrick.desktop" ]] || fail "the data directory was not created"
echo "window up, banner printed, $data/io.moonbrick.desktop created"

echo "--- the installed server by its unit's command line"
unit="$root/lib/systemd/system/moonbrick-server.service"
if [[ "$(ps -p 1 -o comm= 2>/dev/null)" == systemd ]]; then
  echo "(systemd runs on this machine, but the throw-away root is not booted; running the command line)"
fi
port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
# The unit's defaults, then the environment file, as systemd reads them; the
# state directory is a temporary one.
(
  set -a
  while IFS= read -r line; do eval "${line#Environment=}"; done < <(grep '^Environment=' "$unit")
  # shellcheck disable=SC1091
  . "$root/etc/default/moonbrick-server"
  MOONBRICK_LISTEN="127.0.0.1:$port"
  MOONBRICK_DATABASE="${MOONBRICK_DATABASE//\/var\/lib\/moonbrick-server/$work/state}"
  MOONBRICK_KEY_FILE="${MOONBRICK_KEY_FILE//\/var\/lib\/moonbrick-server/$work/state}"
  mkdir -p "$work/state"
  cmd=$(sed -n 's/^ExecStart=//p' "$unit")
  cmd=${cmd//\/usr\/bin\//$root/usr/bin/}
  eval "exec $(envsubst '${MOONBRICK_LISTEN} ${MOONBRICK_DATABASE}' <<<"$cmd")"
) >"$work/server.out" 2>&1 &
pids+=($!)
for _ in $(seq 100); do grep -q 'listening on' "$work/server.out" 2>/dev/null && break; sleep 0.1; done
health=$(curl -fsS "http://127.0.0.1:$port/api/health") || { cat "$work/server.out"; fail "/api/health did not answer"; }
echo "server: $health"
[[ -f "$work/state/moonbrick.db" ]] || fail "the server did not put its database in the state directory"
[[ "$(stat -c %a "$work/state/at-rest.key" 2>/dev/null)" == 600 ]] || fail "the at-rest key is not a 0600 file in the state directory"
# The operator's administrator command, with the unit's database and key file.
printf '%s\n' 'package test pass phrase' | ADMIN_EMAIL=ops@example.com MOONBRICK_KEY_FILE="$work/state/at-rest.key" \
  "$root/usr/bin/moonbrick_server" admin --database "sqlite:$work/state/moonbrick.db" >"$work/admin.out" 2>&1 ||
  { cat "$work/admin.out"; fail "moonbrick_server admin failed"; }
login=$(curl -sS -H 'Content-Type: application/json' -H "Host: 127.0.0.1:$port" \
  -d '{"email":"ops@example.com","password":"package test pass phrase"}' "http://127.0.0.1:$port/api/auth/login")
[[ "$login" == *'"token"'* ]] || fail "the administrator made by the admin command cannot sign in: $login"
echo "60-package: all checks passed"
