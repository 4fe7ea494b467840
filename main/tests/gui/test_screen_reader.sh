#!/usr/bin/env bash
# The windows as a screen reader finds them: on an X server Qt's accessibility is on as a
# screen reader turns it on, and the tests named "ScreenReader" of the program's unit
# tests (skipped offscreen, where the platform has none) walk the accessible tree of each
# window in their own process: the wizards' pages, the dialogs, the tray widget, the
# main window and the preferences, every control with its name. Here they must run.
set -euo pipefail
. "$(dirname "$0")/lib.sh"
run_under_xvfb "$@"

tests="$(dirname "$2")/parvelfs_tests"
[ -x "$tests" ] || fail "no unit test program beside $2"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

# The accessibility bus runs, as in a session with a screen reader.
gdbus call --session --dest org.a11y.Bus --object-path /org/a11y/bus \
  --method org.a11y.Bus.GetAddress >/dev/null || fail "no accessibility bus in the session"
QT_QPA_PLATFORM=xcb QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 PARVELFS_REQUIRE_ACCESSIBILITY=1 \
  "$tests" --gtest_filter='*ScreenReader*' >"$work/out" 2>&1 ||
  fail "the screen reader's view of a window is wrong:
$(grep -E 'Failure|not in|without a name|FAILED|Expected|Which is' "$work/out" | head -40)"
ran=$(grep -c '^\[       OK \]' "$work/out" || true)
[ "$ran" -ge 5 ] || fail "only $ran screen reader tests ran: $(tail -20 "$work/out")"
! grep -q '^\[  SKIPPED \]' "$work/out" || fail "a screen reader test was skipped: $(grep SKIPPED "$work/out")"
echo "screen reader under Xvfb: $ran windows' trees: ok"
