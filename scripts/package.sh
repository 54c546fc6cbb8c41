#!/usr/bin/env bash
# Builds the Debian packages from the current build (build/bin):
#   moonbrick-video   the desktop app, its menu entry, icons, AppStream metadata
#   moonbrick-server  the backend as a sandboxed systemd service
# Output: build/package/*.deb. Dependencies come from the binaries
# (dpkg-shlibdeps), never from a hand-kept list.
set -euo pipefail
cd "$(dirname "$0")/.."

bin=${MOONBRICK_BUILD_DIR:-build}/bin
out=${MOONBRICK_PACKAGE_OUT:-build/package}
version=$(head -n1 VERSION)
[[ "$version" =~ ^[0-9]+(\.[0-9]+)*$ ]] || { echo "package: VERSION holds '$version', not a version" >&2; exit 1; }
for b in moonbrick_desktop moonbrick_server; do
  [[ -x "$bin/$b" ]] || { echo "package: $bin/$b is missing (make build first)" >&2; exit 1; }
done

# The release date is the day the version was set, so the same sources give
# the same packages; SOURCE_DATE_EPOCH overrides it.
if [[ -z "${SOURCE_DATE_EPOCH:-}" ]]; then
  SOURCE_DATE_EPOCH=$(git log -1 --format=%ct -- VERSION 2>/dev/null || true)
  [[ -n "$SOURCE_DATE_EPOCH" ]] || SOURCE_DATE_EPOCH=$(git log -1 --format=%ct 2>/dev/null || echo 0)
fi
export SOURCE_DATE_EPOCH
date_iso=$(date -u -d "@$SOURCE_DATE_EPOCH" +%Y-%m-%d)
date_rfc=$(LC_ALL=C date -u -d "@$SOURCE_DATE_EPOCH" -R)
maintainer=$(sed -n 's/^Maintainer: //p' packaging/debian/control)

rm -rf "$out"
mkdir -p "$out"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# A debian/ directory for the dpkg tools, which look for debian/control.
mkdir -p "$work/src/debian"
cp packaging/debian/control "$work/src/debian/control"
cat >"$work/src/debian/changelog" <<EOF
moonbrick-video ($version) unstable; urgency=medium

  * Release $version.

 -- $maintainer  $date_rfc
EOF

fill() { sed -e "s/@VERSION@/$version/g" -e "s/@DATE@/$date_iso/g" "$1"; }

install_binary() {  # source, destination: stripped like Debian's own packages
  install -D -m 0755 "$1" "$2"
  strip --strip-unneeded --remove-section=.comment --remove-section=.note "$2"
}

install_doc() {  # package root, package name
  local doc="$1/usr/share/doc/$2"
  install -D -m 0644 packaging/debian/copyright "$doc/copyright"
  gzip -9n -c "$work/src/debian/changelog" >"$doc/changelog.gz"
  chmod 0644 "$doc/changelog.gz"
}

install_man() {  # template, destination (without .gz)
  mkdir -p "$(dirname "$2")"
  fill "$1" | gzip -9n >"$2.gz"
  chmod 0644 "$2.gz"
}

# --- moonbrick-video
video="$work/src/debian/moonbrick-video"
install_binary "$bin/moonbrick_desktop" "$video/usr/bin/moonbrick_desktop"
install -D -m 0644 packaging/io.moonbrick.desktop.desktop "$video/usr/share/applications/io.moonbrick.desktop.desktop"
mkdir -p "$video/usr/share/metainfo"
fill packaging/io.moonbrick.desktop.metainfo.xml.in >"$video/usr/share/metainfo/io.moonbrick.desktop.metainfo.xml"
icons="$video/usr/share/icons/hicolor"
install -D -m 0644 packaging/icons/io.moonbrick.desktop.svg "$icons/scalable/apps/io.moonbrick.desktop.svg"
for size in 16 24 32 48 64 128 256 512; do
  mkdir -p "$icons/${size}x${size}/apps"
  rsvg-convert -w "$size" -h "$size" packaging/icons/io.moonbrick.desktop.svg \
    -o "$icons/${size}x${size}/apps/io.moonbrick.desktop.png"
done
install_man packaging/man/moonbrick_desktop.1.in "$video/usr/share/man/man1/moonbrick_desktop.1"
install_doc "$video" moonbrick-video

# --- moonbrick-server
server="$work/src/debian/moonbrick-server"
install_binary "$bin/moonbrick_server" "$server/usr/bin/moonbrick_server"
install -D -m 0644 packaging/moonbrick-server.service "$server/lib/systemd/system/moonbrick-server.service"
install -D -m 0600 packaging/moonbrick-server.default "$server/etc/default/moonbrick-server"
install_man packaging/man/moonbrick_server.1.in "$server/usr/share/man/man1/moonbrick_server.1"
install_doc "$server" moonbrick-server

# --- control files and the archives
for pkg in moonbrick-video moonbrick-server; do
  root="$work/src/debian/$pkg"
  find "$root" -type d -exec chmod 0755 {} +
  # The server's settings may hold the Google client secret: root reads them
  # (systemd, before it drops to the service's user), nobody else.
  mkdir -p "$root/DEBIAN"
  (
    cd "$work/src"
    binaries=()
    for b in "debian/$pkg"/usr/bin/*; do binaries+=("-e$b"); done
    dpkg-shlibdeps -T"debian/$pkg.substvars" "${binaries[@]}"
    dpkg-gencontrol -p"$pkg" -cdebian/control -ldebian/changelog -T"debian/$pkg.substvars" \
      -P"debian/$pkg" -f"$work/files" -Vmisc:Depends=
  )
  (cd "$root" && find . -path ./DEBIAN -prune -o -path ./etc -prune -o -type f -printf '%P\0' |
    LC_ALL=C sort -z | xargs -0 md5sum >DEBIAN/md5sums)
  if [[ -d "$root/etc" ]]; then
    (cd "$root" && find etc -type f -printf '/%p\n' | LC_ALL=C sort >DEBIAN/conffiles)
    # Configuration files are part of md5sums too.
    (cd "$root" && find etc -type f -printf '%p\0' | LC_ALL=C sort -z | xargs -0 md5sum >>DEBIAN/md5sums)
  fi
  chmod 0644 "$root"/DEBIAN/*
  arch=$(dpkg-architecture -qDEB_HOST_ARCH)
  dpkg-deb --root-owner-group -Zxz --build "$root" "$out/${pkg}_${version}_${arch}.deb" >/dev/null
  echo "package: $out/${pkg}_${version}_${arch}.deb ($(du -k "$out/${pkg}_${version}_${arch}.deb" | cut -f1) KiB)"
done
