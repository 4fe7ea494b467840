#!/usr/bin/env bash
# The tray icon and its widget under Xvfb, with a desktop of our own on the private
# session bus (fake_desktop_bus.py: a StatusNotifierWatcher with its host, and a
# notification server, logging what they receive as JSON lines).
#   0. No notification area and no notification server: the widget opens as an
#      ordinary window, and a balloon shows in it.
#   1. The tray widget (tray demo) starts before any panel: no icon; a watcher that
#      comes later gets the icon, by theme name; Activate and ContextMenu sent with gdbus
#      open the widget; the icon's menu answers a panel's dbusmenu calls, and a chosen
#      entry does what it says; a balloon arrives as a Notify call with the desktop entry.
#   2. The real program registers its icon with a panel that is already there, and
#      Activate opens its widget.
#   3. With an XEmbed tray (trayer) and no watcher, the icon docks there and a click on
#      it opens the widget.
#   4. An XEmbed tray that comes after the program still gets the icon.
#   5. Xfce's panel (its notification area hosts the item): a right click on the icon
#      shows the program's menu, and an entry chosen there does what it says.
set -euo pipefail
. "$(dirname "$0")/lib.sh"
# The home exists before the session, which lives in it.
private_home
run_under_xvfb "$@"
program="$1"
demo="${4:-}"
here="$(cd "$(dirname "$0")" && pwd)"
[ -x "$demo" ] || { echo "no tray demo given"; exit 77; }
/usr/bin/python3 -c 'import dbus, gi' 2>/dev/null || { echo "python3-dbus/python3-gi missing"; exit 77; }
command -v gdbus >/dev/null || { echo "gdbus missing"; exit 77; }

pids=()
# Before private_home's clean-up of the folder: every process this run started (the
# fake desktop, the demos, the trays and panel, the program).
on_end() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
}

# The program's icon theme, where the desktop looks for it.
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

# --- 0. No notification area, no notification server ------------------------------------
start_demo bare
wait_for demo_says "ready" || fail "the tray demo did not start: $(cat "$work/bare.err")"
send signedIn
send "item Reports\Q3 results.pdf 1"
send progressEnd
send "balloon Parvel test|Added 2 files"
wait_for demo_says 'notice Parvel test|Added 2 files' ||
  fail "the balloon did not reach the widget: $(cat "$demo_out")"
wait_for widget_visible || fail "no widget opened without a notification area: $(cat "$demo_out")"
! demo_says "icon shown" || fail "an icon was made with no notification area"
bare_widget=$(xdotool search --onlyvisible --name '^Widget$' | head -n 1)
[ -n "$bare_widget" ] || fail "the widget window has no title"
# An ordinary window (a task-bar entry), not the pop-up beside an icon.
xprop -id "$bare_widget" _NET_WM_WINDOW_TYPE | grep -q '_NET_WM_WINDOW_TYPE_NORMAL' ||
  fail "the widget is not an ordinary window: $(xprop -id "$bare_widget" _NET_WM_WINDOW_TYPE)"
sleep 1  # the first frame, for the picture
screenshot tray_widget_no_tray
echo quit >&"$demo_in"
exec {demo_in}>&-
wait "$demo_pid" || fail "the tray demo ended badly: $(tail -n 20 "$work/bare.err")"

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

# What the widget says is what is so: changes that wait to be tried again are no
# "Synced", nor is the end of a batch the lost connection cut short.
said_before=$(wc -l <"$demo_out")
said_since() { tail -n +$((said_before + 1)) "$demo_out" | grep '^status' || true; }
send progressStart
send "waiting 2"
send progressEnd
wait_for demo_says "^status 2 changes wait to be synced\$" ||
  fail "the waiting changes are not shown: $(grep '^status' "$demo_out")"
sleep 0.5  # the frame, for the picture
screenshot tray_widget_changes_wait
send "network down"
send progressEnd
wait_for demo_says "^status Offline\$" ||
  fail "the lost connection is not shown: $(grep '^status' "$demo_out")"
[ "$(said_since | tail -n 1)" = "status Offline" ] ||
  fail "the widget went on to say something else: $(said_since)"
! said_since | grep -qx "status Synced" || fail "the widget said Synced: $(said_since)"
sleep 0.5
screenshot tray_widget_offline
# The keys alone: Tab brings them to the widget's buttons, each showing where they are;
# Escape closes the pop-up.
popup=$(xdotool search --onlyvisible --name '^Widget$' | head -n 1)
[ -n "$popup" ] || fail "no widget window to give the keys to"
xdotool windowfocus --sync "$popup" 2>/dev/null || true
xdotool key --delay 100 Tab Tab
sleep 0.5
screenshot tray_widget_keys
xdotool key Escape
wait_for widget_hidden || fail "Escape did not close the widget"
sleep 0.6
sni_call "$service" ContextMenu
wait_for widget_visible || fail "ContextMenu did not open the widget again"

# The icon's menu, as a panel reads it over com.canonical.dbusmenu.
menu_client() { /usr/bin/python3 "$here/dbusmenu_client.py" "$service" "$@"; }
layout=$(menu_client layout) || fail "the panel cannot read the icon's menu"
for label in "Pause syncing" "Pin widget" "Open folder" "Preferences" "Help center" "Log out" \
             "Quit Parvel Foldwise"; do
  grep -qE "^[0-9]+ $label\$" <<<"$layout" || fail "the menu lacks \"$label\": $layout"
done
[ "$(grep -c '^[0-9]* -$' <<<"$layout")" -eq 2 ] || fail "the menu lacks its separators: $layout"
menu_client click Preferences || fail "the menu refused a click"
wait_for demo_says "requested preferences" || fail "Preferences from the menu did nothing"
menu_client click "Pin widget"
menu_shows() { menu_client layout | grep -qE "^[0-9]+ $1\$"; }
wait_for menu_shows "Unpin widget" || fail "pinning did not change the menu: $(menu_client layout)"
menu_client click "Unpin widget"
wait_for menu_shows "Pin widget" || fail "unpinning did not change the menu"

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
kill "${pids[-1]}" 2>/dev/null || true  # the later tray
wait "${pids[-1]}" 2>/dev/null || true

# --- 5. Xfce's panel ---------------------------------------------------------------------
command -v xfce4-panel >/dev/null || { echo "xfce4-panel missing: the panel run is skipped"; exit 0; }
# The panel's settings, read through its settings daemon started here (an activated one
# would not see this run's XDG folders): one panel with the notification area alone.
mkdir -p "$XDG_CONFIG_HOME/xfce4/xfconf/xfce-perchannel-xml"
cp "$here/xfce4-panel.xml" "$XDG_CONFIG_HOME/xfce4/xfconf/xfce-perchannel-xml/"
xfconfd=/usr/lib/x86_64-linux-gnu/xfce4/xfconf/xfconfd
[ -x "$xfconfd" ] && { "$xfconfd" >"$work/xfconfd.out" 2>&1 & pids+=($!); }
xfce4-panel --disable-wm-check >"$work/panel.out" 2>&1 &
pids+=($!)
watcher_up() {
  gdbus call --session --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus \
    --method org.freedesktop.DBus.NameHasOwner org.kde.StatusNotifierWatcher | grep -q true
}
wait_for watcher_up || fail "the panel's notification area did not start: $(cat "$work/panel.out")"
start_demo panel
wait_for demo_says "icon shown" || fail "no icon in the panel: $(cat "$work/panel.err")"
send signedIn
# The icon: the panel's only item, at the start of the panel.
panel=$(xdotool search --onlyvisible --class xfce4-panel | head -n 1)
[ -n "$panel" ] || fail "no panel window"
eval "$(xdotool getwindowgeometry --shell "$panel")"
sleep 2  # the host reads the item and draws it
# The menu is a window of the notification area's own process (the plugin's wrapper).
panel_windows() { xdotool search --onlyvisible --class '^(xfce4-panel|wrapper-2\.0)$' | wc -l; }
popups_before=$(panel_windows)
more_popups() { [ "$(panel_windows)" -gt "$popups_before" ]; }
xdotool mousemove $((X + HEIGHT / 2)) $((Y + HEIGHT / 2)) click 3
wait_for more_popups || fail "a right click on the icon in the panel showed no menu"
sleep 1
screenshot tray_panel_menu
# Preferences is the fourth entry of the signed-in menu (the separators are skipped).
xdotool key --delay 100 Down Down Down Down Return
wait_for demo_says "requested preferences" || fail "Preferences chosen in the panel did nothing: $(cat "$demo_out")"
echo quit >&"$demo_in"
exec {demo_in}>&-
wait "$demo_pid" || fail "the tray demo ended badly: $(tail -n 20 "$work/panel.err")"
echo "tray: ok"
