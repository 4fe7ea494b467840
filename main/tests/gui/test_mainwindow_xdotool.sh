#!/usr/bin/env bash
# The main window and the share dialog of the real program, signed in against the
# project's test server, used as a person would under Xvfb with a private D-Bus
# session: "-show" lists the sync folder's root, a double click enters A, Backspace
# returns with A selected; "-share <sync folder>/A/B" shows B's access list; a level
# change reaches the server as an ACL request; a change the server refuses brings the
# old level back; a right click on a file shows the program's own menu of the item, and
# its Share opens the file's share dialog. Screenshots of each step go to
# PARVELFS_SCREENSHOTS.
# Exits 77 (skipped) when the program runs without its sync runtime here.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
. "$here/lib.sh"
# The home exists before the session, which lives in it.
private_home
run_under_xvfb "$@"

program="$1"
profile_tool="$3"
root="$(cd "$here/../../.." && pwd)"
shots="${PARVELFS_SCREENSHOTS:-$(dirname "$program")/screenshots}"
mkdir -p "$shots"

start_test_server "$root" "$work"

# The account's folders are typed as file collections, as the real server types them.
post sync/config '{"filecollections": true}'
user="mira"
password="window-run-$RANDOM"
post account "{\"user\": \"$user\", \"password\": \"$password\", \"displayname\": \"Me\"}"
post account "{\"user\": \"ann\", \"password\": \"ann-$RANDOM\", \"displayname\": \"Ann\"}"
home="/webdav/$user"
post seed "{\"nodes\": [{\"path\": \"$home/A/\"}, {\"path\": \"$home/A/B/\"},
  {\"path\": \"$home/A/inside.txt\", \"content\": \"in A\\n\"},
  {\"path\": \"$home/Zeta/\"}, {\"path\": \"$home/top.txt\", \"content\": \"top\\n\"}]}"
acl='<D:acl xmlns:D=\"DAV:\"><D:ace><D:principal><D:href>/webdav/users/ann/</D:href></D:principal><D:grant><D:privilege><D:read/></D:privilege></D:grant></D:ace></D:acl>'
post acl "{\"path\": \"$home/A/B/\", \"body\": \"$acl\"}"

settings="$XDG_DATA_HOME/Parvel/Foldwise/settings.ini"
mkdir -p "$(dirname "$settings")"
"$profile_tool" "$settings" "http://127.0.0.1:$port" "$user" "$password" "$HOME/Parvel/" \
  || fail "cannot write the profile"

logfile() { ls "$XDG_DATA_HOME"/Parvel/Foldwise/log-*.ovlog 2>/dev/null | head -1; }
logged() { local f; f="$(logfile)"; [ -n "$f" ] && grep -qF -- "$1" "$f"; }
wait_logged() { wait_for logged "$1" || { tail -n 80 "$(logfile)" >&2; fail "$2"; }; }
window() { xdotool search --onlyvisible --name "$1" 2>/dev/null | tail -1; }
has_window() { [ -n "$(window "$1")" ]; }
shot() { sleep 0.5; screenshot "mainwindow-$1"; }

stop_program() {
  "$program" -quit >/dev/null 2>&1 || true
  wait_for bash -c "! kill -0 $app 2>/dev/null" || kill -KILL "$app" 2>/dev/null || true
  wait "$app" 2>/dev/null || true
  app=""
}
"$program" -show >"$work/program.out" 2>&1 &
app=$!
if ! wait_for logged "Main window lists ''"; then
  if logged "Cannot create the sync runtime"; then
    echo "SKIP: the program has no sync runtime here"
    exit 77
  fi
  cat "$work/program.out" >&2
  tail -n 80 "$(logfile)" >&2 || true
  fail "the main window did not list the root"
fi
wait_for has_window '^Main Window$' || fail "no main window"
shot 0-opened
# The first sync brings the account's folders; the file lying at the account's top has
# no place in the sync folder's root (it holds folders only): it is not listed, and it
# stays on the server. The open window is listed again once the sync has filled the
# state database, with the first folder selected.
wait_for test -d "$HOME/Parvel/A" || { tail -n 80 "$(logfile)" >&2; fail "the first sync did not bring A"; }
wait_logged "Main window lists '': 2 rows, 'A' selected" \
  "the open window was not listed again after the first sync"
curl -fsS "$control/node?path=$home/top.txt" >/dev/null || fail "the file at the account's top left the server"
win="$(window '^Main Window$')"
shot 1-root

# Rows start below the title bar (50), the top panel (42) and the column header (30),
# 32 pixels each; A is the first row.
xdotool mousemove --window "$win" 200 138 click --repeat 2 --delay 80 1
wait_logged "Main window lists 'A/': 3 rows, '..' selected" "a double click did not enter A"
shot 2-folder-a
xdotool key --window "$win" BackSpace
wait_logged "Main window lists '': 2 rows, 'A' selected" "Backspace did not return to the root with A selected"
shot 3-back
curl -fsS "$control/node?path=$home/top.txt" >/dev/null || fail "the file at the account's top left the server"
# The keys leave the file list: Tab goes on to the selected row's buttons, each with its
# ring (the picture shows where the keys are).
xdotool key --window "$win" Tab
shot 3c-keys-tab

# The item menu: a right click on inside.txt, the third row of A (after ".." and B).
entered_a_again() { [ "$(grep -cF -- "Main window lists 'A/': 3 rows" "$(logfile)")" -ge 2 ]; }
xdotool mousemove --window "$win" 200 138 click --repeat 2 --delay 80 1
wait_for entered_a_again || fail "a double click did not enter A again"
xdotool mousemove --window "$win" 200 $((138 + 64)) click 3
# Downloaded in full (not an on-demand placeholder): the file can be fetched, not given
# back.
wait_logged "Item menu for 'A/inside.txt': Open, Show in " "a right click showed no menu"
logged "Share, -, Offline available" || fail "the menu of inside.txt: $(grep 'Item menu' "$(logfile)")"
shot 3a-item-menu
xdotool key --delay 80 Down Down Down Return  # Share
wait_for has_window '^inside.txt$' || fail "Share in the item menu opened no share dialog"
shot 3b-item-share
xdotool key --window "$win" BackSpace
wait_logged "Main window lists '': 2 rows, 'A' selected" "Backspace did not return to the root"

"$program" -share "$HOME/Parvel/A/B" >/dev/null 2>&1 || fail "-share did not reach the program"
wait_for has_window '^B$' || fail "no share dialog for B"
wait_logged "Access list of 'A/B/' (final): 2 users" "the dialog did not get B's access list"
dialog="$(window '^B$')"
shot 4-share-dialog

# Ann's row is the second: its level box sits at the right of the row. Its menu does not
# fit below the box inside the dialog, so it opens moved up to end at the dialog's
# bottom, which puts Edit, its first entry, at the height of Ann's row and Read, the
# second, 40 pixels below. Arguments: the screenshot's name, the entry (0 Edit, 1 Read).
change_ann_level() {
  xdotool mousemove --window "$dialog" 430 $((50 + 40 + 6 + 42 + 20)) click 1
  shot "$1"
  xdotool mousemove --window "$dialog" 400 $((50 + 40 + 6 + 42 + 20 + 40 * $2)) click 1
}
change_ann_level 5-level-menu 0
wait_for bash -c "curl -fsS '$control/log' | grep -q '\"ACL\"'" || fail "no ACL request reached the server"
wait_logged "Access list of 'A/B/' (final): 2 users" "no list after the change"
shot 6-changed

post fault '{"method": "ACL", "path": "/webdav/", "prefix": true, "status": 403}'
change_ann_level 7-level-menu-again 1
wait_logged "Access change refused" "the refused change was not reported"
shot 8-refused
