#!/usr/bin/env bash
# The windows on desktops other than the one they were drawn for, as a person sees them
# under Xvfb (screenshots of each step go to PARVELFS_SCREENSHOTS):
# 1. A dark desktop scheme, set the way Qt desktops set it: the qt6ct platform theme,
#    its "darker" colours against its light "airy" ones, switched while the program runs
#    as qt6ct's settings window switches them. Every window (the wizard's pages, the
#    dialogs, the main window with the tray widget, the item menu, the preferences, the
#    share dialog) looks the same under both: the program's own light colours, with no
#    control in the desktop's dark ones. The wizard also starts under the dark scheme.
# 2. A scale factor of 2 on the 1280 x 800 screen (640 x 400 logical pixels): the
#    automatic and the manual wizard, the certificate and uninstall questions, the main
#    window and the tray widget lie wholly on the screen, title bar and bottom row
#    included.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
. "$here/lib.sh"
# The home exists before the session, which lives in it.
private_home
run_under_xvfb "$@"

program="$1"
profile_tool="$3"
root="$(cd "$here/../../.." && pwd)"

stop_program() {
  [ -n "$app" ] || return 0
  "$program" -quit >/dev/null 2>&1 || true
  wait_for ended "$app" || kill -KILL "$app" 2>/dev/null || true
  wait "$app" 2>/dev/null || true
  app=""
}

# A fresh user for each run: no settings, so the program opens its sign-in wizard. The
# runtime folder stays: the session's services keep their sockets there.
fresh_user() {
  rm -rf "$work/home"
  session_home "$work"
  mkdir -p "$work/home/.config/qt6ct" "$work/home/Parvel"
}
# The desktop's colour scheme as qt6ct keeps it; qt6ct follows a change of the file.
scheme() {
  printf '[Appearance]\ncolor_scheme_path=/usr/share/qt6ct/colors/%s.conf\ncustom_palette=true\n' \
    "$1" >"$XDG_CONFIG_HOME/qt6ct/qt6ct.conf"
}
window() { xdotool search --onlyvisible --name "$1" 2>/dev/null | tail -1; }
has_window() { [ -n "$(window "$1")" ]; }
start_wizard() {
  "$program" "$@" >"$work/program.out" 2>&1 &
  app=$!
  wait_for has_window '^Foldwise$' || { cat "$work/program.out" >&2; fail "no sign-in wizard"; }
  sleep 1.5  # the first frames
}
# The window's own picture (no pointer, nothing around it).
capture() { import -window "$(window "$1")" "$work/$2.png"; }
# Pixels darker than 15 % grey: the window buttons' strokes and a few text pixels on a
# light window; a control in the desktop's dark colours (the licence box, the language
# list) adds hundreds. The pages' text is set in the program's fonts while the controls'
# follow the desktop's font, so the pictures are compared by their dark pixels, not
# pixel by pixel.
dark_pixels() {
  convert "$work/$1.png" -colorspace Gray -threshold 15% -negate -format '%[fx:round(mean*w*h)]' info:
}
as_light_as() {
  local light dark
  light="$(dark_pixels "$1")"
  dark="$(dark_pixels "$2")"
  echo "dark pixels: $1 $light, $2 $dark"
  [ "$dark" -le $((light + 50)) ] || {
    cp "$work/$1.png" "$work/$2.png" "${PARVELFS_SCREENSHOTS:-$work}/" 2>/dev/null || true
    fail "$2 has $dark dark pixels, $1 $light: the desktop's dark colours reached the window"
  }
}
# The window lies wholly on the 1280 x 800 screen (physical pixels).
on_screen() {
  local X Y WIDTH HEIGHT SCREEN WINDOW
  eval "$(xdotool getwindowgeometry --shell "$(window "$1")")"
  echo "$1 at $X,$Y size ${WIDTH}x$HEIGHT"
  [ "$X" -ge 0 ] && [ "$Y" -ge 0 ] && [ $((X + WIDTH)) -le 1280 ] && [ $((Y + HEIGHT)) -le 800 ] ||
    fail "$1 leaves the screen: $X,$Y ${WIDTH}x$HEIGHT"
}

# --- 1. A dark desktop scheme ------------------------------------------------------------
command -v qt6ct >/dev/null || [ -e /usr/lib/x86_64-linux-gnu/qt6/plugins/platformthemes/libqt6ct.so ] ||
  { echo "SKIP: qt6ct is not installed"; exit 77; }
export QT_QPA_PLATFORMTHEME=qt6ct QT_LOGGING_RULES="qt6ct.debug=true"
# The whole screen now, saved for the run's report under `name` too.
shoot() { import -window root "$work/$1.png"; screenshot "looks-$1"; }
# Pixels that differ by more than 10 % between two pictures of the whole screen.
differing() {
  convert "$work/$1.png" "$work/$2.png" -compose difference -composite -colorspace Gray \
    -threshold 10% -format '%[fx:round(mean*w*h)]' info:
}
# The same windows under the dark scheme as under the light one: the program draws in its
# own colours, so the pictures match but for a few pixels (a caret, a time said anew).
as_under_light() {  # $1: the picture under the light scheme, $2: under the dark one
  local differ
  differ="$(differing "$1" "$2")"
  echo "$2: $differ pixels differ from $1"
  [ "$differ" -le 600 ] || {
    cp "$work/$1.png" "$work/$2.png" "${PARVELFS_SCREENSHOTS:-$work}/" 2>/dev/null || true
    fail "$2 differs from $1 in $differ pixels: the desktop's dark colours reached the windows"
  }
}
# qt6ct's "updating settings" lines in the output of the program `$1` (program or demo).
updates() { grep -c "qt6ct: updating settings" "$work/$1.out" || true; }
more_updates() { [ "$(updates "$1")" -gt "$2" ]; }
# Sets the desktop's scheme as qt6ct's own settings window does: its settings file is
# replaced by a new one. A program using qt6ct watches the folder, takes the new scheme
# some seconds later and says so in its debug output. `$2`: whose output tells.
scheme() {
  local before=0 conf="$XDG_CONFIG_HOME/qt6ct/qt6ct.conf"
  [ -z "${2:-}" ] && [ -z "$app" ] || before="$(updates "${2:-program}")"
  printf '[Appearance]\ncolor_scheme_path=/usr/share/qt6ct/colors/%s.conf\ncustom_palette=true\n' \
    "$1" >"$XDG_CONFIG_HOME/qt6ct.conf.new"
  mv "$XDG_CONFIG_HOME/qt6ct.conf.new" "$conf"
  [ -n "${2:-}" ] || [ -n "$app" ] || return 0
  wait_for more_updates "${2:-program}" "$before" || fail "the program did not take up the $1 scheme"
  sleep 1.5  # the windows drawn again
}
# Shoots the screen as `$1` once it has stopped changing (windows still coming up, a
# sync's figures still moving): two pictures a second apart nearly the same.
settle() {
  local tries=0
  shoot "$1"
  while [ $tries -lt 30 ]; do
    sleep 1
    mv "$work/$1.png" "$work/$1-before.png"
    shoot "$1"
    [ "$(differing "$1-before" "$1")" -gt 50 ] || return 0
    tries=$((tries + 1))
  done
  fail "the screen did not settle for $1"
}
# The current screen under the light scheme (`$1`-light) and the dark one (`$1`-dark);
# the light scheme comes back at the end.
light_and_dark() {  # $1: name, $2: whose output tells (program or demo)
  settle "$1-light"
  scheme darker "${2:-}"
  shoot "$1-dark"
  as_under_light "$1-light" "$1-dark"
  scheme airy "${2:-}"
}
start_themed() {
  start_wizard "$@"
  grep -q "qt6ct: using qt6ct plugin" "$work/program.out" ||
    fail "the program did not load qt6ct: $(cat "$work/program.out")"
}

# The sign-in wizard: the licence page and the sign-in page, with the desktop changing its
# scheme while the program runs; then a start under the dark scheme.
fresh_user
scheme airy
start_themed
light_and_dark wizard-licence
auto="$(window '^Foldwise$')"
# The licence check box at (44, 170) in the window, then Next at (165, 249).
xdotool mousemove --window "$auto" 44 170 click 1
sleep 0.5
xdotool mousemove --window "$auto" 165 249 click 1
sleep 1.5
light_and_dark wizard-sign-in
stop_program
fresh_user
scheme darker
start_themed
auto="$(window '^Foldwise$')"
shoot wizard-licence-dark-start
as_under_light wizard-licence-light wizard-licence-dark-start
# The manual wizard: "Manual Setup" at the bottom of the licence page.
xdotool mousemove --window "$auto" 165 301 click 1
wait_for bash -c "xdotool search --onlyvisible --name '^Foldwise\$' | grep -vqx $auto" ||
  fail "no manual wizard"
sleep 1.5
scheme airy
light_and_dark wizard-manual
stop_program

# The dialogs the program asks with, each on its own.
for dialog in info certificate; do
  fresh_user
  scheme airy
  "$2" "$dialog" >"$work/demo.out" 2>&1 &
  demo=$!
  wait_for grep -q "^at " "$work/demo.out" || fail "the $dialog dialog did not come"
  sleep 1
  light_and_dark "dialog-$dialog" demo
  kill "$demo" 2>/dev/null || true
  wait "$demo" 2>/dev/null || true
done

# The windows of a signed-in user: the main window and the tray widget, the item menu of
# a row, the preferences and the share dialog.
fresh_user
scheme airy
start_test_server "$root" "$work"
password="looks-$RANDOM"
post account "{\"user\": \"lena\", \"password\": \"$password\"}"
# The account's folders are typed as file collections, as the real server types them.
post sync/config '{"filecollections": true}'
post seed '{"nodes": [{"path": "/webdav/lena/A/"}, {"path": "/webdav/lena/A/inside.txt", "content": "in A\\n"}]}'
settings="$XDG_DATA_HOME/Parvel/Foldwise/settings.ini"
mkdir -p "$(dirname "$settings")" "$HOME/Parvel"
"$profile_tool" "$settings" "http://127.0.0.1:$port" lena "$password" "$HOME/Parvel/" ||
  fail "cannot write the profile"
"$program" -show >"$work/program.out" 2>&1 &
app=$!
wait_for has_window '^Main Window$' || { cat "$work/program.out" >&2; fail "no main window"; }
wait_for test -f "$HOME/Parvel/A/inside.txt" || fail "the first sync did not bring A"
# This session has no notification area: a start that is not silent opens the widget.
wait_for has_window '^Widget$' || fail "no tray widget"
# Nor a notification service: the first sync's note ("Downloaded 1 file") goes to the
# widget, which comes up again with it.
noted() { grep -qs "Notification not delivered" "$XDG_DATA_HOME"/Parvel/Foldwise/log-*.ovlog; }
wait_for noted || fail "the first sync left no note"
sleep 1
xdotool windowactivate --sync "$(window '^Widget$')" 2>/dev/null || true
light_and_dark main-window-widget
main="$(window '^Main Window$')"
xdotool windowactivate --sync "$main" 2>/dev/null || true
# A right click on A, the first row below the title bar (50), the top panel (42) and the
# column header (30).
xdotool mousemove --window "$main" 200 138 click 3
sleep 1
light_and_dark item-menu
xdotool key Escape
# The account's picture at the right of the top panel opens the preferences.
xdotool mousemove --window "$main" 825 71 click 1
wait_for has_window '^Preferences$' || fail "no preferences"
sleep 1.5
light_and_dark preferences
"$program" -share "$HOME/Parvel/A" >/dev/null 2>&1 || fail "-share did not reach the program"
wait_for has_window '^A$' || fail "no share dialog for A"
sleep 1.5
light_and_dark share-dialog
stop_program
kill "$server_pid" 2>/dev/null || true
wait "$server_pid" 2>/dev/null || true
server_pid=""
# The next server says its port in a fresh file.
rm -f "$work/server.out"
unset QT_QPA_PLATFORMTHEME QT_LOGGING_RULES

# --- 2. A scale factor of 2 on a 1280 x 800 screen ---------------------------------------
export QT_SCALE_FACTOR=2
fresh_user
start_wizard
on_screen '^Foldwise$'
screenshot looks-scaled-wizard
auto="$(window '^Foldwise$')"
# "Manual Setup" at the bottom of the licence page: (165, 301) logical in the window.
xdotool mousemove --window "$auto" 330 602 click 1
wait_for bash -c "xdotool search --onlyvisible --name '^Foldwise\$' | grep -vqx $auto" ||
  fail "no manual wizard"
sleep 1.5
on_screen '^Foldwise$'
screenshot looks-scaled-manual-wizard
stop_program

# The questions the program asks with: each lies wholly on the screen, its content
# scrolling above its buttons.
for dialog in certificate uninstall; do
  fresh_user
  "$2" "$dialog" >"$work/demo.out" 2>&1 &
  demo=$!
  wait_for grep -q "^at " "$work/demo.out" || fail "the $dialog dialog did not come at a scale of 2"
  sleep 1
  case "$dialog" in
    certificate) on_screen '^Invalid Certificate$' ;;
    uninstall) on_screen '^Confirmation$' ;;
  esac
  screenshot "looks-scaled-$dialog"
  kill "$demo" 2>/dev/null || true
  wait "$demo" 2>/dev/null || true
done

# Signed in against the project's test server: the main window and the tray widget.
fresh_user
start_test_server "$root" "$work"
password="looks-$RANDOM"
post account "{\"user\": \"lena\", \"password\": \"$password\"}"
settings="$XDG_DATA_HOME/Parvel/Foldwise/settings.ini"
mkdir -p "$(dirname "$settings")" "$HOME/Parvel"
"$profile_tool" "$settings" "http://127.0.0.1:$port" lena "$password" "$HOME/Parvel/" ||
  fail "cannot write the profile"
"$program" -show >"$work/program.out" 2>&1 &
app=$!
wait_for has_window '^Main Window$' || { cat "$work/program.out" >&2; fail "no main window"; }
sleep 1.5
on_screen '^Main Window$'
screenshot looks-scaled-main-window
# This session has no notification area: a start that is not silent opens the widget by
# itself. Asked for only when it has not come (asking again would close it).
for _ in $(seq 1 100); do has_window '^Widget$' && break; sleep 0.1; done
if ! has_window '^Widget$'; then
  "$program" -widget >/dev/null 2>&1 || fail "-widget did not reach the program"
fi
wait_for has_window '^Widget$' || fail "no tray widget"
sleep 1
on_screen '^Widget$'
screenshot looks-scaled-widget
stop_program
echo "looks: ok"
