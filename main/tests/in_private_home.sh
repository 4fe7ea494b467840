#!/usr/bin/env bash
# Runs a test program in a home of its own: HOME, the XDG folders and the runtime folder
# point into a fresh folder that is removed afterwards, so that what the program and Qt
# write there (its QML cache, Mesa's shader cache, settings) never reaches the user's.
set -u
home="$(mktemp -d)"
mkdir -p "$home/home" "$home/runtime"
chmod 700 "$home/runtime"
export HOME="$home/home" XDG_DATA_HOME="$home/home/.local/share"
export XDG_CONFIG_HOME="$home/home/.config" XDG_CACHE_HOME="$home/home/.cache"
export XDG_STATE_HOME="$home/home/.local/state" XDG_RUNTIME_DIR="$home/runtime"
status=0
"$@" || status=$?
rm -rf "$home"
exit "$status"
