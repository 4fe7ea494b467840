#!/usr/bin/env bash
# What the command line does to files, end to end: the real program on a signed-in
# profile (temporary HOME and XDG folders, the project's test server on 127.0.0.1, the
# sync folder mounted), each option given to a second start that forwards it:
# - "-offline <file>" fetches the content of a placeholder; "-placeholder <file>" frees
#   it again, while the server keeps the file; both on one line act, placeholder first;
# - a file made here, and a server file edited here, are freed up by "-placeholder" once
#   the server holds them; one a program holds open is refused: the second start says
#   why and ends with 1, and the running instance tells the user too;
# - "-offline" and "-placeholder" with several files (a file manager's selection) act on
#   every one, and name each one left alone with the reason;
# - "-move <file> <file> <folder>" copies all three into the account's default folder
#   (which the server names with its "@" escaped), and they go up to the server;
# - a path outside the sync folder, or one the state database does not know, is left
#   alone (by -share too): the second start names it with the reason and ends with 1;
#   nothing is copied out of the sync folder;
# - no thread of the program goes through the mount it serves itself meanwhile, so a
#   kill ends it;
# - "-move" shows the main window; a source holding the destination is refused;
# - "-move" when the server names no default folder copies nothing and tells the user.
# Exits 77 (skipped) where FUSE cannot be used.
set -euo pipefail
. "$(dirname "$0")/lib.sh"
# The profile exists before the private session starts, so that what the session's bus
# starts (the login keyring) lives in it too, never in the real home folder.
private_home
run_under_xvfb "$@"
program="$1"
# The profile of a runtime that is not paused (the first sync runs at once), with server
# files arriving as placeholders.
profile_tool="$3"
root="$(cd "$(dirname "$0")/../../.." && pwd)"
[ -c /dev/fuse ] && command -v fusermount3 >/dev/null || { rm -rf "$work"; echo "SKIP: no FUSE"; exit 77; }
# A step that hangs fails the run with its log, inside the test's own timeout.
on_hang() {
  echo "--- program log"; cat "$XDG_DATA_HOME"/Parvel/Foldwise/log-*.ovlog 2>/dev/null | tail -n 60
  echo "--- test server"; tail -n 20 "$work/server.log" 2>/dev/null
}
start_watchdog 330 "$work"

sync="$HOME/Parvel"
data="$XDG_DATA_HOME/Parvel/Foldwise"
program_pid=""
keyring_pid=""
on_end() {
  stop_watchdog
  [ -n "$program_pid" ] && kill -9 "$program_pid" 2>/dev/null
  [ -n "$keyring_pid" ] && kill "$keyring_pid" 2>/dev/null && wait "$keyring_pid" 2>/dev/null
  return 0
}

start_keyring "$work"

start_test_server "$root" "$work"
node() { curl -fsS --max-time 60 -G --data-urlencode "path=$1" "$control/node"; }
server_has() { node "$1" >/dev/null 2>&1; }
server_content() {
  node "$1" |
    python3 -c 'import base64,json,sys; sys.stdout.write(base64.b64decode(json.load(sys.stdin)["content_b64"]).decode())'
}

# A user whose name holds "@": the server escapes it in the address of the default
# folder it names ("Files", below the account's top).
user="cmd@parvel.test"
password="pw-$RANDOM$RANDOM"
home="/webdav/$user"
post sync/config '{"filecollections": true}' || fail "cannot configure the server"
post account "{\"user\": \"$user\", \"password\": \"$password\"}" || fail "cannot make the account"
report="$(head -c 60000 /dev/urandom | base64 -w 0)"
picture="$(head -c 6000 /dev/urandom | base64 -w 0)"
post seed "{\"nodes\": [{\"path\": \"/webdav/users/$user/\", \"props\": {\"{urn:x-halden-orvane:parvel}default-files-URL\": \"\\n<href xmlns=\\\"DAV:\\\">/webdav/cmd%40parvel.test/Files/</href>\\n\"}},
  {\"path\": \"$home/Files/\"}, {\"path\": \"$home/Docs/\"},
  {\"path\": \"$home/Docs/report.txt\", \"content\": \"$report\"},
  {\"path\": \"$home/Photos/\"},
  {\"path\": \"$home/Photos/photo 1.jpg\", \"content\": \"1$picture\"},
  {\"path\": \"$home/Photos/photo 2.jpg\", \"content\": \"2$picture\"},
  {\"path\": \"$home/Photos/photo 3.jpg\", \"content\": \"3$picture\"},
  {\"path\": \"$home/Photos/photo 4.jpg\", \"content\": \"4$picture\"}]}" || fail "cannot seed the server"
mkdir -p "$sync" "$data"
"$profile_tool" "$data/settings.ini" "http://127.0.0.1:$port" "$user" "$password" "$sync/" on-demand ||
  fail "cannot write the profile"

log_of() { cat "$data"/log-*.ovlog 2>/dev/null || true; }
log_has() { log_of | grep -qF -- "$1"; }
mounted() { grep -q " $sync fuse" /proc/mounts; }
# Bytes the file takes on the disk against its size (through the mount; a stat fetches
# nothing). A placeholder's record may take a block of its own, never half the content.
blocks() { stat -c %b "$1" 2>/dev/null || echo 0; }
hydrated() { [ $(($(blocks "$1") * 512)) -ge "$(stat -c %s "$1")" ]; }
dehydrated() { [ $(($(blocks "$1") * 512 * 2)) -lt "$(stat -c %s "$1")" ]; }
# A second start that forwards its line to the running instance and ends with 0.
forward() {
  timeout 180 "$program" "$@" || fail "'$*' did not end with 0"
}

start_program() {
  rm -f "$data"/log-*.ovlog
  "$program" >"$work/program.out" 2>&1 &
  program_pid=$!
  wait_for mounted || fail "the sync folder was not mounted: $(log_of | tail -n 40)"
}
quit_program() {
  timeout 240 "$program" -quit || fail "-quit did not end with 0"
  wait_exit "$program_pid" ||
    fail "the program ended with $? (124: still running) after -quit: $(log_of | tail -n 40)"
  program_pid=""
}
file="$sync/Docs/report.txt"
first_sync() {
  local deadline=$((SECONDS + 60))
  until [ -f "$file" ] && [ -d "$sync/Files" ] && [ -f "$sync/Photos/photo 4.jpg" ]; do
    [ $SECONDS -lt $deadline ] || return 1
    sleep 0.2
  done
}
start_program
first_sync || fail "the first sync brought nothing: $(log_of | tail -n 40)"

# 1. -offline fetches the content of the new placeholder; -placeholder frees it again,
# and the server keeps the file.
dehydrated "$file" || fail "a new placeholder holds content ($(blocks "$file") blocks)"
forward -offline "$file"
wait_for hydrated "$file" || fail "-offline fetched nothing: $(log_of | tail -n 30)"
forward -placeholder "$file"
wait_for dehydrated "$file" || fail "-placeholder kept the content: $(log_of | tail -n 30)"
server_has "$home/Docs/report.txt" || fail "the server lost the file made online-only"
[ "$(stat -c %s "$file")" = "${#report}" ] || fail "the placeholder lost its size"
# Both on one line: the placeholder first, then offline, so the file ends whole.
forward -offline "$file" -placeholder "$file"
wait_for log_has "params: $program -offline $file -placeholder $file" ||
  fail "the pair did not reach the instance: $(log_of | tail -n 30)"
wait_for hydrated "$file" || fail "the pair did not end with the content: $(log_of | tail -n 30)"
[ "$(cat "$file")" = "$report" ] || fail "the content read back differs from the server's"
[ "$(server_content "$home/Docs/report.txt")" = "$report" ] || fail "the server's file changed"

# 1b. Files made or edited here go up, and "-placeholder" (what the file managers' verb
# runs) frees them up like any file of the server's; a refusal is told.
made="$sync/Docs/made here.txt"
printf 'made on this computer\n' >"$made"
printf 'edited on this computer\n' >"$file"
uploaded() {
  [ "$(server_content "$home/Docs/made here.txt" 2>/dev/null)" = "made on this computer" ] &&
    [ "$(server_content "$home/Docs/report.txt" 2>/dev/null)" = "edited on this computer" ]
}
wait_for uploaded || fail "the files made and edited here did not go up: $(log_of | tail -n 30)"
for item in "$made" "$file"; do
  # The upload is done a moment after the server holds the bytes.
  freed() { "$program" -placeholder "$1" >"$work/placeholder.out" 2>&1 && dehydrated "$1"; }
  wait_for freed "$item" ||
    fail "-placeholder did not free up $item: $(cat "$work/placeholder.out"; log_of | tail -n 30)"
done
[ "$(cat "$made")" = "made on this computer" ] || fail "the freed-up file read back changed"
# Held open by a program: refused, and told on both sides.
exec 3<"$made"
status=0
"$program" -placeholder "$made" >"$work/placeholder.out" 2>&1 || status=$?
exec 3<&-
[ "$status" = 1 ] || fail "a refused -placeholder ended with $status: $(cat "$work/placeholder.out")"
grep -qF "Cannot make $made online-only: a program has it open" "$work/placeholder.out" ||
  fail "a refused -placeholder said: $(cat "$work/placeholder.out")"
wait_for log_has "items left alone: Cannot make $made online-only" ||
  fail "the running instance did not tell the refusal: $(log_of | tail -n 20)"
hydrated "$made" || fail "the refused file lost its content"

# 1c. Several files on one line, as a file manager's verb gives its selection (Thunar's
# "%F"): each one is acted on, and the one left alone is named with the reason.
photos=("$sync/Photos/photo 1.jpg" "$sync/Photos/photo 2.jpg" "$sync/Photos/photo 3.jpg"
        "$sync/Photos/photo 4.jpg")
status=0
"$program" -offline "${photos[@]}" /etc/hostname >"$work/several.out" 2>&1 || status=$?
[ "$status" = 1 ] || fail "-offline with an item left alone ended with $status: $(cat "$work/several.out")"
grep -qF "/etc/hostname was left alone: it is not in the sync folder" "$work/several.out" ||
  fail "-offline did not name the item it left alone: $(cat "$work/several.out")"
for photo in "${photos[@]}"; do
  wait_for hydrated "$photo" || fail "-offline of four files fetched nothing of $photo: $(log_of | tail -n 30)"
done
freed_all() {
  "$program" -placeholder "${photos[@]}" >"$work/several.out" 2>&1 || return 1
  for photo in "${photos[@]}"; do dehydrated "$photo" || return 1; done
}
wait_for freed_all ||
  fail "-placeholder of four files left some whole: $(cat "$work/several.out"; ls -ls "$sync/Photos")"
for photo in "${photos[@]}"; do
  [ "$(stat -c %s "$photo")" = "$((${#picture} + 1))" ] || fail "$photo lost its size"
done

# 2. Refused paths: outside the sync folder, and a file the state database does not know.
# Each is named to the second start with the reason, which ends with 1.
refused() {  # $1: what the second start says, then the line
  local told="$1" status=0
  shift
  timeout 180 "$program" "$@" >"$work/refused.out" 2>&1 || status=$?
  [ "$status" = 1 ] || fail "'$*' ended with $status: $(cat "$work/refused.out")"
  grep -qF -- "$told" "$work/refused.out" || fail "'$*' said: $(cat "$work/refused.out")"
}
refused "/etc/hostname was left alone: it is not in the sync folder" -offline /etc/hostname
wait_for log_has "Ignored -offline for '/etc/hostname': outside of the sync folder" ||
  fail "a path outside the sync folder was not refused: $(log_of | tail -n 20)"
refused "$sync/.parvel.cache was left alone: it is not synchronized yet" \
  -placeholder "$sync/.parvel.cache"
wait_for log_has "Ignored -placeholder for '$sync/.parvel.cache': not an item of the sync folder" ||
  fail "a folder unknown to the state database was not refused: $(log_of | tail -n 20)"
refused "$sync/Docs/gone.txt was left alone: it does not exist" -offline "$sync/Docs/gone.txt"
wait_for log_has "Ignored -offline for '$sync/Docs/gone.txt': not an existing item" ||
  fail "a missing file was not refused: $(log_of | tail -n 20)"
# -share takes the same door: an entry the state database does not know opens no dialog.
refused "$sync/.parvel.cache was left alone: it is not synchronized yet" -share "$sync/.parvel.cache"
wait_for log_has "Ignored -share for '$sync/.parvel.cache': not an item of the sync folder" ||
  fail "-share of a folder unknown to the state database was not refused: $(log_of | tail -n 20)"

# 3. -move: one file and two positional names (a file and a folder) land in the default
# folder and go up to the server; nothing is made beside the sync folder.
mkdir -p "$work/outside/album"
echo "one" >"$work/outside/one.txt"
echo "two" >"$work/outside/two name.txt"
echo "three" >"$work/outside/album/three.txt"
forward -move "$work/outside/one.txt" "$work/outside/two name.txt" "$work/outside/album"
for name in "one.txt" "two name.txt" "album/three.txt"; do
  wait_for test -f "$sync/Files/$name" || fail "-move did not copy $name: $(log_of | tail -n 30)"
done
[ "$(cat "$sync/Files/album/three.txt")" = "three" ] || fail "three.txt was copied changed"
for name in "one.txt" "two name.txt"; do
  wait_for server_has "$home/Files/$name" || fail "$name did not go up: $(log_of | tail -n 30)"
done
[ "$(server_content "$home/Files/two name.txt")" = "two" ] || fail "two name.txt went up changed"
# A new folder becomes a file collection of the server's naming, shown as "album".
album_on_server() {
  curl -fsS --max-time 60 -G --data-urlencode "path=$home/Files/" "$control/tree" |
    python3 -c '
import json, sys
sys.exit(0 if any(n["collection"] and n["displayname"] == "album" for n in json.load(sys.stdin)) else 1)'
}
wait_for album_on_server || fail "the folder album did not go up: $(log_of | tail -n 30)"
[ -f "$work/outside/one.txt" ] || fail "-move took the file away from where it was"
[ ! -e "$HOME/cmd%40parvel.test" ] && [ ! -e "$HOME/cmd@parvel.test" ] ||
  fail "-move made a folder beside the sync folder"
# The copy shows the main window (its busy overlay is up while the copy runs).
main_window_shown() { [ -n "$(xdotool search --onlyvisible --name '^Main Window$' 2>/dev/null)" ]; }
wait_for main_window_shown || fail "-move did not show the main window"
screenshot command-line-move-main-window
# The destination folder moved onto itself is refused, and nothing after it is copied.
echo "five" >"$work/outside/five.txt"
forward -move "$sync/Files" "$work/outside/five.txt"
wait_for log_has "Copy into the sync folder refused: Cannot copy source to subfolder [$sync/Files/ -> $sync/Files/]" ||
  fail "-move of the destination onto itself was not refused: $(log_of | tail -n 30)"
[ ! -e "$sync/Files/Files" ] && [ ! -e "$sync/Files/five.txt" ] ||
  fail "the refused -move copied: $(ls -a "$sync/Files")"
# A source inside the sync folder is copied as well.
forward -move "$sync/Docs/report.txt"
wait_for test -f "$sync/Files/report.txt" || fail "-move from the sync folder copied nothing"
[ "$(cat "$sync/Files/report.txt")" = "edited on this computer" ] || fail "report.txt was copied changed"

# 4. No thread of the program ever waited on the mount it serves itself for all of the
# above (the look-ups of the command line's items, the copies), so a kill ends it.
! log_has "of this process went through its own mount" ||
  fail "the program went through its own mount: $(log_of | grep -F "its own mount")"
kill -9 "$program_pid"
status=0
wait_exit "$program_pid" || status=$?
[ "$status" = 137 ] || fail "the program did not end on a kill ($status)"
program_pid=""
fusermount3 -uz "$sync" 2>/dev/null || true

# 5. A server that names no default folder: -move copies nothing (the top of the sync
# folder goes nowhere) and says so.
post seed "{\"nodes\": [{\"path\": \"/webdav/users/$user/\", \"props\": {\"{urn:x-halden-orvane:parvel}default-files-URL\": \"\"}}]}" ||
  fail "cannot take the default folder away"
echo "four" >"$work/outside/four.txt"
start_program
wait_for log_has "Starting remote FS Watcher." || fail "the program did not start again: $(log_of | tail -n 30)"
forward -move "$work/outside/four.txt" "$work/outside/album"
wait_for log_has "the server names no default folder for -move: $work/outside/four.txt was not copied: the server names no folder for files copied into the sync folder" ||
  fail "-move without a default folder was not refused: $(log_of | tail -n 30)"
[ ! -e "$sync/four.txt" ] && [ ! -e "$sync/album" ] && [ ! -e "$sync/Files/four.txt" ] ||
  fail "-move without a default folder copied: $(ls -a "$sync")"
quit_program
# The run's output and log read clean: no QML errors at the end, no source paths.
noise="$(noise_in "$work/program.out" "$data"/log-*.ovlog)" ||
  fail "the program's output or log holds lines a person should not see: $noise"
echo "command line on files: ok"
