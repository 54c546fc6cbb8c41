#!/usr/bin/env bash
# Package sizes: installed size of each Debian package, the desktop
# executable's size, and how much of it is the compressed web UI (the rest is
# code). Builds the packages from the current build into a temporary folder.
set -euo pipefail
cd "$(dirname "$0")/.."
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
MOONBRICK_PACKAGE_OUT="$work" scripts/package.sh >/dev/null
for deb in "$work"/*.deb; do
  printf '%-18s package %6d KiB, installed %6d KiB\n' "$(dpkg-deb -f "$deb" Package)" \
    "$(( $(stat -c %s "$deb") / 1024 ))" "$(dpkg-deb -f "$deb" Installed-Size)"
done
dpkg-deb -x "$work"/moonbrick-video_*.deb "$work/video"
exe=$(stat -c %s "$work/video/usr/bin/moonbrick_desktop")
blob=$(find build -name moonbrick_asset_table.bin -print -quit)
assets=$(stat -c %s "$blob")
printf 'desktop executable (stripped) %d KiB: compressed web assets %d KiB (%.0f%%), code and data %d KiB\n' \
  $((exe / 1024)) $((assets / 1024)) "$(echo "100 * $assets / $exe" | bc -l)" $(((exe - assets) / 1024))
