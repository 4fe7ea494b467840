#!/usr/bin/env bash
# scripts/demo under Xvfb with a private D-Bus session, used as a person would: the
# manual wizard filled in with xdotool from what the demo prints, the self-signed
# certificate accepted, the folder confirmed, "Sync Now"; then the placeholders of the
# seeded account must appear in the sync folder and settings.ini must hold the account
# with a protected password. A screenshot of each step goes to PARVELFS_SCREENSHOTS.
# Exits 77 (skipped) when the program runs without its sync runtime (no local module).
set -euo pipefail
program="$1"
build="$(cd "$(dirname "$program")/.." && pwd)"
here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/../../.." && pwd)"
shots="${PARVELFS_SCREENSHOTS:-$build/main/screenshots}"
mkdir -p "$shots"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

cat >"$work/session.sh" <<'SESSION'
#!/usr/bin/env bash
set -uo pipefail
root="$1" build="$2" shots="$3" work="$4"
export PARVEL_BUILD_DIR="$build" PARVEL_DEMO_INFO="$work/info"
"$root/scripts/demo" >"$work/demo.out" 2>&1 &
demo=$!
# (A background job of a script ignores SIGINT; the demo stops on SIGTERM the same way.)
finish() { kill -TERM "$demo" 2>/dev/null; wait "$demo" 2>/dev/null; exit "$1"; }
fail() { echo "FAIL: $*"; import -window root "$shots/demo-failure.png" 2>/dev/null; cat "$work/demo.out"; finish 1; }
# Waits up to $1 seconds for the command in the rest of the arguments to succeed.
waitfor() {
  local deadline=$((SECONDS + $1)); shift
  until "$@" >/dev/null 2>&1; do [ $SECONDS -ge $deadline ] && return 1; sleep 0.2; done
}
shot() { sleep 0.5; import -window root "$shots/demo-$1.png"; }
window() { xdotool search --onlyvisible --name "$1" 2>/dev/null | tail -1; }
other_window() { xdotool search --onlyvisible --name '^Foldwise$' 2>/dev/null | grep -v "^$1\$" | tail -1; }

waitfor 120 test -s "$PARVEL_DEMO_INFO" || fail "the demo did not start"
. "$PARVEL_DEMO_INFO"
deadline=$((SECONDS + 60))
until [ -n "$(window '^Foldwise$')" ]; do
  [ $SECONDS -ge $deadline ] && fail "no wizard window"; sleep 0.2
done
auto="$(window '^Foldwise$')"
shot 1-automatic
xdotool mousemove --window "$auto" 165 301 click 1               # Manual Setup
deadline=$((SECONDS + 30))
until [ -n "$(other_window "$auto")" ]; do
  [ $SECONDS -ge $deadline ] && fail "no manual wizard"; sleep 0.2
done
manual="$(other_window "$auto")"
shot 2-welcome
xdotool mousemove --window "$manual" 626 494 click 1             # Next
sleep 0.5
xdotool mousemove --window "$manual" 360 228 click 1; xdotool type --delay 5 "$server"
xdotool mousemove --window "$manual" 360 306 click 1; xdotool type --delay 5 "$user"
xdotool mousemove --window "$manual" 360 385 click 1; xdotool type --delay 5 "$password"
shot 3-account
xdotool mousemove --window "$manual" 626 494 click 1             # Next: validation
deadline=$((SECONDS + 60))
until [ -n "$(window '^Invalid Certificate$')" ]; do
  [ $SECONDS -ge $deadline ] && fail "no certificate question"; sleep 0.2
done
certificate="$(window '^Invalid Certificate$')"
shot 4-certificate
xdotool mousemove --window "$certificate" 115 329 click 1        # I understand the risk
sleep 0.3
xdotool mousemove --window "$certificate" 374 423 click 1        # Continue
sleep 3
shot 5-folders
xdotool mousemove --window "$manual" 626 494 click 1             # Next: configuration
sleep 3
shot 6-configured
log="$(ls "$home"/.local/share/Parvel/Foldwise/log-*.ovlog 2>/dev/null | head -1)"
if [ -n "$log" ] && grep -q "Cannot create the sync runtime" "$log"; then
  echo "SKIP: the program has no sync runtime here (the local sync module is not built in)"
  finish 77
fi
xdotool mousemove --window "$manual" 626 494 click 1             # Sync Now
waitfor 120 test -e "$home/Parvel/Documents/Welcome.txt" || fail "no placeholders"
shot 7-synced
ls -la "$home/Parvel" "$home/Parvel/Documents"
settings="$home/.local/share/Parvel/Foldwise/settings.ini"
grep -q "demo@parvel.test" "$settings" || fail "settings.ini lacks the user"
grep -qF "$password" "$settings" && fail "settings.ini holds the password in the clear"
[ "$(stat -c %a "$settings")" = 600 ] || fail "settings.ini is not 0600"
finish 0
SESSION
chmod +x "$work/session.sh"
xvfb-run -a -s "-screen 0 1280x1024x24" dbus-run-session -- \
  "$work/session.sh" "$root" "$build" "$shots" "$work" 2> >(grep -v "Failed to set fd limit" >&2)
