# Shared helpers of the window runs. Each test script calls `run_under_xvfb "$@"` first:
# it re-runs the script inside a private X server and D-Bus session (xvfb-run -a picks a
# free display), so nothing touches the user's desktop.

fail() { echo "FAIL: $*" >&2; exit 1; }

run_under_xvfb() {
  # Xvfb has no GPU: Qt Quick draws in software instead of through Mesa's llvmpipe,
  # which is slow enough under the sanitizers to stall the first frame.
  export QT_QUICK_BACKEND="${QT_QUICK_BACKEND:-software}"
  if [ -z "${PARVELFS_IN_XVFB:-}" ]; then
    export PARVELFS_IN_XVFB=1
    unset QT_QPA_PLATFORM
    exec xvfb-run -a -s "-screen 0 1280x800x24" dbus-run-session -- "$0" "$@"
  fi
}

# Waits until the command succeeds (a generous 180 s deadline for a loaded CI machine,
# polling every 100 ms).
wait_for() {
  local deadline=$((SECONDS + 180))
  until "$@"; do
    [ $SECONDS -lt $deadline ] || return 1
    sleep 0.1
  done
}

# Saves the whole screen as <screenshots>/<name>.png.
screenshot() {
  local folder="${PARVELFS_SCREENSHOTS:-}"
  [ -n "$folder" ] || return 0
  mkdir -p "$folder"
  import -window root "$folder/$1.png"
}
