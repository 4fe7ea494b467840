#!/usr/bin/env bash
# The main window of an on-demand profile, used as a person would under Xvfb: the first
# sync's folders are listed in the open window; the item menu of a file that is only on
# the server offers "Offline available", which brings its content onto the disk, and then
# "Make online-only", which gives it back. The file's state is read from the sync folder
# itself (the placeholder layer's record of the item). Screenshots of each step go to
# PARVELFS_SCREENSHOTS. Exits 77 (skipped) without FUSE or the sync runtime.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
. "$here/lib.sh"
# The home exists before the session, which lives in it.
private_home
run_under_xvfb "$@"

program="$1"
profile_tool="$3"
root="$(cd "$here/../../.." && pwd)"
[ -e /dev/fuse ] || { echo "SKIP: no FUSE here"; exit 77; }

start_test_server "$root" "$work"
post sync/config '{"filecollections": true}'
user="tove"
password="offline-run-$RANDOM"
post account "{\"user\": \"$user\", \"password\": \"$password\"}"
home="/webdav/$user"
post seed "{\"nodes\": [{\"path\": \"$home/A/\"}, {\"path\": \"$home/Zeta/\"},
  {\"path\": \"$home/A/inside.txt\", \"content\": \"kept offline\\n\"}]}"
settings="$XDG_DATA_HOME/Parvel/Foldwise/settings.ini"
mkdir -p "$(dirname "$settings")"
"$profile_tool" "$settings" "http://127.0.0.1:$port" "$user" "$password" "$HOME/Parvel/" on-demand ||
  fail "cannot write the profile"

logfile() { ls "$XDG_DATA_HOME"/Parvel/Foldwise/log-*.ovlog 2>/dev/null | head -1; }
logged() { local f; f="$(logfile)"; [ -n "$f" ] && grep -qF -- "$1" "$f"; }
count_logged() {
  local f
  f="$(logfile)"
  [ -n "$f" ] || { echo 0; return; }
  grep -cF -- "$1" "$f" || true
}
more_logged() { [ "$(count_logged "$1")" -gt "$2" ]; }
window() { xdotool search --onlyvisible --name "$1" 2>/dev/null | tail -1; }
has_window() { [ -n "$(window "$1")" ]; }
shot() { sleep 0.5; screenshot "mainwindow-offline-$1"; }
mounted() { grep -q " $HOME/Parvel fuse" /proc/mounts; }
# The placeholder layer's record of an item: bit 4 of its state byte marks content that
# is not on the disk.
online_only() {
  python3 -c 'import os, sys; sys.exit(0 if os.getxattr(sys.argv[1], "user.parvel.cf")[1] & 4 else 1)' "$1"
}
on_disk() { ! online_only "$1"; }

"$program" -show >"$work/program.out" 2>&1 &
app=$!
if ! wait_for logged "Main window lists ''"; then
  if logged "Cannot create the sync runtime"; then
    echo "SKIP: the program has no sync runtime here"
    exit 77
  fi
  cat "$work/program.out" >&2
  fail "the main window did not list the root"
fi
wait_for has_window '^Main Window$' || fail "no main window"
wait_for mounted || fail "the sync folder is not mounted"
inside="$HOME/Parvel/A/inside.txt"
wait_for test -e "$inside" || { tail -n 80 "$(logfile)" >&2; fail "the first sync did not bring A"; }
# The first sync makes the server's folders as placeholders: the open window lists them.
wait_for logged "Main window lists '': 2 rows, 'A' selected" ||
  { grep "Main window lists" "$(logfile)" >&2; fail "the open window was not listed again after the first sync"; }
online_only "$inside" || fail "inside.txt holds its content before anyone asked for it"
win="$(window '^Main Window$')"
shot 1-root

# Rows start below the title bar (50), the top panel (42) and the column header (30),
# 32 pixels each: A is the first row; in A, ".." and then inside.txt.
xdotool mousemove --window "$win" 200 138 click --repeat 2 --delay 80 1
wait_for logged "Main window lists 'A/': 2 rows, '..' selected" || fail "a double click did not enter A"
shot 2-folder-a

# $1: the last entry the menu of inside.txt must end with; $2: the screenshot's name.
menus=0
item_menu() {
  xdotool mousemove --window "$win" 200 170 click 3
  wait_for more_logged "Item menu for 'A/inside.txt'" "$menus" || fail "a right click showed no menu"
  menus=$((menus + 1))
  local line
  line="$(grep -F "Item menu for 'A/inside.txt'" "$(logfile)" | tail -1)"
  case "$line" in *", $1") ;; *) fail "the menu of inside.txt does not end with $1: $line" ;; esac
  shot "$2"
}

# Only on the server: the menu offers to keep it offline (Open, Show in, Share, Offline
# available); choosing it brings the content onto the disk.
item_menu "-, Offline available" 3-menu-online-only
xdotool key --delay 80 Down Down Down Down Return
wait_for on_disk "$inside" || fail "Offline available did not bring inside.txt onto the disk"
shot 4-offline
# Now on the disk: the menu offers to give the content back (Open, Show in, Share, Link
# copy, Make online-only).
item_menu "-, Make online-only" 5-menu-offline
xdotool key --delay 80 Down Down Down Down Down Return
wait_for online_only "$inside" || fail "Make online-only did not give the content of inside.txt back"
shot 6-online-only
item_menu "-, Offline available" 7-menu-online-only-again
xdotool key Escape
# The content is still the server's.
[ "$(cat "$inside")" = "kept offline" ] || fail "inside.txt reads '$(cat "$inside")'"
noise="$(noise_in "$work/program.out" "$(logfile)")" || fail "the program wrote lines a person should not see: $noise"
echo "offline switch: ok"
