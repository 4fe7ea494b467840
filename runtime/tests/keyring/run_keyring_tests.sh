#!/usr/bin/env bash
# Runs the keyring tests: once in a private D-Bus session with GNOME Keyring unlocked
# by a throw-away password, once with no session bus at all. The keyring daemon ends
# with its session bus, when dbus-run-session returns. Nothing of the user's own
# session or keyring is touched: HOME and the XDG folders point into a temporary folder.
set -euo pipefail
program="$1"
scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT
mkdir -p "$scratch/home" "$scratch/runtime"
chmod 700 "$scratch/runtime"
export HOME="$scratch/home" XDG_DATA_HOME="$scratch/home/.local/share" \
  XDG_CONFIG_HOME="$scratch/home/.config" XDG_RUNTIME_DIR="$scratch/runtime"
unset DBUS_SESSION_BUS_ADDRESS GNOME_KEYRING_CONTROL

PARVEL_TEST_KEYRING=1 dbus-run-session -- bash -c '
  echo -n "throw-away test password" |
    gnome-keyring-daemon --unlock --components=secrets >/dev/null
  "$0" --gtest_filter="OVKeyringTest.*"
  status=$?
  exit $status' "$program" 2> >(grep -v "Failed to set fd limit" >&2)

"$program" --gtest_filter="OVNoKeyringTest.*"
