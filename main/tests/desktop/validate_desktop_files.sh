#!/usr/bin/env bash
# Installs the program into a scratch prefix with the build's install target, checks its
# desktop files with desktop-file-validate and appstreamcli, and that the installed
# program finds its libraries.
set -euo pipefail
source_dir="$1" cmake="$2" build_dir="$3"
prefix="$(mktemp -d)"
trap 'rm -rf "$prefix"' EXIT
"$cmake" --install "$build_dir" --prefix "$prefix" --component Unspecified >/dev/null
share="$prefix/share"
desktop-file-validate "$share/applications/halden.orvane.parvel.Foldwise.desktop"
appstreamcli validate --no-net --pedantic "$share/metainfo/halden.orvane.parvel.Foldwise.metainfo.xml" |
  grep -v "cid-maybe-not-rdns" || true
appstreamcli validate --no-net "$share/metainfo/halden.orvane.parvel.Foldwise.metainfo.xml" >/dev/null
for icon in apps/parvelfs emblems/halden.orvane.parvel.Foldwise-online-only \
            emblems/halden.orvane.parvel.Foldwise-kept emblems/halden.orvane.parvel.Foldwise-in-sync \
            emblems/halden.orvane.parvel.Foldwise-syncing; do
  test -s "$share/icons/hicolor/scalable/$icon.svg" || { echo "missing icon $icon"; exit 1; }
done
# Every installed icon lies in a folder the hicolor theme's index lists (an icon
# elsewhere is never found by name), and the panel's monochrome tray icons are there.
index=/usr/share/icons/hicolor/index.theme
if [ -f "$index" ]; then
  listed="$(sed -n 's/^Directories=//p' "$index" | tr ',' '\n')"
  while IFS= read -r folder; do
    grep -qxF "$folder" <<<"$listed" || { echo "icons in $folder, which hicolor does not list"; exit 1; }
  done < <(cd "$share/icons/hicolor" && find . -type f \( -name '*.png' -o -name '*.svg' \) -printf '%h\n' |
           sed 's|^\./||' | sort -u)
fi
symbolic="$(find "$share/icons/hicolor" -name 'parvelfs-*-symbolic.svg' | wc -l)"
[ "$symbolic" -gt 0 ] || { echo "no symbolic tray icons installed"; exit 1; }
# The installed program finds its own libraries (and Qt) without the build tree.
missing="$(ldd "$prefix/bin/parvelfs" | grep "not found" || true)"
[ -z "$missing" ] || { echo "the installed program misses libraries: $missing"; exit 1; }
echo "desktop files: ok"
