#!/usr/bin/env bash
# The sync folder in the file managers, end to end: the real program signed in on a
# temporary profile (the project's test server on 127.0.0.1, on-demand files, the sync
# folder mounted in the home folder, where GIO shows the FUSE mounts of the user), under
# Xvfb with a private D-Bus session.
# 1. The side pane of the GTK 3 file chooser lists no device for the sync folder and no
#    eject button for it (one click would unmount the folder under the running
#    program), and GIO (`gio mount -l`) lists no mount for it. The picture of the file
#    chooser is kept as "side-pane.png" among the screenshots.
# 2. The file managers' extension, as the program wrote it and listening on the session
#    bus, shows an item anew with its new emblem when another program's open hydrates
#    it (inside the mount), when it is made online-only again, and when a new file's
#    upload (held up by the server for a few seconds) begins, as syncing, and ends, as
#    in sync; a file manager that starts during the upload shows the file as syncing
#    from the start. Nemo, open on the folder meanwhile, is pictured during the upload as
#    "file-manager-syncing.png" among the screenshots.
# 3. Dolphin's service menus ask the running program, as KIO does (X-KDE-ShowIfDBusCall:
#    the verb's method with the selected URLs), whether each verb applies: move only
#    outside the sync folder, share on its folders, offline on a file whose content is
#    away, link and online-only only on one whose content is here. The real Dolphin's
#    context menus of a file inside and of one outside are kept as
#    "dolphin-inside.png" and "dolphin-outside.png" among the screenshots.
# Exits 77 (skipped) where FUSE, GTK 3 or GIO cannot be used.
set -euo pipefail
. "$(dirname "$0")/lib.sh"
# The home exists before the session, which lives in it.
private_home
run_under_xvfb "$@"
mount_run "$@"
command -v gio >/dev/null || skip "no gio"
/usr/bin/python3 -c 'import gi; gi.require_version("Gtk", "3.0")' 2>/dev/null || skip "no GTK 3"
start_watchdog 300 "$work"

keyring_pid=""
chooser_pid=""
listener_pid=""
dolphin_pid=""
nemo_pid=""
# Before private_home's clean-up (the program, the mount, the server, the folder).
on_end() {
  stop_watchdog
  [ -n "${chooser_pid:-}" ] && kill "$chooser_pid" 2>/dev/null
  [ -n "${dolphin_pid:-}" ] && kill "$dolphin_pid" 2>/dev/null
  [ -n "${nemo_pid:-}" ] && kill "$nemo_pid" 2>/dev/null
  [ -n "${listener_pid:-}" ] && kill "$listener_pid" 2>/dev/null
  [ -n "${keyring_pid:-}" ] && kill "$keyring_pid" 2>/dev/null && wait "$keyring_pid" 2>/dev/null
  return 0
}

start_keyring "$work"
start_test_server "$root" "$work"
user="pane@parvel.test"
password="pw-$RANDOM$RANDOM"
# The server types its folders as file collections, as the groupware's file store does.
post sync/config '{"filecollections": true}' || fail "cannot configure the server"
post account "{\"user\": \"$user\", \"password\": \"$password\"}" || fail "cannot make the account"
post seed "{\"nodes\": [{\"path\": \"/webdav/$user/Docs/\"},
  {\"path\": \"/webdav/$user/Docs/notes.txt\", \"content\": \"notes\"}]}" || fail "cannot seed the server"
mkdir -p "$sync" "$data"
"$profile_tool" "$data/settings.ini" "http://127.0.0.1:$port" "$user" "$password" "$sync/" on-demand ||
  fail "cannot write the profile"

mounted() { grep -q " $sync fuse" /proc/mounts; }
synced() { [ -f "$sync/Docs/notes.txt" ]; }
"$program" >"$work/program.out" 2>&1 &
app=$!
wait_for mounted || fail "the sync folder was not mounted: $(log_of | tail -n 40)"
wait_for synced || fail "the first sync brought nothing: $(log_of | tail -n 40)"

# The file chooser, opened at the home folder.
rows="$work/side-pane.rows"
coproc CHOOSER { exec /usr/bin/python3 "$here/side_pane.py" "$HOME" 2>"$work/chooser.err"; }
chooser_pid=$CHOOSER_PID
: >"$rows"
while IFS= read -r line <&"${CHOOSER[0]}"; do
  [ "$line" = "shown" ] && break
  printf '%s\n' "$line" >>"$rows"
done
grep -q . "$rows" || fail "the file chooser showed no side pane: $(cat "$work/chooser.err")"
# The picture is the test's record of what a user sees.
PARVELFS_SCREENSHOTS="${PARVELFS_SCREENSHOTS:-$work}" screenshot side-pane
exec {CHOOSER[1]}>&-
wait "$chooser_pid" 2>/dev/null || true
chooser_pid=""
echo "side pane:"
sed 's/^/  /' "$rows"

# No device row of the sync folder, and no eject button for it.
awk -F '\t' -v uri="file://$sync" -v name="$(basename "$sync")" \
  '$2 == "eject" && ($3 == uri || $1 == name) { found = 1 } END { exit found ? 0 : 1 }' "$rows" &&
  fail "the side pane offers to eject the sync folder: $(cat "$rows")"
# GIO lists no mount for it, and none it could eject or unmount.
listed="$(gio mount -l -i 2>&1)"
if printf '%s\n' "$listed" | grep -qF -- "$sync"; then
  fail "GIO lists the sync folder as a mount: $listed"
fi
mounted || fail "the sync folder is not mounted any more"
echo "PASS: the side pane lists no device for the sync folder"

# 2. Emblems follow the item's state without a reload.
extension="$XDG_DATA_HOME/nautilus-python/extensions/parvel_foldwise.py"
[ -f "$extension" ] || fail "the program wrote no file manager extension"
coproc LISTENER { exec /usr/bin/python3 "$here/fm_listener.py" "$extension" 2>"$work/listener.err"; }
listener_pid=$LISTENER_PID
IFS= read -r -t 60 line <&"${LISTENER[0]}" && [ "$line" = "listening" ] ||
  fail "the extension does not listen: $(cat "$work/listener.err")"
# Waits for the extension to show `path` anew with the emblem `emblem`.
refreshed() {  # $1: path, $2: emblem
  local deadline=$((SECONDS + 60)) line
  while [ $SECONDS -lt $deadline ]; do
    IFS= read -r -t 5 line <&"${LISTENER[0]}" || continue
    echo "  $line"
    case "$line" in "refresh"$'\t'"$1"$'\t'*"$2"*) return 0 ;; esac
  done
  return 1
}
notes="$sync/Docs/notes.txt"
emblem="halden.orvane.parvel.Foldwise"
[ "$(cat "$notes")" = "notes" ] || fail "the placeholder did not read as the server's file"
refreshed "$notes" "$emblem-in-sync" ||
  fail "the hydrated file was not shown anew as in sync: $(log_of | tail -n 20)"
timeout 180 "$program" -placeholder "$notes" || fail "-placeholder did not end with 0"
refreshed "$notes" "$emblem-online-only" ||
  fail "the file made online-only was not shown anew: $(log_of | tail -n 20)"

# A new file whose upload the server holds up: syncing from its begin, in sync after its
# end. Nemo shows the folder meanwhile, with the emblems from the icon theme (where an
# install puts them).
report="$sync/Docs/report.txt"
post fault "{\"method\": \"PUT\", \"path\": \"/webdav/$user/Docs/report.txt\", \"delay\": 8}" ||
  fail "cannot hold up the upload"
if command -v nemo >/dev/null; then
  icons="$XDG_DATA_HOME/icons/hicolor/scalable/emblems"
  mkdir -p "$icons"
  cp "$root"/main/desktop/icons/*.svg "$icons/"
  nemo --no-desktop "$sync/Docs" >"$work/nemo.out" 2>&1 &
  nemo_pid=$!
  timeout 120 xdotool search --sync --onlyvisible --pid "$nemo_pid" >/dev/null ||
    fail "Nemo showed no window: $(tail -n 20 "$work/nemo.out")"
  sleep 3
fi
echo "report" >"$report"
refreshed "$report" "$emblem-syncing" ||
  fail "the file being uploaded was not shown as syncing: $(log_of | tail -n 20)"
if [ -n "$nemo_pid" ]; then
  sleep 1.5
  PARVELFS_SCREENSHOTS="${PARVELFS_SCREENSHOTS:-$work}" screenshot file-manager-syncing
fi
# A file manager that starts now: its extension asks the program what is under way.
late="$work/late-listener.out"
sleep 3 | /usr/bin/python3 "$here/fm_listener.py" "$extension" >"$late" 2>&1 || true
grep -qF "refresh"$'\t'"$report"$'\t'"$emblem-syncing" "$late" ||
  fail "a file manager started during the upload did not show it as syncing: $(cat "$late")"
refreshed "$report" "$emblem-in-sync" ||
  fail "the uploaded file was not shown anew as in sync: $(log_of | tail -n 20)"
if [ -n "$nemo_pid" ]; then
  kill "$nemo_pid" 2>/dev/null
  wait "$nemo_pid" 2>/dev/null || true
  nemo_pid=""
fi
exec {LISTENER[1]}>&-
wait "$listener_pid" 2>/dev/null || true
listener_pid=""
echo "PASS: the extension shows items anew as their state changes"

# 3. Dolphin shows each verb only where it applies.
menus="$XDG_DATA_HOME/kio/servicemenus"
[ -x "$menus/halden.orvane.parvel.Foldwise-move.desktop" ] ||
  fail "the program wrote no Dolphin service menus: $(ls -l "$menus" 2>&1)"
outside="$HOME/outside.txt"
echo "mine" >"$outside"
# What the program answers KIO for `method` and the items at the paths: true or false.
applies() {  # $1: method, $2...: paths
  local method="$1" urls
  shift
  urls="$(/usr/bin/python3 -c 'import pathlib, sys
print("[" + ", ".join(repr(pathlib.Path(p).as_uri()) for p in sys.argv[1:]) + "]")' "$@")"
  gdbus call --session -d halden.orvane.parvel.Foldwise -o /halden/orvane/parvel/Foldwise \
    -m "halden.orvane.parvel.Foldwise.Verbs.$method" "$urls" | tr -d '(),'
}
# notes.txt was just made online-only.
while read -r method expected paths; do
  # shellcheck disable=SC2086 # the paths of a case are words of their own
  got="$(applies "$method" $paths)"
  [ "$got" = "$expected" ] || fail "$method on $paths answered '$got', not $expected"
done <<CASES
MoveApplies true $outside
MoveApplies false $notes
MoveApplies false $outside $notes
ShareApplies true $sync/Docs
ShareApplies false $HOME
OfflineApplies true $notes
LinkApplies false $notes
OnlineApplies false $notes
OfflineApplies false $outside
CASES
echo "PASS: the program answers Dolphin's questions by the items' state"

# The real Dolphin's context menus (Menu key on the item selected by typing its name).
if command -v dolphin >/dev/null; then
  dolphin_menu() {  # $1: folder, $2: item name, $3: picture name
    dolphin --new-window "$1" >"$work/dolphin.out" 2>&1 &
    dolphin_pid=$!
    local window
    window="$(xdotool search --sync --onlyvisible --pid "$dolphin_pid" | tail -n 1)"
    xdotool windowactivate --sync "$window" 2>/dev/null || xdotool windowfocus --sync "$window"
    sleep 3
    xdotool type --delay 80 "$2"
    sleep 1
    xdotool key Menu
    sleep 3
    PARVELFS_SCREENSHOTS="${PARVELFS_SCREENSHOTS:-$work}" screenshot "$3"
    xdotool key Escape
    kill "$dolphin_pid" 2>/dev/null
    wait "$dolphin_pid" 2>/dev/null || true
    dolphin_pid=""
  }
  dolphin_menu "$sync/Docs" notes dolphin-inside
  dolphin_menu "$HOME" outside dolphin-outside
  echo "PASS: Dolphin's context menus pictured"
fi
