#!/usr/bin/env bash
# The file managers of Xfce and LXQt, end to end: the real program signed in on a
# temporary profile (the project's test server on 127.0.0.1, on-demand files, the sync
# folder mounted in the home folder), under Xvfb with a private D-Bus session.
# 1. Thunar's custom actions: the user's own list gets the program's verbs after the
#    user's action, and gets back exactly its own text when the program quits.
# 2. pcmanfm-qt's file actions: the program's actions are in place while it runs, and
#    their conditions, as pcmanfm-qt runs them (the extension as a command), answer by
#    the item's state; they are gone when it quits.
# 3. Emblems from GIO metadata (what Thunar and pcmanfm-qt read): an online-only file
#    and a file whose content is here carry their emblems while the program runs, the
#    emblem follows a hydration, and none is left after the program quits. Paths that
#    another client of the session bus names in the program's signal, outside the sync
#    folder, get none.
# 4. Four files selected in Thunar and made online-only with the verb (from its keyboard
#    shortcut, as a person may set one): every one is freed.
# The real Thunar's and pcmanfm-qt's context menus of files inside the sync folder and
# of one outside, and Thunar's view with the emblems, are kept as "thunar-*.png" and
# "pcmanfm-*.png" among the screenshots.
# Exits 77 (skipped) where FUSE, gio or the GObject bindings cannot be used.
set -euo pipefail
. "$(dirname "$0")/lib.sh"
# The home exists before the session, which lives in it.
private_home
run_under_xvfb "$@"
mount_run "$@"
command -v gio >/dev/null || skip "no gio"
/usr/bin/python3 -c 'from gi.repository import Gio' 2>/dev/null || skip "no GObject bindings"
start_watchdog 330 "$work"
shots="${PARVELFS_SCREENSHOTS:-$work}"

keyring_pid=""
fm_pid=""
# Before private_home's clean-up (the program, the mount, the server, the folder).
on_end() {
  stop_watchdog
  [ -n "${fm_pid:-}" ] && kill "$fm_pid" 2>/dev/null
  [ -n "${keyring_pid:-}" ] && kill "$keyring_pid" 2>/dev/null && wait "$keyring_pid" 2>/dev/null
  return 0
}

start_keyring "$work"
start_test_server "$root" "$work"
user="actions@parvel.test"
password="pw-$RANDOM$RANDOM"
post sync/config '{"filecollections": true}' || fail "cannot configure the server"
post account "{\"user\": \"$user\", \"password\": \"$password\"}" || fail "cannot make the account"
post seed "{\"nodes\": [{\"path\": \"/webdav/$user/Docs/\"},
  {\"path\": \"/webdav/$user/Docs/notes.txt\", \"content\": \"notes\"},
  {\"path\": \"/webdav/$user/Docs/away.txt\", \"content\": \"away\"},
  {\"path\": \"/webdav/$user/Photos/\"},
  {\"path\": \"/webdav/$user/Photos/photo 1.jpg\", \"content\": \"$(head -c 3000 /dev/urandom | base64 -w 0)\"},
  {\"path\": \"/webdav/$user/Photos/photo 2.jpg\", \"content\": \"$(head -c 3000 /dev/urandom | base64 -w 0)\"},
  {\"path\": \"/webdav/$user/Photos/photo 3.jpg\", \"content\": \"$(head -c 3000 /dev/urandom | base64 -w 0)\"},
  {\"path\": \"/webdav/$user/Photos/photo 4.jpg\", \"content\": \"$(head -c 3000 /dev/urandom | base64 -w 0)\"}]}" ||
  fail "cannot seed the server"
mkdir -p "$sync" "$data"
"$profile_tool" "$data/settings.ini" "http://127.0.0.1:$port" "$user" "$password" "$sync/" on-demand ||
  fail "cannot write the profile"

# The user's own custom action, and the emblems and icons where an install puts them.
uca="$XDG_CONFIG_HOME/Thunar/uca.xml"
mkdir -p "$(dirname "$uca")"
cat >"$uca" <<'XML'
<?xml version="1.0" encoding="UTF-8"?>
<actions>
<action>
	<icon>utilities-terminal</icon>
	<name>My own action</name>
	<unique-id>1700000000000000-1</unique-id>
	<command>true %f</command>
	<description></description>
	<patterns>*</patterns>
	<other-files/>
</action>
</actions>
XML
cp "$uca" "$work/uca.before"
icons="$XDG_DATA_HOME/icons/hicolor/scalable/emblems"
mkdir -p "$icons"
cp "$root"/main/desktop/icons/*.svg "$icons/"
mkdir -p "$XDG_CONFIG_HOME/pcmanfm-qt/default"
printf '[System]\nIconThemeName=Adwaita\nFallbackIconThemeName=Adwaita\n' \
  >"$XDG_CONFIG_HOME/pcmanfm-qt/default/settings.conf"

mounted() { grep -q " $sync fuse" /proc/mounts; }
synced() { [ -f "$sync/Docs/notes.txt" ] && [ -f "$sync/Docs/away.txt" ] && [ -f "$sync/Photos/photo 4.jpg" ]; }
ours_in_thunar() { [ "$(grep -c '<unique-id>halden.orvane.parvel.Foldwise-' "$uca")" = 5 ]; }
actions="$XDG_DATA_HOME/file-manager/actions"
"$program" >"$work/program.out" 2>&1 &
app=$!
wait_for mounted || fail "the sync folder was not mounted: $(log_of | tail -n 40)"
wait_for synced || fail "the first sync brought nothing: $(log_of | tail -n 40)"

# 1. Thunar's list: the user's action first, then ours.
wait_for ours_in_thunar || fail "no verbs among Thunar's custom actions: $(cat "$uca")"
grep -q '<name>My own action</name>' "$uca" || fail "the user's own action is gone"
first_ours="$(grep -n 'halden.orvane.parvel.Foldwise-' "$uca" | head -1 | cut -d: -f1)"
mine="$(grep -n '1700000000000000-1' "$uca" | cut -d: -f1)"
[ "$mine" -lt "$first_ours" ] || fail "the program's actions came before the user's"

# 2. pcmanfm-qt's actions and their conditions, run as pcmanfm-qt runs them.
for verb in move share link online offline; do
  [ -f "$actions/halden.orvane.parvel.Foldwise-$verb.desktop" ] ||
    fail "no file action for $verb: $(ls "$actions" 2>&1)"
done
# The condition of a verb's action, on the paths: what pcmanfm-qt reads from it.
condition() {  # $1: verb, $2...: paths
  local verb="$1" line
  shift
  line="$(sed -n 's/^ShowIfTrue=//p' "$actions/halden.orvane.parvel.Foldwise-$verb.desktop")"
  /usr/bin/python3 - "$line" "$@" <<'PY'
import shlex, subprocess, sys
line = sys.argv[1].replace("\\\\", "\\")
words = shlex.split(line)
at = words.index("%F")
run = subprocess.run(words[:at] + sys.argv[2:] + words[at + 1:], capture_output=True, text=True)
# The output ("true" or "false", what a file-action condition answers) and the exit
# status, which pcmanfm-qt reads, agree.
out = run.stdout.strip()
agree = (out == "true") == (run.returncode == 0) and out in ("true", "false")
print(out if agree else "%s with exit status %d" % (out, run.returncode))
PY
}
notes="$sync/Docs/notes.txt"
away="$sync/Docs/away.txt"
outside="$HOME/outside file.txt"
echo "mine" >"$outside"
[ "$(cat "$notes")" = "notes" ] || fail "the placeholder did not read as the server's file"
while read -r verb expected paths; do
  got="$(condition "$verb" "${paths//@/ }")"
  [ "$got" = "$expected" ] || fail "the $verb action's condition on $paths answered '$got', not $expected"
done <<CASES
move true ${outside// /@}
move false $notes
share true $sync/Docs
offline true $away
offline false $notes
link true $notes
online true $notes
online false $away
CASES
echo "PASS: pcmanfm-qt's actions answer by the item's state"

# 3. Emblems as GIO metadata.
emblems_of() { gio info -a metadata::emblems "$1" 2>/dev/null | sed -n 's/^ *metadata::emblems: //p'; }
emblem="halden.orvane.parvel.Foldwise"
has_emblem() { emblems_of "$1" | grep -qF "$2"; }
wait_for has_emblem "$away" "$emblem-online-only" ||
  fail "the online-only file has no emblem: '$(emblems_of "$away")'"
wait_for has_emblem "$notes" "$emblem-in-sync" ||
  fail "the hydrated file has no in-sync emblem: '$(emblems_of "$notes")'"
echo "PASS: the items carry their emblems as GIO metadata"

# Another client of the session bus sends the program's signal naming files outside the
# sync folder (beside it, and the data folder's settings): they get no emblem. The
# program's own signal of a hydration that follows is seen after it.
secret="$HOME/outside secret.txt"
echo "mine" >"$secret"
settings="$data/settings.ini"
forged="['$sync/../outside secret.txt', '$sync/../.local/share/Parvel/Foldwise/settings.ini']"
gdbus emit --session --object-path /halden/orvane/parvel/Foldwise \
  --signal halden.orvane.parvel.Foldwise.Items.Changed "$forged" "$forged" ||
  fail "cannot send a signal on the session bus"
photo="$sync/Photos/photo 1.jpg"
cat "$photo" >/dev/null
wait_for has_emblem "$photo" "$emblem-in-sync" ||
  fail "the hydrated photo has no in-sync emblem: '$(emblems_of "$photo")'"
for item in "$secret" "$settings"; do
  [ -z "$(emblems_of "$item")" ] || fail "another client's signal put an emblem on $item: $(emblems_of "$item")"
done
echo "PASS: emblems only inside the sync folder, whatever another client names"

# The real file managers' context menus, pictured: the item is selected by typing its
# name (Thunar's search, which Escape closes with the item still selected, then the Menu
# key; pcmanfm-qt's filter, which leaves the item alone at the top of the view, then a
# right click on it).
context_menu() {  # $1: folder, $2: item name, $3: picture name, then the file manager's command
  local folder="$1" name="$2" picture="$3" window
  shift 3
  "$@" "$folder" >"$work/fm.out" 2>&1 &
  fm_pid=$!
  window="$(timeout 120 xdotool search --sync --onlyvisible --pid "$fm_pid" | tail -n 1)" ||
    fail "$1 showed no window: $(tail -n 20 "$work/fm.out")"
  xdotool windowsize "$window" 1000 700 2>/dev/null || true
  xdotool windowfocus --sync "$window" 2>/dev/null || true
  sleep 3
  screenshot "$picture-view"
  xdotool type --delay 80 "$name"
  sleep 1
  if [ "$1" = thunar ]; then
    xdotool key Escape
    sleep 0.5
    xdotool key Menu
  else
    local X Y
    eval "$(xdotool getwindowgeometry --shell "$window" | grep -E '^(X|Y)=')"
    xdotool mousemove "$((X + 205))" "$((Y + 135))" click 1
    sleep 0.5
    xdotool click 3
  fi
  # pcmanfm-qt asks each action's condition before it shows the menu.
  sleep 5
  PARVELFS_SCREENSHOTS="$shots" screenshot "$picture"
  xdotool key Escape
  kill "$fm_pid" 2>/dev/null
  wait "$fm_pid" 2>/dev/null || true
  fm_pid=""
}
if command -v thunar >/dev/null; then
  context_menu "$sync/Docs" away thunar-inside-online-only thunar
  context_menu "$sync/Docs" notes thunar-inside-available thunar
  context_menu "$HOME" outside thunar-outside thunar
fi
if command -v pcmanfm-qt >/dev/null; then
  context_menu "$sync/Docs" away pcmanfm-inside-online-only pcmanfm-qt
  context_menu "$sync/Docs" notes pcmanfm-inside-available pcmanfm-qt
  context_menu "$HOME" outside pcmanfm-outside pcmanfm-qt
fi

# 4. Four photos selected in Thunar, made online-only with the verb: each is freed. The
# verb is given a keyboard shortcut, as a person may in Thunar's own settings.
blocks() { stat -c %b "$1" 2>/dev/null || echo 0; }
hydrated() { [ $(($(blocks "$1") * 512)) -ge "$(stat -c %s "$1")" ]; }
dehydrated() { [ "$(blocks "$1")" = 0 ] || [ $(($(blocks "$1") * 512 * 2)) -lt "$(stat -c %s "$1")" ]; }
photos=("$sync/Photos/photo 1.jpg" "$sync/Photos/photo 2.jpg" "$sync/Photos/photo 3.jpg"
        "$sync/Photos/photo 4.jpg")
in_sync() { has_emblem "$1" "$emblem-in-sync"; }
for photo in "${photos[@]}"; do
  cat "$photo" >/dev/null
  wait_for in_sync "$photo" || fail "$photo was not fetched whole: '$(emblems_of "$photo")'"
  hydrated "$photo" || fail "$photo holds no content after it was read"
done
if command -v thunar >/dev/null; then
  printf '(gtk_accel_path "<Actions>/ThunarActions/uca-action-%s" "<Primary><Alt>o")\n' \
    "halden.orvane.parvel.Foldwise-online" >"$XDG_CONFIG_HOME/Thunar/accels.scm"
  thunar "$sync/Photos" >"$work/fm.out" 2>&1 &
  fm_pid=$!
  window="$(timeout 120 xdotool search --sync --onlyvisible --pid "$fm_pid" | tail -n 1)" ||
    fail "Thunar showed no window: $(tail -n 20 "$work/fm.out")"
  xdotool windowsize "$window" 1000 700 2>/dev/null || true
  xdotool windowfocus --sync "$window" 2>/dev/null || true
  all_freed() { for photo in "${photos[@]}"; do dehydrated "$photo" || return 1; done; }
  # Keys pressed before the view takes them are lost: the selection and the shortcut
  # are given again until the program was asked (a second ask frees nothing more).
  asked() { log_of | grep -F "params: " | grep -qF "parvelfs -placeholder "; }
  for attempt in $(seq 1 20); do
    xdotool windowfocus --sync "$window" 2>/dev/null || true
    xdotool key ctrl+a
    [ "$attempt" = 1 ] && screenshot thunar-four-photos-selected
    xdotool key ctrl+alt+o
    for _ in $(seq 1 30); do asked && break; sleep 0.1; done
    asked && break
  done
  wait_for all_freed || fail "Make online-only on four photos freed only some: $(ls -ls "$sync/Photos"; log_of | grep -F "params:" | tail -n 3)"
  log_of | grep -F "params: " | grep -F "parvelfs -placeholder " | tail -n 1 |
    grep -qF "$sync/Photos/photo 1.jpg $sync/Photos/photo 2.jpg $sync/Photos/photo 3.jpg $sync/Photos/photo 4.jpg" ||
    fail "Thunar did not give the program the whole selection: $(log_of | grep -F "params:" | tail -n 3)"
  kill "$fm_pid" 2>/dev/null
  wait "$fm_pid" 2>/dev/null || true
  fm_pid=""
  rm -f "$XDG_CONFIG_HOME/Thunar/accels.scm"
  echo "PASS: four photos selected in Thunar were all made online-only"
fi

# 5. The program quits: its actions and emblems go; the user's list is as it was.
timeout 240 "$program" -quit || fail "-quit did not end with 0"
wait_exit "$app" || fail "the program did not end"
app=""
cmp -s "$uca" "$work/uca.before" || fail "Thunar's list is not the user's again: $(diff "$work/uca.before" "$uca")"
[ -z "$(ls -A "$actions" 2>/dev/null)" ] || fail "file actions stayed: $(ls "$actions")"
for item in "$away" "$notes"; do
  [ -z "$(emblems_of "$item")" ] || fail "an emblem stayed on $item: $(emblems_of "$item")"
done
echo "PASS: the quit took back the actions and the emblems"
echo "file manager actions: ok"
