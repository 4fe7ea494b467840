#!/usr/bin/env bash
# The dialogs as a person meets them on a real X server: each is found by its title,
# photographed, and answered with the keyboard or the mouse through xdotool (real input
# events); the program prints the code of the button pressed.
set -euo pipefail
. "$(dirname "$0")/lib.sh"
run_under_xvfb "$@"
demo="$2"
work="$(mktemp -d)"
pid=""
# A failed check leaves no dialog behind.
trap '[ -n "$pid" ] && kill "$pid" 2>/dev/null; rm -rf "$work"' EXIT

window_of() { xdotool search --sync --onlyvisible --name "^$1\$" | head -1; }

# $1 dialog kind, $2 its title, $3 screenshot name, then the xdotool steps as a function.
run_dialog() {
  local kind="$1" title="$2" shot="$3" steps="$4" expected="$5"
  "$demo" "$kind" >"$work/$kind.out" 2>"$work/$kind.err" &
  pid=$!
  local window
  window="$(timeout 180 xdotool search --sync --onlyvisible --name "^$title\$" | head -1)" ||
    fail "$kind: no window titled '$title': $(cat "$work/$kind.err")"
  xdotool windowfocus --sync "$window" 2>/dev/null || true
  sleep 0.3  # let the first frame reach the screen before the picture
  screenshot "$shot"
  wait_for grep -q "^at " "$work/$kind.out" || fail "$kind: no controls reported"
  "$steps" "$window"
  wait "$pid" || fail "$kind: the program ended with $?: $(tail -20 "$work/$kind.err")"
  pid=""
  grep -qx "code=$expected" "$work/$kind.out" ||
    fail "$kind: expected code=$expected, got $(cat "$work/$kind.out")"
}

# Clicks a control where the program says it is (window coordinates).
click() {
  local line
  wait_for grep -q "^at $2 " "$work/$kind.out" || fail "$kind: $2 is not shown"
  line="$(grep "^at $2 " "$work/$kind.out")"
  xdotool mousemove --window "$1" $(echo "$line" | cut -d' ' -f3) $(echo "$line" | cut -d' ' -f4) click 1
  sleep 0.2
}

info_steps() { xdotool key Escape; }  # three buttons shown: Escape is the third (Cancel)
error_steps() { click "$1" primaryButton; }
certificate_steps() {
  click "$1" primaryButton  # Continue, still disabled: nothing happens
  click "$1" riskBox
  screenshot "xvfb-certificate-ticked"
  click "$1" primaryButton
}

# The keys alone: Space and Enter act on nothing before Tab gave the keys to a control,
# which then shows its ring; Space ticks the box, Tab goes on to Continue, Enter presses it.
certificate_keys() {
  xdotool key --delay 150 space Return
  xdotool key --delay 150 Tab
  sleep 0.3
  screenshot "xvfb-certificate-keys-box"
  xdotool key --delay 150 space Tab
  sleep 0.3
  screenshot "xvfb-certificate-keys-continue"
  xdotool key Return
}
# The password question: its field clear of its buttons (the program says where both
# are: the field's middle at least a field and a button's half above the buttons'), typed
# into and answered with Enter.
password_steps() {
  local field button
  field="$(grep '^at passwordField ' "$work/$kind.out" | cut -d' ' -f4)"
  button="$(grep '^at primaryButton ' "$work/$kind.out" | cut -d' ' -f4)"
  [ -n "$field" ] && [ -n "$button" ] || fail "$kind: the field or the button is not shown"
  [ $((button - field)) -ge 40 ] || fail "$kind: the buttons cover the field ($field, $button)"
  xdotool type --delay 60 "s3cret"
  xdotool key Return
}

run_dialog info "Synchronize" "xvfb-DialogInfo" info_steps $((0x400000))
run_dialog error "Application error" "xvfb-DialogInfo-error" error_steps $((0x4000))
run_dialog certificate "Invalid Certificate" "xvfb-CertificateValidationDialog" certificate_steps $((0x4000))
run_dialog certificate "Invalid Certificate" "xvfb-CertificateValidationDialog-keys" certificate_keys $((0x4000))
run_dialog password "Password refused" "xvfb-PasswordDialog" password_steps $((0x4000))
grep -qx "password=s3cret" "$work/password.out" || fail "password: not taken: $(cat "$work/password.out")"
# A scale factor of 2 on this 1280 x 800 screen: the dialog fits into 400 logical pixels.
QT_SCALE_FACTOR=2 run_dialog password "Password refused" "xvfb-PasswordDialog-2x" password_steps $((0x4000))
grep -qx "password=s3cret" "$work/password.out" || fail "password at 2x: not taken: $(cat "$work/password.out")"
echo "dialogs under Xvfb: ok"
