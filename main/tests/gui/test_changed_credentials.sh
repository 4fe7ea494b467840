#!/usr/bin/env bash
# The real program signed in over TLS to the project's test server, whose self-signed
# certificate the user accepted, with its widget and main window open, under Xvfb:
#  - at start the widget shows the sync as starting, never as paused;
#  - the password is changed on the server and a file is written: the program asks for
#    the password alone ("Password refused"), keeps the account, the sync folder and
#    its records, and once the new password is typed the file reaches the server;
#  - the server then presents another certificate: syncing stops, the tray says why (as
#    stopped, never as a pause under way), the refusal is no folder that cannot be
#    listed, and the certificate question, in front of the program's other windows,
#    shows the new certificate and what changed; accepted, the tray leaves the stop and
#    the next file reaches the server;
#  - the program is stopped and the password changed on the server meanwhile: the next
#    start asks for the password alone too, keeps the account, folder and records, and
#    syncs the file written while it was stopped once the password is typed; put off
#    ("Later"), the widget tells syncing as stopped for the refused password (never as
#    starting) and its menu asks for the password again;
#  - a log out from the widget's menu with the main window and the widget open starts
#    the program over in its process (the sign-in wizard), without a crash.
# The program must not crash on the way and must end with 0. Screenshots of each window
# looked at go to PARVELFS_SCREENSHOTS.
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

python3 "$root/tests/server/parvel_test_server.py" --tls selfsigned,selfsigned-other \
  --no-stdin >"$work/server.out" 2>"$work/server.log" &
server_pid=$!
wait_for test -s "$work/server.out" || fail "the test server did not start: $(cat "$work/server.log")"
info="$(head -n 1 "$work/server.out")"
field() { python3 -c 'import json,sys; d=json.loads(sys.argv[1]); print(eval("d" + sys.argv[2]))' "$info" "$1"; }
port="$(field '["port"]')"
tls="$(field '["tls"]["selfsigned"]')"
certificate="$(field '["certs"]["selfsigned"]')"
control="http://127.0.0.1:$port/_control"
on_server() { curl -fsS "$control/node?path=/webdav/$user/$1" >/dev/null 2>&1; }

post sync/config '{"filecollections": true}'
user="mira"
password="first-$RANDOM"
post account "{\"user\": \"$user\", \"password\": \"$password\", \"displayname\": \"Mira\"}"
post seed "{\"nodes\": [{\"path\": \"/webdav/$user/Docs/\"},
  {\"path\": \"/webdav/$user/Docs/first.txt\", \"content\": \"first\\n\"}]}"

data="$XDG_DATA_HOME/Parvel/Foldwise"
mkdir -p "$data"
"$profile_tool" "$data/settings.ini" "https://127.0.0.1:$tls" "$user" "$password" "$HOME/Parvel/" \
  || fail "cannot write the profile"
# The certificate the user accepted at the sign-in, for this host.
{ echo "127.0.0.1"; cat "$certificate"; echo; } >"$data/trusted.pem"

logfile() { ls -t "$data"/log-*.ovlog 2>/dev/null | head -1; }
logged() { local f; f="$(logfile)"; [ -n "$f" ] && grep -qF -- "$1" "$f"; }
# The log from line $1 on (a mark taken with log_mark), and whether it holds $2.
log_mark() { wc -l <"$(logfile)"; }
logged_since() { tail -n +"$(($1 + 1))" "$(logfile)" | grep -qF -- "$2"; }
# Whether the window $1 stands above the windows $2... (no window manager here: the X
# server's stacking order of its top-level windows, which xwininfo lists top first, is
# what shows).
stacked_above() {
  local top="$1" order position other
  shift
  order="$(xwininfo -root -children | awk '$1 ~ /^0x/ { print $1 }')"
  position() { grep -nxF "$(printf '0x%x' "$1")" <<<"$order" | cut -d: -f1; }
  for other in "$@"; do
    if ! [ "$(position "$top")" -lt "$(position "$other")" ] 2>/dev/null; then
      echo "stacking, top first: $(tr '\n' ' ' <<<"$order"); $(printf '0x%x' "$top") is not above $(printf '0x%x' "$other")" >&2
      return 1
    fi
  done
}
window() { xdotool search --onlyvisible --name "$1" 2>/dev/null | tail -1; }
has_window() { [ -n "$(window "$1")" ]; }
shot() { sleep 0.7; screenshot "credentials-$1"; }
on_hang() { tail -n 80 "$(logfile)" 2>/dev/null || true; }
trouble() { tail -n 80 "$(logfile)" >&2 || true; cat "$work/program.out" >&2 || true; fail "$1"; }
alive() { kill -0 "$app" 2>/dev/null || trouble "the program ended: $1"; }
start_watchdog 780 "$work"

"$program" -show >"$work/program.out" 2>&1 &
app=$!
if ! wait_for test -e "$HOME/Parvel/Docs/first.txt"; then
  logged "Cannot create the sync runtime" && { echo "SKIP: the program has no sync runtime here"; exit 77; }
  trouble "the first sync did not bring Docs/first.txt"
fi
wait_for has_window '^Widget$' || trouble "no widget"
wait_for has_window '^Main Window$' || trouble "no main window"
wait_for logged "Tray: Synced" || trouble "the widget never said Synced"
shot 1-synced
# Before its first sync the engine waits for the server; the widget says it starts.
if logged "Tray: Paused"; then
  grep -F "Tray: " "$(logfile)" >&2
  fail "the widget showed the sync as paused at start"
fi
logged "Tray: Starting..." || trouble "the widget never said Starting..."

# The password is changed on the server, then a file is written.
new_password="second-$RANDOM"
post account "{\"user\": \"$user\", \"password\": \"$new_password\"}"
echo "after the change" >"$HOME/Parvel/Docs/after-password.txt"
wait_for has_window '^Password refused$' || trouble "no password question"
alive "after the password was refused"
shot 2-password-refused
has_window '^Foldwise$' && trouble "the sign-in wizard came up instead of the password question"
settings="$data/settings.ini"
account_kept() {
  grep -qx "server=https://127.0.0.1:$tls" "$settings" || fail "the account's server was lost"
  grep -qx "userName=$user" "$settings" || fail "the account's user was lost"
  grep -qx "syncPath=$HOME/Parvel/" "$settings" || fail "the sync folder was lost"
  records="$(sqlite3 "$data/filecache.db" "select count(*) from files_journal" 2>/dev/null || echo 0)"
  [ "$records" -gt 0 ] || fail "the sync folder's records were lost"
  [ -f "$HOME/Parvel/Docs/first.txt" ] || fail "the synced file was lost"
}
account_kept

# The new password, typed into the question (a key press that lands before the
# question takes input on a loaded machine is lost: typed again while it stays).
answer_password() {  # $1: the password, $2: the screenshot's name
  local deadline=$((SECONDS + 90)) question
  while has_window '^Password refused$'; do
    [ $SECONDS -lt $deadline ] || trouble "the password question does not take the answer"
    question="$(window '^Password refused$')"
    # The question opens with its password field focused.
    xdotool windowfocus --sync "$question" 2>/dev/null || true
    xdotool key ctrl+a BackSpace
    xdotool type --delay 5 -- "$1"
    sleep 0.3
    shot "$2"
    xdotool key Return
    sleep 2
  done
}
answer_password "$new_password" 2b-password-typed
wait_for on_server Docs/after-password.txt || trouble "the file written after the change did not reach the server"
logged "new password taken" || trouble "no sign-in with the new password"
alive "after the new password"
shot 3-password-taken

# The server presents another certificate from now on.
swapped="$(log_mark)"
post tls '{"port_of": "selfsigned", "present": "selfsigned-other"}'
echo "after the swap" >"$HOME/Parvel/Docs/after-certificate.txt"
wait_for has_window '^Invalid Certificate$' || trouble "no certificate question"
wait_for logged "Tray: Stopped: the server's certificate changed" || trouble "the tray does not say why syncing stopped"
wait_for logged_since "$swapped" "Tray: state paused" || trouble "the widget does not show the sync as stopped"
alive "after the certificate changed"
shot 4-certificate-changed
on_server Docs/after-certificate.txt && fail "a file went to a server whose certificate nobody accepted"
logged_since "$swapped" "Tray: state pausing" && trouble "the widget showed the stop as a pause under way"
if tail -n +"$((swapped + 1))" "$(logfile)" | grep -F "Error listing folder" | grep -qi "certificate"; then
  trouble "the refused certificate was told as a folder whose listing cannot be read"
fi
stacked_above "$(window '^Invalid Certificate$')" "$(window '^Widget$')" "$(window '^Main Window$')" ||
  trouble "the certificate question stands behind the program's other windows"
# The risk box and Continue sit at fixed distances from the question's lower edge.
answered="$(log_mark)"
deadline=$((SECONDS + 90))
while has_window '^Invalid Certificate$'; do
  [ $SECONDS -lt $deadline ] || trouble "the certificate question does not take the answer"
  question="$(window '^Invalid Certificate$')"
  # Beside the widget, which stays on top of the other windows.
  xdotool windowmove --sync "$question" 0 60 2>/dev/null || true
  [ -e "$shots/credentials-4b-certificate-question.png" ] || shot 4b-certificate-question
  height="$(xdotool getwindowgeometry --shell "$question" | sed -n 's/^HEIGHT=//p')"
  xdotool mousemove --window "$question" 115 $((height - 124)) click 1  # I understand the risk
  sleep 0.5
  xdotool mousemove --window "$question" 374 $((height - 30)) click 1   # Continue
  sleep 2
done
wait_for on_server Docs/after-certificate.txt || trouble "the file written after the swap did not reach the server"
wait_for logged_since "$answered" "Tray: Synced" || trouble "the widget still tells the stop after the certificate was accepted"
alive "after the new certificate was accepted"
grep -q "BEGIN CERTIFICATE" "$data/trusted.pem" || fail "the trust file lost its certificate"
shot 5-certificate-accepted

# Ends the program with -quit: it must end with 0, the sanitizers quiet.
quit_program() {  # $1: the program's output
  "$program" -quit >/dev/null 2>&1 || true
  local status=0
  wait_exit "$app" || status=$?
  app=""
  [ "$status" -eq 0 ] || trouble "the program ended with $status"
  if grep -qE "AddressSanitizer|LeakSanitizer|runtime error:" "$1"; then
    cat "$1" >&2
    fail "the sanitizers reported an error"
  fi
}
quit_program "$work/program.out"
noise="$(noise_in "$work/program.out" "$(logfile)")" || fail "noise in the output or log: $noise"

# The password is changed on the server while the program is stopped, and a file is
# written meanwhile: the next start asks for the password alone, as the running program
# does, with the account, the sync folder and its records kept.
stopped_password="third-$RANDOM"
post account "{\"user\": \"$user\", \"password\": \"$stopped_password\"}"
echo "while stopped" >"$HOME/Parvel/Docs/while-stopped.txt"
second_start="$(log_mark)"
"$program" -show >"$work/program-2.out" 2>&1 &
app=$!
wait_for has_window '^Password refused$' || trouble "no password question at the start"
alive "after the stored password was refused at the start"
shot 6-password-refused-at-start
has_window '^Login error$' && trouble "the start took the refused password for a failed sign-in"
has_window '^Foldwise$' && trouble "the sign-in wizard came up instead of the password question"
account_kept
# Put off ("Later", Escape): syncing stays stopped and the widget says why, never that
# the sync starts; its menu's first entry asks for the password again.
later="$(log_mark)"
deadline=$((SECONDS + 90))
while has_window '^Password refused$'; do
  [ $SECONDS -lt $deadline ] || trouble "the password question cannot be put off"
  xdotool windowfocus --sync "$(window '^Password refused$')" 2>/dev/null || true
  xdotool key Escape
  sleep 2
done
wait_for logged_since "$second_start" "Tray: Stopped: password refused" ||
  trouble "the widget does not say that the server refused the password"
logged_since "$second_start" "Tray: state paused" || trouble "the widget does not show the sync as stopped"
has_window '^Widget$' || "$program" -widget >/dev/null 2>&1 || true
wait_for has_window '^Widget$' || trouble "no widget while the password is put off"
widget="$(window '^Widget$')"
xdotool windowraise "$widget"
sleep 0.5
shot 6b-password-put-off
logged_since "$later" "Tray: Starting..." && trouble "the widget says the sync starts after the password was put off"
xdotool mousemove --window "$widget" 295 24 click 1  # the settings menu
sleep 1
shot 6c-widget-menu-password
xdotool mousemove --window "$widget" 221 65 click 1  # Enter password, the first entry
wait_for has_window '^Password refused$' || trouble "the widget's menu does not ask for the password"
answer_password "$stopped_password" 6d-password-typed-at-start
wait_for on_server Docs/while-stopped.txt || trouble "the file written while stopped did not reach the server"
logged "new password taken" || trouble "no sign-in with the password typed at the start"
wait_for has_window '^Widget$' || trouble "no widget after the sign-in"
wait_for logged "Tray: Synced" || trouble "the widget never said Synced after the sign-in"
alive "after the password typed at the start"
shot 7-password-taken-at-start

# A log out from the widget's menu with the main window and the widget open: the program
# starts over in its process under its open windows (and their animations) and shows the
# sign-in wizard.
"$program" -show >/dev/null 2>&1 || true
wait_for has_window '^Main Window$' || trouble "no main window for the log out"
widget="$(window '^Widget$')"
xdotool windowraise "$widget"  # above the main window -show raised
sleep 0.5
logged_out="$(log_mark)"
xdotool mousemove --window "$widget" 295 24 click 1  # the settings menu
sleep 1
shot 8-widget-menu
xdotool mousemove --window "$widget" 221 269 click 1  # Log out, the eighth entry
wait_for has_window '^Foldwise$' || trouble "no sign-in wizard after the log out"
alive "after the log out"
logged_since "$logged_out" "application exit, code 0" && trouble "the log out ended the program's pass with 0"
shot 9-logged-out

stop_watchdog
quit_program "$work/program-2.out"
noise="$(noise_in "$work/program-2.out" "$(logfile)")" || fail "noise in the output or log: $noise"
echo "PASS"
