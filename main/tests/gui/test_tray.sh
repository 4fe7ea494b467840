#!/usr/bin/env bash
# The tray icon and its widget under Xvfb, with a desktop of our own on the private
# session bus (fake_desktop_bus.py: a StatusNotifierWatcher with its host, and a
# notification server, logging what they receive as JSON lines).
#   1. The tray widget (tray demo) starts before any panel: no icon; a watcher that
#      comes later gets the icon, by theme name; Activate and ContextMenu sent with gdbus
#      open the widget; a balloon arrives as a Notify call with the desktop entry.
#   2. The real program registers its icon with a panel that is already there, and
#      Activate opens its widget.
#   3. With an XEmbed tray (trayer) and no watcher, the icon docks there and a click on
#      it opens the widget.
#   4. An XEmbed tray that comes after the program still gets the icon.
set -euo pipefail
. "$(dirname "$0")/lib.sh"
run_under_xvfb "$@"
program="$1"
demo="${4:-}"
here="$(cd "$(dirname "$0")" && pwd)"
[ -x "$demo" ] || { echo "no tray demo given"; exit 77; }
/usr/bin/python3 -c 'import dbus, gi' 2>/dev/null || { echo "python3-dbus/python3-gi missing"; exit 77; }
command -v gdbus >/dev/null || { echo "gdbus missing"; exit 77; }

work="$(mktemp -d)"
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

# The program's icon theme, where the desktop looks for it.
export HOME="$work/home"
export XDG_DATA_HOME="$HOME/.local/share"
export XDG_CONFIG_HOME="$HOME/.config"
mkdir -p "$XDG_DATA_HOME/icons" "$XDG_CONFIG_HOME"
cp -r "$(dirname "$program")/hicolor" "$XDG_DATA_HOME/icons/hicolor"

log="$work/bus.jsonl"
touch "$log"
ready_count() { grep -c '"ready"' "$log" || true; }
more_ready_than() { [ "$(ready_count)" -gt "$1" ]; }
start_bus() {  # flags of fake_desktop_bus.py
  local before
  before=$(ready_count)
  /usr/bin/python3 "$here/fake_desktop_bus.py" --log "$log" "$@" &
  pids+=($!)
  bus_pid=$!
  wait_for more_ready_than "$before" || fail "the fake desktop did not start"
}
# Lines of the log with every given text.
bus_lines() {
  local lines
  lines=$(cat "$log")
  for text in "$@"; do lines=$(printf '%s\n' "$lines" | grep -F -- "$text" || true); done
  printf '%s' "$lines"
}
bus_has() { [ -n "$(bus_lines "$@")" ]; }

# The tray demo reads its commands from a pipe and reports on stdout.
start_demo() {  # name
  mkfifo "$work/$1.in"
  "$demo" <"$work/$1.in" >"$work/$1.out" 2>"$work/$1.err" &
  pids+=($!)
  demo_pid=$!
  exec {demo_in}>"$work/$1.in"
  demo_out="$work/$1.out"
}
send() { echo "$*" >&"$demo_in"; wait_for grep -qxF "done $*" "$demo_out" || fail "'$*' not taken"; }
demo_says() { grep -q -- "$1" "$demo_out"; }
last_widget_line() { grep '^widget ' "$demo_out" | tail -n 1; }
widget_visible() { last_widget_line | grep -q '^widget visible'; }
widget_hidden() { last_widget_line | grep -q '^widget hidden'; }

sni_call() {  # service method
  gdbus call --session --dest "$1" --object-path /StatusNotifierItem \
    --method "org.kde.StatusNotifierItem.$2" 0 0 >/dev/null
}

# --- 1. A panel that comes later ---------------------------------------------------------
start_bus --notifications
start_demo late
send signedIn
for f in 'Reports\Q3 results.pdf 1' 'Photos\Holiday\beach.svg 1' 'Docs\Plans\roadmap.odt 1' \
         'Docs\notes.txt 0.4' 'Music\theme.mp3 1'; do
  send "item $f"
done
send progressEnd
demo_says "icon shown" && fail "an icon was made with no notification area"
start_bus --watcher
wait_for bus_has '"register_item"' || fail "the icon did not register with the later watcher: $(cat "$work/late.err")"
wait_for demo_says "icon shown" || fail "no icon"
service=$(bus_lines '"register_item"' | head -n 1 | sed 's/.*"service": "\([^"]*\)".*/\1/')
wait_for bus_has '"item_properties"' || fail "the host could not read the item"
bus_has '"item_properties"' '"IconName": "parvelfs-trayicon"' ||
  fail "the icon is not given by theme name: $(bus_lines '"item_properties"')"

sni_call "$service" Activate
wait_for widget_visible || fail "Activate did not open the widget: $(cat "$demo_out")"
sleep 1  # the first frame, for the picture
screenshot tray_widget
sni_call "$service" ContextMenu
wait_for widget_hidden || fail "a click on the open widget did not close it"
# The guard keeps the click that closed it from opening it again; a later one opens it.
sleep 0.6
sni_call "$service" ContextMenu
wait_for widget_visible || fail "ContextMenu did not open the widget"

send "balloon Parvel test|Added 3 files"
wait_for bus_has '"notify"' '"body": "Added 3 files"' || fail "no Notify call: $(cat "$log")"
bus_has '"notify"' '"summary": "Parvel test"' '"desktop-entry": "halden.orvane.parvel.Foldwise"' ||
  fail "the notification lacks its title or desktop entry: $(bus_lines '"notify"')"
echo quit >&"$demo_in"
exec {demo_in}>&-
wait "$demo_pid" || fail "the tray demo ended badly: $(tail -n 20 "$work/late.err")"

# --- 2. The real program with a panel already there --------------------------------------
"$program" >"$work/program.out" 2>&1 &
pids+=($!)
program_pid=$!
registrations() { grep -c '"register_item"' "$log" || true; }
at_least_registrations() { [ "$(registrations)" -ge "$1" ]; }
wait_for at_least_registrations 2 ||
  fail "the program registered no icon: $(tail -n 30 "$work/program.out")"
service=$(bus_lines '"register_item"' | tail -n 1 | sed 's/.*"service": "\([^"]*\)".*/\1/')
sni_call "$service" Activate
wait_for xdotool search --onlyvisible --name '^Widget$' >/dev/null ||
  fail "Activate did not open the program's widget"
kill "$program_pid" 2>/dev/null || true
wait "$program_pid" 2>/dev/null || true

# --- 3. An XEmbed tray and no watcher ----------------------------------------------------
kill "$bus_pid"
wait "$bus_pid" 2>/dev/null || true
command -v trayer >/dev/null || { echo "trayer missing: the XEmbed run is skipped"; exit 0; }
trayer --edge bottom --align right --widthtype pixel --width 120 --height 32 --SetDockType false \
  >"$work/trayer.out" 2>&1 &
pids+=($!)
trayer_pid=$!
registered=$(registrations)
start_demo xembed
wait_for demo_says "icon shown" || fail "no icon in the XEmbed tray: $(cat "$work/xembed.err")"
[ "$(registrations)" -eq "$registered" ] || fail "registered over D-Bus"
# The icon's own window, docked in the panel: the small window of the demo.
docked_icon() {
  local w
  for w in $(xdotool search --class parvelfs_tray_demo 2>/dev/null); do
    eval "$(xdotool getwindowgeometry --shell "$w")"
    if [ "$WIDTH" -gt 4 ] && [ "$WIDTH" -le 64 ] && [ "$HEIGHT" -gt 4 ] && [ "$HEIGHT" -le 64 ]; then
      echo "$((X + WIDTH / 2)) $((Y + HEIGHT / 2))"
      return 0
    fi
  done
  return 1
}
wait_for docked_icon >/dev/null || fail "no docked icon window"
read -r cx cy < <(docked_icon)
xdotool mousemove "$cx" "$cy" click 1
wait_for widget_visible || fail "a click on the docked icon did not open the widget: $(cat "$demo_out")"
screenshot tray_widget_xembed
echo quit >&"$demo_in"
exec {demo_in}>&-
wait "$demo_pid" || fail "the tray demo ended badly: $(tail -n 20 "$work/xembed.err")"

# --- 4. An XEmbed tray that comes later ---------------------------------------------------
kill "$trayer_pid"
wait "$trayer_pid" 2>/dev/null || true
start_demo xembed_late
# Up, having looked for a tray: there is none, so no icon yet.
wait_for demo_says "ready" || fail "the tray demo did not start: $(cat "$work/xembed_late.err")"
sleep 1
! demo_says "icon shown" || fail "an icon shown without a tray"
trayer --edge bottom --align right --widthtype pixel --width 120 --height 32 --SetDockType false \
  >"$work/trayer_late.out" 2>&1 &
pids+=($!)
wait_for demo_says "icon shown" || fail "no icon in the later tray: $(cat "$work/xembed_late.err")"
wait_for docked_icon >/dev/null || fail "no docked icon window in the later tray"
echo quit >&"$demo_in"
exec {demo_in}>&-
wait "$demo_pid" || fail "the tray demo ended badly: $(tail -n 20 "$work/xembed_late.err")"
echo "tray: ok"
