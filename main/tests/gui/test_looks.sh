#!/usr/bin/env bash
# The windows on desktops other than the one they were drawn for, as a person sees them
# under Xvfb (screenshots of each step go to PARVELFS_SCREENSHOTS):
# 1. A dark desktop scheme, set the way Qt desktops set it (the qt6ct platform theme with
#    its "darker" colours): the sign-in wizard keeps the program's light colours, at
#    start and after the desktop switches its scheme while the program runs.
# 2. A scale factor of 2 on the 1280 x 800 screen (640 x 400 logical pixels): the
#    automatic and the manual wizard, the main window and the tray widget lie wholly on
#    the screen, title bar and bottom row included.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
. "$here/lib.sh"
run_under_xvfb "$@"

program="$1"
profile_tool="$3"
root="$(cd "$here/../../.." && pwd)"
work="$(mktemp -d)"
app=""
server_pid=""

stop_program() {
  [ -n "$app" ] || return 0
  "$program" -quit >/dev/null 2>&1 || true
  wait_for ended "$app" || kill -KILL "$app" 2>/dev/null || true
  wait "$app" 2>/dev/null || true
  app=""
}
finish() {
  local code=$?
  stop_program
  if grep -q " $work/home/Parvel " /proc/mounts 2>/dev/null; then
    fusermount3 -u "$work/home/Parvel" 2>/dev/null || true
  fi
  [ -n "$server_pid" ] && { kill "$server_pid" 2>/dev/null || true; wait "$server_pid" 2>/dev/null || true; }
  rm -rf "$work"
  exit "$code"
}
trap finish EXIT

# A fresh user for each run: no settings, so the program opens its sign-in wizard.
fresh_user() {
  rm -rf "$work/home" "$work/runtime"
  mkdir -p "$work/home/.config/qt6ct" "$work/runtime"
  chmod 700 "$work/runtime"
  export HOME="$work/home" XDG_DATA_HOME="$work/home/.local/share"
  export XDG_CONFIG_HOME="$work/home/.config" XDG_CACHE_HOME="$work/home/.cache"
  export XDG_RUNTIME_DIR="$work/runtime"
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
fresh_user
start_wizard
capture '^Foldwise$' wizard-light
screenshot looks-wizard-light
stop_program

fresh_user
scheme darker
export QT_QPA_PLATFORMTHEME=qt6ct
start_wizard
capture '^Foldwise$' wizard-dark
screenshot looks-wizard-dark
as_light_as wizard-light wizard-dark
# The desktop switches its scheme while the program runs.
scheme airy
sleep 4
scheme darker
sleep 4
capture '^Foldwise$' wizard-dark-again
screenshot looks-wizard-dark-switched
as_light_as wizard-light wizard-dark-again
stop_program
unset QT_QPA_PLATFORMTHEME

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

# Signed in against the project's test server: the main window and the tray widget.
fresh_user
start_test_server "$root" "$work"
control="http://127.0.0.1:$port/_control"
password="looks-$RANDOM"
curl -fsS -X POST -H 'Content-Type: application/json' \
  --data-binary "{\"user\": \"lena\", \"password\": \"$password\"}" "$control/account" >/dev/null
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
