#!/usr/bin/env bash
# scripts/demo under Xvfb with a private D-Bus session, used as a person would: the
# manual wizard filled in with xdotool from what the demo prints, the self-signed
# certificate accepted, the folder confirmed, "Sync Now"; then the placeholders of the
# seeded account must appear in the sync folder and settings.ini must hold the account
# with a protected password; a placeholder downloads when opened, and the change on the
# server the demo suggests reaches the folder. A screenshot of each step goes to PARVELFS_SCREENSHOTS.
# Exits 77 (skipped) when the program runs without its sync runtime (no local module).
#
# Without a keyring (the session's keyring, if D-Bus starts one, is locked) the password
# key lives in the key file; the run then goes on with a restart on the same profile,
# which skips the wizard and syncs, and a start whose password the server no longer
# takes ("Password refused"), and the end of the demo while that program still runs on its
# profile (the profile stays, and the demo says so). With PARVEL_DEMO_KEYRING=1 the session has an unlocked login
# keyring (gnome-keyring-daemon --unlock): the key lives there and no key file is left;
# that run ends after the first sign-in.
set -euo pipefail
program="$1"
build="$(cd "$(dirname "$program")/.." && pwd)"
here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/../../.." && pwd)"
. "$here/lib.sh"  # with_xvfb
shots="${PARVELFS_SCREENSHOTS:-$build/main/screenshots}"
mkdir -p "$shots"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
# Whatever the session's services write (a keyring D-Bus starts, say) stays in here.
session_home "$work"
unset DBUS_SESSION_BUS_ADDRESS GNOME_KEYRING_CONTROL

cat >"$work/session.sh" <<'SESSION'
#!/usr/bin/env bash
set -uo pipefail
root="$1" build="$2" shots="$3" work="$4"
. "$root/main/tests/gui/lib.sh"  # noise_in (the session's own helpers follow)
if [ "${PARVEL_DEMO_KEYRING:-0}" = 1 ]; then
  command -v gnome-keyring-daemon >/dev/null || { echo "SKIP: no gnome-keyring-daemon"; exit 77; }
  echo -n "throw-away test password" |
    gnome-keyring-daemon --unlock --components=secrets >/dev/null
fi
export PARVEL_BUILD_DIR="$build" PARVEL_DEMO_INFO="$work/info"
"$root/scripts/demo" >"$work/demo.out" 2>&1 &
demo=$!
# (A background job of a script ignores SIGINT; the demo stops on SIGTERM the same way.)
finish() { kill -TERM "$demo" 2>/dev/null; wait "$demo" 2>/dev/null; exit "$1"; }
fail() {
  echo "FAIL: $*"; import -window root "$shots/demo-failure.png" 2>/dev/null; cat "$work/demo.out"
  # The program's own account of the run (its log never holds the password).
  if [ -n "${home:-}" ]; then
    cat "$home"/.local/share/Parvel/Foldwise/log-*.ovlog >"$shots/demo-failure.ovlog"
    grep -ihE "error|exception|fail|refus" "$home"/.local/share/Parvel/Foldwise/log-*.ovlog | head -n 40
    tail -n 60 "$home"/.local/share/Parvel/Foldwise/log-*.ovlog
    ls -laR "$home/Parvel" | head -n 20
  fi 2>/dev/null
  # Where the program's threads stand: a page that took no input may wait on one of them.
  local pid
  for pid in $(descendants "$demo"); do
    [ "$(cat "/proc/$pid/comm" 2>/dev/null)" = parvelfs ] || continue
    echo "--- threads of parvelfs ($pid)"
    timeout 60 gdb -batch -p "$pid" -ex "thread apply all bt 16" 2>/dev/null |
      grep -E "^(Thread|#)" | head -n 300 || true
  done
  finish 1
}
# The processes below $1, children first.
descendants() {
  local child
  for child in $(pgrep -P "$1"); do echo "$child"; descendants "$child"; done
}
# Waits up to $1 seconds for the command in the rest of the arguments to succeed.
waitfor() {
  local deadline=$((SECONDS + $1)); shift
  until "$@" >/dev/null 2>&1; do [ $SECONDS -ge $deadline ] && return 1; sleep 0.2; done
}
shot() { sleep 0.5; import -window root "$shots/demo-$1.png"; }
window() { xdotool search --onlyvisible --name "$1" 2>/dev/null | tail -1; }
has_window() { [ -n "$(window "$1")" ]; }
other_window() { xdotool search --onlyvisible --name '^Foldwise$' 2>/dev/null | grep -v "^$1\$" | tail -1; }

waitfor 120 test -s "$PARVEL_DEMO_INFO" || fail "the demo did not start"
. "$PARVEL_DEMO_INFO"
deadline=$((SECONDS + 60))
until [ -n "$(window '^Foldwise$')" ]; do
  [ $SECONDS -ge $deadline ] && fail "no wizard window"; sleep 0.2
done
auto="$(window '^Foldwise$')"
sleep 2  # the first frame of the page
shot 1-automatic
deadline=$((SECONDS + 60))
until [ -n "$(other_window "$auto")" ]; do
  [ $SECONDS -ge $deadline ] && fail "no manual wizard"
  xdotool mousemove --window "$auto" 165 301 click 1             # Manual Setup
  waitfor 15 bash -c "xdotool search --onlyvisible --name '^Foldwise\$' | grep -vqx $auto"
done
manual="$(other_window "$auto")"
# The window's pixels, to see a page change (raw, so that no time stamp of a picture
# format makes two equal ones differ).
look() { import -window "$1" rgb:- 2>/dev/null | md5sum; }
# Whether the window $1's picture is no longer $2.
changed() { [ "$(look "$1")" != "$2" ]; }
# The welcome page once it holds still (drawn; it has nothing that blinks), with the
# pointer already over "Next", so that its hover look is in the picture.
xdotool mousemove --window "$manual" 626 494
welcome=""
now="$(look "$manual")"
deadline=$((SECONDS + 30))
while [ "$now" != "$welcome" ] && [ $SECONDS -lt $deadline ]; do
  welcome="$now"
  sleep 0.5
  now="$(look "$manual")"
done
welcome="$now"
shot 2-welcome
# A click that lands before the page takes input on a loaded machine is lost, and the
# account's clicks and keys after it would go to the welcome page: "Next" goes again
# until the page has changed. (A second one on the account page does nothing: its "Next"
# waits for the account's fields.)
deadline=$((SECONDS + 90))
while :; do
  xdotool mousemove --window "$manual" 626 494 click 1           # Next
  waitfor 10 changed "$manual" "$welcome" && break
  [ $SECONDS -ge $deadline ] && fail "the welcome page does not take Next"
done
sleep 0.5
xdotool mousemove --window "$manual" 360 228 click 1; xdotool type --delay 5 -- "$server"
xdotool mousemove --window "$manual" 360 306 click 1; xdotool type --delay 5 -- "$user"
xdotool mousemove --window "$manual" 360 385 click 1; xdotool type --delay 5 -- "$password"
shot 3-account
xdotool mousemove --window "$manual" 626 494 click 1             # Next: validation
deadline=$((SECONDS + 150))  # a sanitized sign-in on a busy machine
until [ -n "$(window '^Invalid Certificate$')" ]; do
  [ $SECONDS -ge $deadline ] && fail "no certificate question"; sleep 0.2
done
shot 4-certificate
# A click that lands before the question takes input on a loaded machine is lost: the
# two clicks go again until the question has gone. (A repeat can leave the box unticked;
# the next round ticks it again.)
deadline=$((SECONDS + 90))
while has_window '^Invalid Certificate$'; do
  [ $SECONDS -ge $deadline ] && fail "the certificate question does not take the answer"
  certificate="$(window '^Invalid Certificate$')"
  xdotool mousemove --window "$certificate" 115 329 click 1      # I understand the risk
  sleep 0.5
  xdotool mousemove --window "$certificate" 374 423 click 1      # Continue
  sleep 2
done
sleep 1
shot 5-folders
xdotool mousemove --window "$manual" 626 494 click 1             # Next: configuration
sleep 3
shot 6-configured
log="$(ls "$home"/.local/share/Parvel/Foldwise/log-*.ovlog 2>/dev/null | head -1)"
if [ -n "$log" ] && grep -q "Cannot create the sync runtime" "$log"; then
  echo "SKIP: the program has no sync runtime here (the local sync module is not built in)"
  finish 77
fi
# This session has no notification area: the widget stays on the screen as the
# program's window once the wizard has gone. A click that lands before the last page takes
# input on a loaded machine is lost: "Sync Now" (where "Next" was) is clicked again while
# the wizard stays up.
deadline=$((SECONDS + 90))
until has_window '^Widget$'; do
  [ $SECONDS -ge $deadline ] && fail "no widget after the sign-in without a notification area"
  if xdotool search --onlyvisible --name '^Foldwise$' 2>/dev/null | grep -qx "$manual"; then
    xdotool mousemove --window "$manual" 626 494 click 1         # Sync Now
  fi
  waitfor 20 has_window '^Widget$' && break
done
# "Run on Startup" is on in the wizard: its entry is written with the settings, before
# any restart.
autostart="$home/.config/autostart/halden.orvane.parvel.Foldwise.desktop"
[ -f "$autostart" ] || fail "no autostart entry after the first sign-in"
grep -q -- "-silent" "$autostart" || fail "the autostart entry does not start silently: $(cat "$autostart")"
waitfor 180 test -e "$home/Parvel/Documents/Welcome.txt" ||
  fail "no placeholders in the sync folder after the first sign-in"
shot 7-synced
mounted() { grep -q " $home/Parvel fuse.parvel " /proc/mounts; }
# Other programs open placeholders through the program's mount over the sync folder.
[ ! -e /dev/fuse ] || mounted || fail "the sync folder is not mounted"
ls -la "$home/Parvel" "$home/Parvel/Documents"
settings="$home/.local/share/Parvel/Foldwise/settings.ini"
cat "$settings" | grep -v "^userPass="
grep -qx "server=$server" "$settings" || fail "settings.ini lacks the server"
grep -qx "userName=$user" "$settings" || fail "settings.ini lacks the user"
grep -qx "syncPath=$home/Parvel/" "$settings" || fail "settings.ini lacks the sync folder"
stored="$(sed -n 's/^userPass=//p' "$settings")"
[ -n "$stored" ] || fail "settings.ini holds no password"
grep -qF "$password" "$settings" && fail "settings.ini holds the password in the clear"
[ "$(stat -c %a "$settings")" = 600 ] || fail "settings.ini is not 0600"
waitfor 60 test -f "$home/Parvel/.parvel" || fail "the sync folder has no .parvel marker"
grep -qF "\"$user\"" "$home/Parvel/.parvel" || fail "the marker does not name the user"
# The demo runs in on-demand mode: a seeded file is a placeholder that takes no room
# until it is opened, and then holds the server's content.
grep -qx "onDemand=1" "$settings" || fail "the demo did not start in on-demand mode"
# (The placeholder layer's record of an item: its state byte's bit 4 marks content that
# is not on the disk.)
online_only() {
  python3 -c 'import os, sys; sys.exit(0 if os.getxattr(sys.argv[1], "user.parvel.cf")[1] & 4 else 1)' "$1"
}
if mounted; then
  welcome="$home/Parvel/Documents/Welcome.txt"
  online_only "$welcome" || fail "Welcome.txt holds content before it was opened"
  grep -q "^Welcome to Parvel Foldwise" "$welcome" || fail "opening Welcome.txt gave no content"
  ! online_only "$welcome" || fail "Welcome.txt was not downloaded when opened"
fi
# The demo's change on the server, made as it prints it, reaches the sync folder.
echo 'from the server' | curl -fsS -k -u "$user:$password" -T - "$news_url" ||
  fail "the demo's server change was refused"
waitfor 120 grep -qx 'from the server' "$home/Parvel/Documents/News.txt" ||
  fail "the server's change did not reach the sync folder"
key="$home/.local/share/Parvel/Foldwise/protect.key"
if [ "${PARVEL_DEMO_KEYRING:-0}" = 1 ]; then
  [ ! -e "$key" ] || fail "a key file exists although the login keyring answers"
  command -v secret-tool >/dev/null && { secret-tool lookup profile "$key" >/dev/null ||
    fail "the login keyring holds no key of the program"; }
  finish 0
fi
[ -f "$key" ] || fail "no key file although no keyring answers"
[ "$(stat -c %a "$key")" = 600 ] || fail "the key file is not 0600"

# The same profile again: the program runs as the demo's environment has it.
export HOME="$home" XDG_DATA_HOME="$home/.local/share" XDG_CONFIG_HOME="$home/.config"
export XDG_CACHE_HOME="$home/.cache" XDG_STATE_HOME="$home/.local/state"
export XDG_RUNTIME_DIR="$profile/runtime"
program="$build/main/parvelfs"
again=""
stop_again() {
  [ -n "$again" ] || return 0
  "$program" -quit >/dev/null 2>&1 || true
  waitfor 60 bash -c "! kill -0 $again" || kill -KILL "$again" 2>/dev/null
  wait "$again" 2>/dev/null; again=""
}
finish() { stop_again; kill -TERM "$demo" 2>/dev/null; wait "$demo" 2>/dev/null; exit "$1"; }
logs() { ls "$XDG_DATA_HOME"/Parvel/Foldwise/log-*.ovlog 2>/dev/null; }
"$program" -quit >/dev/null 2>&1 || fail "-quit did not reach the program"
waitfor 60 grep -q "parvelfs ended" "$work/demo.out" || fail "the demo's program did not quit"
# The first run, wizard and all, up to its end, left no QML errors or source paths in its
# output or its log.
noise="$(noise_in "$work/demo.out" "$XDG_DATA_HOME"/Parvel/Foldwise/log-*.ovlog)" ||
  fail "the demo's program wrote lines a person should not see: $noise"
# Its mount went with it: nothing dead is left over the folder.
waitfor 30 bash -c "! grep -q ' $home/Parvel fuse.parvel ' /proc/mounts" ||
  fail "the program left its mount behind"
ls "$home/Parvel/Documents/Welcome.txt" >/dev/null || fail "the sync folder is unreadable"

# A restart skips the wizard and syncs: a file made on the server arrives.
curl -fsS -X POST -H 'Content-Type: application/json' --data-binary \
  "{\"nodes\":[{\"path\":\"/webdav/$user/Documents/Later.txt\",\"content\":\"from the server\"}]}" \
  "$control/seed" >/dev/null || fail "cannot seed the server"
"$program" >"$work/again.out" 2>&1 &
again=$!
waitfor 180 test -e "$home/Parvel/Documents/Later.txt" || fail "the restarted program does not sync"
[ ! -e /dev/fuse ] || mounted || fail "the restarted program did not mount the sync folder"
[ -z "$(window '^Foldwise$')" ] || fail "the restarted program shows the wizard"
# A start that is not silent, without a notification area, shows the widget.
waitfor 60 has_window '^Widget$' || fail "the restarted program shows nothing without a notification area"
shot 8-restarted

# A program killed outright leaves a dead mount over the folder: the next start clears
# it, mounts again and syncs.
kill -KILL "$again"; wait "$again" 2>/dev/null; again=""
curl -fsS -X POST -H 'Content-Type: application/json' --data-binary \
  "{\"nodes\":[{\"path\":\"/webdav/$user/Documents/After.txt\",\"content\":\"after a crash\"}]}" \
  "$control/seed" >/dev/null || fail "cannot seed the server"
"$program" >"$work/killed.out" 2>&1 &
again=$!
waitfor 180 test -e "$home/Parvel/Documents/After.txt" || fail "no sync after the program was killed"
[ ! -e /dev/fuse ] || mounted || fail "the sync folder is not mounted after the program was killed"
stop_again

# A password the server no longer takes: the program asks for the password alone.
curl -fsS -X POST -H 'Content-Type: application/json' \
  --data-binary "{\"user\":\"$user\",\"password\":\"changed-elsewhere\"}" \
  "$control/account" >/dev/null || fail "cannot change the password"
"$program" >"$work/rejected.out" 2>&1 &
again=$!
waitfor 180 has_window '^Password refused$' || fail "no password question"
shot 9-password-refused

# The demo ends while a program it did not start runs on its profile: the profile and
# the mount stay under that program, and the demo says so.
kill -TERM "$demo"; wait "$demo" 2>/dev/null
grep -q "a parvelfs the demo did not start still runs on the demo profile" "$work/demo.out" ||
  fail "the demo did not say why it kept its profile"
[ -d "$profile/home/.local/share/Parvel/Foldwise" ] || fail "the demo removed the profile in use"
kill -0 "$again" 2>/dev/null || fail "the program on the demo profile went with the demo"
stop_again
grep -q " $home/Parvel fuse" /proc/mounts && fusermount3 -uz "$home/Parvel"
rm -rf "$profile"
exit 0
SESSION
chmod +x "$work/session.sh"
with_xvfb 1280x1024x24 with_session_bus "$work" \
  "$work/session.sh" "$root" "$build" "$shots" "$work" 2> >(grep -v "Failed to set fd limit" >&2)
