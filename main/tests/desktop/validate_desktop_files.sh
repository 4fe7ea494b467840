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
            emblems/halden.orvane.parvel.Foldwise-kept emblems/halden.orvane.parvel.Foldwise-in-sync; do
  test -s "$share/icons/hicolor/scalable/$icon.svg" || { echo "missing icon $icon"; exit 1; }
done
# The installed program finds its own libraries (and Qt) without the build tree.
missing="$(ldd "$prefix/bin/parvelfs" | grep "not found" || true)"
[ -z "$missing" ] || { echo "the installed program misses libraries: $missing"; exit 1; }
echo "desktop files: ok"
