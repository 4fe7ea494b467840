#!/usr/bin/env bash
# The end of the real program on a signed-in profile (temporary HOME and XDG folders,
# the project's test server on 127.0.0.1):
# - "-placeholder" and "-offline" refuse paths that are not items the state database
#   knows;
# - "-quit" from a second start, and SIGTERM, end the running instance with 0, with
#   "perform cleanup done" in its log, the mount over the sync folder gone and the file
#   managers' verbs removed;
# - "-uninstall" answered Cancel ends with 1 and changes nothing: a running instance
#   asks the question itself and goes on as it was; No removes the autostart entry only
#   (and ends a running instance in order); Yes removes the data folder, the side-pane
#   entries, the sync folder and the desktop folders and files the program made where
#   the user had none (once emptied), and leaves every other file of the user alone, also after a log out
#   made the settings forget the sync folder (one of this version, which removed the
#   side-pane entries and recorded the folder, and one of an earlier version, which
#   left the entries behind);
# - a file of the sync folder the server does not hold (at its top, never uploaded) is
#   named in the question and kept by Yes, with the server out of reach, unless the
#   question's box to delete it too is ticked;
# - log out removes the side-pane entries the sign-in added.
# Exits 77 (skipped) where FUSE cannot be used.
set -euo pipefail
. "$(dirname "$0")/lib.sh"
# The profile exists before the private session starts, so that what the session's bus
# starts (the login keyring) lives in it too, never in the real home folder.
private_home
run_under_xvfb "$@"
program="$1"
profile_tool="$(dirname "$2")/parvelfs_test_profile"
root="$(cd "$(dirname "$0")/../../.." && pwd)"
[ -c /dev/fuse ] && command -v fusermount3 >/dev/null || { echo "SKIP: no FUSE"; exit 77; }
# A step that hangs fails the run with its log, inside the test's own timeout.
on_hang() {
  echo "--- program log"; cat "$XDG_DATA_HOME"/Parvel/Foldwise/log-*.ovlog 2>/dev/null | tail -n 60
  echo "--- program output"; tail -n 30 "$work"/program.out "$work"/uninstall.out 2>/dev/null
  echo "--- test server"; tail -n 20 "$work/server.log" 2>/dev/null
}
start_watchdog 330 "$work"

program_pid=""
first_pid=""
keyring_pid=""
# Before private_home's clean-up (the mount, the server, the folder): the instances this
# run started, killed at once, and the keyring.
on_end() {
  stop_watchdog
  [ -n "${program_pid:-}" ] && kill -9 "$program_pid" 2>/dev/null
  [ -n "${first_pid:-}" ] && kill -9 "$first_pid" 2>/dev/null
  [ -n "${keyring_pid:-}" ] && kill "$keyring_pid" 2>/dev/null && wait "$keyring_pid" 2>/dev/null
  return 0
}

# A login keyring of the profile, unlocked, where the program keeps the key of the
# password (without gnome-keyring the key stays in a file of the data folder).
start_keyring "$work"

# The test server (plain HTTP; the profile records that the user agreed to it).
start_test_server "$root" "$work"
user="shut@parvel.test"
password="pw-$RANDOM$RANDOM"
curl -fsS --max-time 60 -X POST -H 'Content-Type: application/json' \
  --data-binary "{\"user\":\"$user\",\"password\":\"$password\"}" \
  "http://127.0.0.1:$port/_control/account" >/dev/null || fail "cannot make the account"

sync="$HOME/Parvel"
data="$XDG_DATA_HOME/Parvel/Foldwise"
autostart="$XDG_CONFIG_HOME/autostart/halden.orvane.parvel.Foldwise.desktop"
verbs="$XDG_DATA_HOME/nautilus-python/extensions/parvel_foldwise.py"
bookmarks="$XDG_CONFIG_HOME/gtk-3.0/bookmarks"
places="$XDG_DATA_HOME/user-places.xbel"
"$profile_tool" "http://127.0.0.1:$port" "$user" "$password" "$sync" ||
  fail "cannot write the profile"

log_of() { cat "$data"/log-*.ovlog 2>/dev/null || true; }
log_has() { log_of | grep -qF -- "$1"; }
mounted() { grep -q " $sync fuse" /proc/mounts; }
has_bookmark() { grep -qF "file://$sync" "$bookmarks" 2>/dev/null; }

start_program() {
  rm -f "$data"/log-*.ovlog
  "$program" >"$work/program.out" 2>&1 &
  program_pid=$!
  wait_for mounted || fail "the sync folder was not mounted: $(log_of | tail -n 40)"
  wait_for test -e "$verbs" || fail "no file-manager verbs while running"
  wait_for has_bookmark || fail "no side-pane entry after sign-in: $(log_of | tail -n 40)"
}

expect_orderly_end() {  # $1: how it ended
  wait_exit "$program_pid" ||
    fail "$1: the program ended with $? (124: still running): $(tail -n 40 "$work/program.out")"
  program_pid=""
  log_has "perform cleanup done" || fail "$1: no orderly shutdown: $(log_of | tail -n 40)"
  [ "$(log_of | grep -c "perform cleanup done")" = 1 ] || fail "$1: the shutdown ran twice"
  log_has "application exit, code 0" || fail "$1: no exit line with 0"
  ! mounted || fail "$1: the sync folder is still mounted"
  [ ! -e "$verbs" ] || fail "$1: the file-manager verbs stayed"
  [ -d "$sync" ] && [ -f "$sync/.parvel" ] || fail "$1: the sync folder or its marker is gone"
}

# 1. Paths from outside reach the placeholder layer only for items the state database
# knows: a file outside the sync folder and the folder's own marker are refused. Then
# "-quit" from a second start.
start_program
[ -f "$autostart" ] || fail "no autostart entry with the setting on"
# A refused item is named with its reason and the start ends with 1.
status=0
timeout 180 "$program" -placeholder /etc/hostname >"$work/refusal.err" 2>&1 || status=$?
[ "$status" = 1 ] || fail "-placeholder of a refused item ended with $status, not 1"
grep -q "/etc/hostname was left alone: it is not in the sync folder" "$work/refusal.err" ||
  fail "the refusal was not named: $(cat "$work/refusal.err")"
wait_for log_has "Ignored -placeholder for '/etc/hostname': outside of the sync folder" ||
  fail "a path outside the sync folder was not refused: $(log_of | tail -n 20)"
status=0
timeout 180 "$program" -offline "$sync/.parvel" >/dev/null 2>&1 || status=$?
[ "$status" = 1 ] || fail "-offline of a refused item ended with $status, not 1"
wait_for log_has "Ignored -offline for '$sync/.parvel': not an item of the sync folder" ||
  fail "a file unknown to the state database was not refused: $(log_of | tail -n 20)"
timeout 240 "$program" -quit || fail "-quit did not end with 0"
expect_orderly_end "-quit"

# 2. SIGTERM, as when the session ends.
start_program
kill -TERM "$program_pid"
expect_orderly_end "SIGTERM"
log_has "Signal 15 received" || fail "SIGTERM not seen"

# Files of the user that the uninstall must leave alone.
echo "file:///srv/other Other" >>"$bookmarks"
mkdir -p "$XDG_CONFIG_HOME/autostart" "$XDG_DATA_HOME/Parvel/Other"
touch "$XDG_CONFIG_HOME/autostart/other.desktop" "$XDG_DATA_HOME/Parvel/Other/keep" \
  "$XDG_CONFIG_HOME/keep.conf"
echo "a file of the user" >"$sync/mine.txt"

# A question window of the program is up (mapped and visible).
question_up() { xdotool search --onlyvisible --name '^Confirmation$' 2>/dev/null | grep -qx "$1"; }
press_key() {  # $1: window, $2: key
  xdotool windowfocus --sync "$1" 2>/dev/null || true
  xdotool key "$2"
}
click_primary() {  # $1: window; the buttons sit at the bottom right, the primary one rightmost
  local WIDTH HEIGHT
  eval "$(xdotool getwindowgeometry --shell "$1" 2>/dev/null | grep -E '^(WIDTH|HEIGHT)=')"
  [ -n "${WIDTH:-}" ] || return 0
  xdotool mousemove --window "$1" $((WIDTH - 50)) $((HEIGHT - 30)) click 1
}
# Gives the question window `$1` its answer (the command that follows) until it goes: a
# key or a click that reaches a window whose scene is not laid out yet (a loaded machine)
# is dropped, and the question would wait for ever. False when it is still up after 20
# tries.
answer_question() {  # $1: window, then the command that answers
  local window="$1" tries=0 waited
  shift
  while question_up "$window"; do
    [ $tries -lt 20 ] || return 1
    "$@" || true
    tries=$((tries + 1))
    for waited in $(seq 30); do question_up "$window" || return 0; sleep 0.1; done
  done
}

# Answers the uninstall question with a key: y (Yes), n (No) or Escape (Cancel); $3, when
# given, is a command line forwarded while the question is up.
uninstall() {  # $1: key, $2: expected exit code, [$3: option to forward]
  # A running instance (first_pid) keeps writing its log: it stays.
  [ -n "$first_pid" ] || rm -f "$data"/log-*.ovlog
  "$program" -uninstall >"$work/uninstall.out" 2>&1 &
  program_pid=$!
  local window
  window="$(timeout 180 xdotool search --sync --onlyvisible --name '^Confirmation$' | head -1)" ||
    fail "no uninstall question: $(tail -n 20 "$work/uninstall.out")"
  screenshot "uninstall-question${UNINSTALL_SHOT:+-$UNINSTALL_SHOT}"
  if [ -n "${3:-}" ]; then
    # The instance has not begun its deferred start: the line waits, it is not acted on.
    timeout 180 "$program" "$3" || fail "forwarding $3 did not end with 0"
    retried() { [ "$(log_of | grep -c "Command line postponed while starting")" -ge 3 ]; }
    wait_for retried || fail "the forwarded line was not postponed and retried"
    ! log_has "startNow: false" || fail "a forwarded line was acted on while starting"
  fi
  if [ -n "${UNINSTALL_FIRST_KEY:-}" ]; then
    # Once only: a key that toggles must not be given again.
    sleep 1
    press_key "$window" "$UNINSTALL_FIRST_KEY"
    sleep 0.5
    screenshot "uninstall-question-ticked"
  fi
  answer_question "$window" press_key "$window" "$1" ||
    fail "the uninstall question did not take the key $1"
  local code=0
  wait_exit "$program_pid" || code=$?  # 124: still running
  program_pid=""
  [ "$code" = "$2" ] || fail "uninstall answered $1 ended with $code, not $2: $(tail -n 20 "$work/uninstall.out")"
}

# 3. Cancel (Escape, and Enter: Cancel is the default button): exit code 1, nothing removed.
# With an instance running, the question is its own, before anything is stopped: Cancel
# leaves it running, its sync folder mounted and its verbs in place.
start_program
first_pid="$program_pid"
uninstall Escape 1
uninstall Return 1
kill -0 "$first_pid" 2>/dev/null || fail "Cancel ended the running instance"
mounted && [ -e "$verbs" ] || fail "Cancel stopped the running instance's sync folder or verbs"
[ "$(log_of | grep -c "Uninstall: cancel")" = 2 ] || fail "the running instance did not ask: $(log_of | tail -n 20)"
! log_has "perform cleanup" || fail "Cancel began the shutdown of the running instance"
[ -f "$autostart" ] && [ -f "$data/settings.ini" ] && [ -f "$sync/mine.txt" ] && has_bookmark ||
  fail "Cancel removed something"
timeout 240 "$program" -quit || fail "-quit after Cancel did not end with 0"
program_pid="$first_pid"
first_pid=""
expect_orderly_end "-quit after Cancel"
# No instance running: the line forwarded while the question is up waits, as the
# instance has not begun its deferred start.
uninstall Escape 1 -show
[ -f "$autostart" ] && [ -f "$data/settings.ini" ] && [ -f "$sync/mine.txt" ] && has_bookmark ||
  fail "Cancel removed something"
! mounted || fail "Cancel left the sync folder mounted"

# 4. No, asked by the running instance: it ends in order (0), and so does the later start;
# the autostart entry goes; settings, data and the synchronised files stay.
start_program
first_pid="$program_pid"
uninstall n 0
wait_exit "$first_pid" || fail "the running instance ended with $? after No (124: still running)"
first_pid=""
log_has "Uninstall: no" || fail "the running instance did not ask: $(log_of | tail -n 20)"
[ ! -e "$autostart" ] || fail "No kept the autostart entry"
[ -f "$data/settings.ini" ] && [ -f "$sync/mine.txt" ] && [ -f "$sync/.parvel" ] ||
  fail "No removed the settings or the sync folder"

# The files as the sign-in left them, for the last step.
cp -a "$sync" "$work/sync.signed-in"
cp "$bookmarks" "$work/bookmarks.signed-in"
cp "$places" "$work/places.signed-in"

# 5. Log out (the answer Resync when the sync folder is missing at start): the side-pane
# entries the sign-in added go, the settings forget the folder, and the program records
# it for an uninstall.
mv "$sync" "$sync.away"
rm -f "$data"/log-*.ovlog
"$program" >"$work/program.out" 2>&1 &
program_pid=$!
window="$(timeout 180 xdotool search --sync --onlyvisible --name '^Confirmation$' | head -1)" ||
  fail "no question about the missing sync folder: $(log_of | tail -n 20)"
sleep 0.5
screenshot "resync-question"
answer_question "$window" click_primary "$window" || fail "the Resync button did not take the click"
no_entries() { ! has_bookmark && ! grep -q "parvel-foldwise-sync-folder" "$places"; }
wait_for no_entries || fail "the log out left the side-pane entries: $(cat "$bookmarks")"
grep -qF "\"$sync\"" "$data/former-sync-folders.json" ||
  fail "the log out kept no record of the sync folder: $(cat "$data/former-sync-folders.json" 2>&1)"
timeout 240 "$program" -quit || fail "-quit after the log out did not end with 0"
wait_exit "$program_pid" || fail "the program did not end after the log out"
program_pid=""
mv "$sync.away" "$sync"
grep -q "$sync" "$data/settings.ini" && fail "the log out kept the sync folder in the settings"

# 6. Yes after that log out, with the server out of reach: the record leads to the sync
# folder, which goes with the program's data, the key in the login keyring; nothing
# else, but the one file of the folder the server does not hold (mine.txt, at its top,
# where nothing is uploaded): the question names it, and Yes alone keeps it.
kill "$server_pid" 2>/dev/null && wait "$server_pid" 2>/dev/null
server_pid=""
echo "file://$sync My files" >>"$bookmarks"
in_keyring() { secret-tool lookup profile "$data/protect.key" >/dev/null 2>&1; }
keyring_held=0
in_keyring && keyring_held=1
UNINSTALL_SHOT=names-mine uninstall y 0
! in_keyring || fail "Yes left the key in the login keyring"
[ ! -e "$data" ] || fail "Yes left the data folder: $(ls -la "$data")"
[ "$(cat "$sync/mine.txt" 2>/dev/null)" = "a file of the user" ] ||
  fail "Yes deleted the file only this computer held"
[ "$(cd "$sync" && find . -mindepth 1 | sort | tr '\n' ' ')" = "./mine.txt " ] ||
  fail "Yes left more of the sync folder than the file it had to keep: $(cd "$sync" && find .)"
mv "$sync" "$work/kept-by-uninstall"
! grep -qxF "file://$sync Parvel" "$bookmarks" || fail "Yes left the GTK bookmark"
grep -qxF "file://$sync My files" "$bookmarks" || fail "Yes removed the user's own bookmark"
! grep -q "parvel-foldwise-sync-folder" "$places" 2>/dev/null || fail "Yes left the KDE place"
[ ! -e "$verbs" ] || fail "Yes left the file-manager verbs"
! mounted || fail "Yes left a mount"
grep -qxF "file:///srv/other Other" "$bookmarks" || fail "Yes removed another bookmark"
[ -f "$XDG_CONFIG_HOME/autostart/other.desktop" ] && [ -f "$XDG_DATA_HOME/Parvel/Other/keep" ] &&
  [ -f "$XDG_CONFIG_HOME/keep.conf" ] || fail "Yes removed a file of the user"
# What the program made where the user had nothing goes with it, emptied; what holds the
# user's files or entries stays (the autostart folder, the bookmarks, the maker's folder).
for made in "$XDG_DATA_HOME/nautilus-python" "$XDG_DATA_HOME/nemo-python" \
  "$XDG_DATA_HOME/caja-python" "$XDG_DATA_HOME/kio" "$XDG_DATA_HOME/file-manager" \
  "$XDG_CONFIG_HOME/Thunar" "$places"; do
  [ ! -e "$made" ] || fail "Yes left $made, which the program made: $(ls -la "$made")"
done
[ -d "$XDG_CONFIG_HOME/autostart" ] && [ -f "$bookmarks" ] && [ -d "$XDG_DATA_HOME/Parvel" ] ||
  fail "Yes removed a folder or file that holds the user's own"

# 7. Yes after a log out of an earlier version, which forgot the sync folder and left the
# side-pane entries behind, with no record: the entries, found by the program's marks,
# lead to the folder, and both go; the user's own bookmark of the folder stays. The box
# of the question is ticked: the file only this computer holds goes too. The program runs
# (its sign-in wizard up, as no settings are left): it asks, acts and ends with 0.
cp -a "$work/sync.signed-in" "$sync"
cp "$work/bookmarks.signed-in" "$bookmarks"
cp "$work/places.signed-in" "$places"
echo "file://$sync My files" >>"$bookmarks"
has_bookmark && grep -q "parvel-foldwise-sync-folder" "$places" || fail "no entries to start from"
"$program" >"$work/program.out" 2>&1 &
first_pid=$!
# Listening once it logs its start as the single application.
wait_for log_has "Starting single application" || fail "the program did not start: $(tail -n 20 "$work/program.out")"
UNINSTALL_SHOT=deletes-mine UNINSTALL_FIRST_KEY=alt+d uninstall y 0
wait_exit "$first_pid" || fail "the running instance ended with $? after Yes (124: still running)"
first_pid=""
[ ! -e "$sync" ] || fail "Yes after an earlier log out left the sync folder"
! grep -qxF "file://$sync Parvel" "$bookmarks" || fail "Yes after an earlier log out left the GTK bookmark"
! grep -q "parvel-foldwise-sync-folder" "$places" || fail "Yes after an earlier log out left the KDE place"
grep -qxF "file://$sync My files" "$bookmarks" || fail "Yes removed the user's own bookmark"
echo "shutdown and uninstall: ok (key in the login keyring before: $keyring_held)"
