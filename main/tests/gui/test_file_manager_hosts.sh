#!/usr/bin/env bash
# The file managers' extension inside the real Nemo, Caja and Nautilus, with the Python
# bindings of all three installed side by side (each file manager loads only its own),
# under Xvfb with a private D-Bus session. The extension and its settings lie in each
# host's folder as the program writes them; the sync folder holds an online-only and an
# in-sync placeholder. Each file manager, opened on the sync folder, must have made the
# extension's provider, which then subscribes to the program's item signal: the test
# finds that subscription among the bus's match rules, held by the file manager's own
# process. An extension bound to another host's binding is never made and never
# subscribes (nor shows an emblem or a verb). A picture of each window, with the
# emblems, and of Nemo's context menu of the in-sync file, goes to the screenshots; so
# does Nemo after the program's signal named the in-sync file as being uploaded
# ("file-manager-nemo-syncing.png": the syncing emblem, without a reload).
# Exits 77 (skipped) when a file manager or its binding is missing.
set -euo pipefail
. "$(dirname "$0")/lib.sh"
# The home exists before the session, which lives in it.
private_home
run_under_xvfb "$@"
here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/../../.." && pwd)"
skip() { echo "SKIP: $*"; exit 77; }
for fm in nautilus nemo caja; do command -v "$fm" >/dev/null || skip "no $fm"; done
for binding in "Nautilus 4.0" "Nemo 3.0" "Caja 2.0"; do
  set -- $binding
  /usr/bin/python3 -c "import gi; gi.require_version('$1', '$2'); from gi.repository import $1" \
    2>/dev/null || skip "no Python binding of $1"
done
start_watchdog 300 "$work"
fm_pid=""
# Before private_home's clean-up of the folder.
on_end() {
  stop_watchdog
  [ -n "${fm_pid:-}" ] && kill "$fm_pid" 2>/dev/null && wait "$fm_pid" 2>/dev/null
  return 0
}

# The sync folder: an online-only placeholder, an in-sync one, a folder.
sync="$HOME/Parvel"
mkdir -p "$sync/Docs"
printf 'content' >"$sync/synced.txt"
: >"$sync/online.txt"
/usr/bin/python3 - "$sync" <<'PY'
import os, sys
# The placeholder layer's record: version 3, state (1 placeholder, 2 in sync,
# 4 content away), pin, identity length, then the stamps and attribute bits.
for name, state in (("synced.txt", 1 | 2), ("online.txt", 1 | 4)):
    os.setxattr(os.path.join(sys.argv[1], name), "user.parvel.cf", bytes([3, state, 0, 0]) + bytes(28))
PY
# The extension in each host's folder, with its settings; the emblems in the icon theme.
app_id="halden.orvane.parvel.Foldwise"
for host in nautilus nemo caja; do
  folder="$XDG_DATA_HOME/$host-python/extensions"
  mkdir -p "$folder"
  cp "$root/main/desktop/parvel_foldwise_extension.py" "$folder/parvel_foldwise.py"
  cat >"$folder/parvel_foldwise.json" <<JSON
{"executable": "/bin/true", "syncRoot": "$sync", "icon": "folder",
 "titles": {"move": "Move To Parvel", "share": "Share With Parvel User", "link": "Link copy",
            "online": "Make online-only", "offline": "Offline available"},
 "emblems": {"onlineOnly": "$app_id-online-only", "kept": "$app_id-kept",
             "inSync": "$app_id-in-sync", "syncing": "$app_id-syncing"}}
JSON
done
emblems="$XDG_DATA_HOME/icons/hicolor/scalable/emblems"
mkdir -p "$emblems"
cp "$root"/main/desktop/icons/*.svg "$emblems/"

# The bus connections that subscribed to the program's item signal, as "name pid" lines.
subscribers() {
  gdbus call --session -d org.freedesktop.DBus -o /org/freedesktop/DBus \
    -m org.freedesktop.DBus.Debug.Stats.GetAllMatchRules |
    /usr/bin/python3 -c '
import re, subprocess, sys
text = sys.stdin.read()
for name, rules in re.findall(r"\x27(:[0-9.]+)\x27: \[([^\]]*)\]", text):
    if "halden.orvane.parvel.Foldwise.Items" not in rules:
        continue
    pid = subprocess.run(["gdbus", "call", "--session", "-d", "org.freedesktop.DBus", "-o",
                          "/org/freedesktop/DBus", "-m",
                          "org.freedesktop.DBus.GetConnectionUnixProcessID", name],
                         capture_output=True, text=True).stdout
    found = re.search(r"uint32 (\d+)", pid)
    if found:
        print(name, found.group(1))
'
}
subscribed_by() { subscribers | awk -v pid="$1" '$2 == pid { found = 1 } END { exit found ? 0 : 1 }'; }

for fm in nautilus nemo caja; do
  case "$fm" in
    nemo) nemo --no-desktop "$sync" >"$work/$fm.out" 2>&1 & ;;
    caja) caja --no-desktop "$sync" >"$work/$fm.out" 2>&1 & ;;
    nautilus) nautilus --new-window "$sync" >"$work/$fm.out" 2>&1 & ;;
  esac
  fm_pid=$!
  wait_for subscribed_by "$fm_pid" ||
    fail "$fm did not make the extension's provider: $(subscribers) $(tail -n 20 "$work/$fm.out")"
  # The emblems are drawn once the window and its items are shown.
  timeout 120 xdotool search --sync --onlyvisible --pid "$fm_pid" >/dev/null ||
    fail "$fm showed no window: $(tail -n 20 "$work/$fm.out")"
  # Nautilus takes seconds more to list a folder under Xvfb.
  if [ "$fm" = nautilus ]; then sleep 12; else sleep 3; fi
  PARVELFS_SCREENSHOTS="${PARVELFS_SCREENSHOTS:-$work}" screenshot "file-manager-$fm"
  if [ "$fm" = nemo ]; then
    # The context menu of the in-sync file: selected by typing its name.
    window="$(xdotool search --sync --onlyvisible --pid "$fm_pid" | tail -n 1)"
    xdotool windowactivate --sync "$window" 2>/dev/null || xdotool windowfocus --sync "$window"
    xdotool type --delay 50 synced
    sleep 1
    xdotool key shift+F10
    sleep 2
    PARVELFS_SCREENSHOTS="${PARVELFS_SCREENSHOTS:-$work}" screenshot "file-manager-nemo-menu"
    xdotool key Escape
    # The program's signal as it leaves when the file's upload begins.
    gdbus emit --session --object-path /halden/orvane/parvel/Foldwise \
      --signal halden.orvane.parvel.Foldwise.Items.Changed \
      "['$sync/synced.txt']" "['$sync/synced.txt']" >/dev/null ||
      fail "cannot send the item signal"
    sleep 2
    PARVELFS_SCREENSHOTS="${PARVELFS_SCREENSHOTS:-$work}" screenshot "file-manager-nemo-syncing"
  fi
  kill "$fm_pid"
  wait "$fm_pid" 2>/dev/null || true
  fm_pid=""
  echo "PASS: $fm loads the extension as its own"
done
