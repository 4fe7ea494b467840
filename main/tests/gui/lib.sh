# Shared helpers of the window runs. Each test script calls `run_under_xvfb "$@"` first:
# it re-runs the script inside a private X server and D-Bus session, so nothing touches
# the user's desktop.

fail() { echo "FAIL: $*" >&2; exit 1; }

# Runs the command in a private X server of the given screen size (e.g. 1280x800x24)
# and returns its status. Each try names a display and Xvfb takes it only through its
# lock file (/tmp/.X<n>-lock, made atomically; a taken one makes it end at once), so two
# runs starting together never share one. Neither xvfb-run -a (which guesses from the
# lock files and can guess the same display twice) nor Xvfb's own -displayfd search
# (which makes no lock file and, trying a display in use, takes away that server's
# socket, so that its run's next program finds no display) is safe for that.
with_xvfb() {  # $1: screen, then the command
  local screen="$1" dir xvfb status=0 display="" tries waited
  shift
  dir="$(mktemp -d)"
  for tries in $(seq 1 40); do
    local n=$((200 + RANDOM % 800))
    Xvfb ":$n" -screen 0 "$screen" -nolisten tcp 2>"$dir/xvfb.log" &
    xvfb=$!
    waited=0
    # Ours once the lock names this server and its socket is there.
    until [ "$(tr -d ' ' 2>/dev/null <"/tmp/.X$n-lock")" = "$xvfb" ] && [ -S "/tmp/.X11-unix/X$n" ]; do
      kill -0 "$xvfb" 2>/dev/null && [ $waited -lt 600 ] || break
      sleep 0.1
      waited=$((waited + 1))
    done
    if kill -0 "$xvfb" 2>/dev/null && [ -S "/tmp/.X11-unix/X$n" ]; then
      display=":$n"
      break
    fi
    kill "$xvfb" 2>/dev/null
    wait "$xvfb" 2>/dev/null
  done
  if [ -z "$display" ]; then
    echo "FAIL: Xvfb did not start: $(cat "$dir/xvfb.log")" >&2
    rm -rf "$dir"
    return 1
  fi
  DISPLAY="$display" "$@" || status=$?
  kill "$xvfb" 2>/dev/null
  wait "$xvfb" 2>/dev/null
  rm -rf "$dir"
  return $status
}

# The D-Bus services a run's session may start on demand: the desktop plumbing the file
# managers and GIO lean on, never a notification server, a tray host or a keyring. Those
# a run starts itself, so that it sees exactly what it provides whatever else the
# machine has installed (a notification daemon such as dunst or xfce4-notifyd would
# otherwise answer in every run's session).
session_services=(ca.desrt.dconf org.a11y.Bus org.gtk.vfs.Daemon org.gtk.vfs.Metadata
                  org.gtk.vfs.UDisks2VolumeMonitor)

# Writes the configuration of a private session bus into the folder $1 (its services in
# $1/services: the session_services this machine has) and prints its path. dbus-run-session
# takes it with --config-file.
session_bus_config() {  # $1: a folder of the run
  local folder="$1" name
  mkdir -p "$folder/services"
  for name in "${session_services[@]}"; do
    [ -f "/usr/share/dbus-1/services/$name.service" ] &&
      ln -sf "/usr/share/dbus-1/services/$name.service" "$folder/services/"
  done
  cat >"$folder/session-bus.conf" <<CONF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <keep_umask/>
  <listen>unix:tmpdir=$folder</listen>
  <auth>EXTERNAL</auth>
  <servicedir>$folder/services</servicedir>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
CONF
  echo "$folder/session-bus.conf"
}

# Runs the command in a private session bus that starts only the session_services.
with_session_bus() {  # $1: a folder of the run, then the command
  local conf
  conf="$(session_bus_config "$1")"
  shift
  dbus-run-session --config-file="$conf" -- "$@"
}

# Points HOME, the XDG folders and the runtime folder into the folder $1, before the X
# server and the session bus start: what they and the services the bus starts write
# (Mesa's shader cache, a keyring's control folder, Qt's QML cache) stays in the run.
session_home() {  # $1: a folder of the run
  mkdir -p "$1/home" "$1/runtime"
  chmod 700 "$1/runtime"
  export HOME="$1/home" XDG_DATA_HOME="$1/home/.local/share"
  export XDG_CONFIG_HOME="$1/home/.config" XDG_CACHE_HOME="$1/home/.cache"
  export XDG_STATE_HOME="$1/home/.local/state" XDG_RUNTIME_DIR="$1/runtime"
}

# Takes away every FUSE mount below the folder $1 (left by a run that was killed), so that
# removing the folder never reaches through a mount.
unmount_below() {
  local point
  awk -v top="$1/" '$3 ~ /^fuse/ && index($2, top) == 1 { print $2 }' /proc/mounts |
    while read -r point; do fusermount3 -uz "$point" 2>/dev/null || true; done
}

run_under_xvfb() {
  # Xvfb has no GPU: Qt Quick draws in software instead of through Mesa's llvmpipe,
  # which is slow enough under the sanitizers to stall the first frame.
  export QT_QUICK_BACKEND="${QT_QUICK_BACKEND:-software}"
  if [ -z "${PARVELFS_IN_XVFB:-}" ]; then
    export PARVELFS_IN_XVFB=1
    unset QT_QPA_PLATFORM
    local status=0 session
    # The run's private home when the script made it first (private_home), else one of
    # the session's own.
    session="${PARVEL_TEST_WORK:-$(mktemp -d)}"
    session_home "$session"
    unset DBUS_SESSION_BUS_ADDRESS GNOME_KEYRING_CONTROL
    with_xvfb 1280x800x24 with_session_bus "$session" "$0" "$@" || status=$?
    unmount_below "$session"
    [ -n "${PARVELFS_KEEP:-}" ] && [ -n "${PARVEL_TEST_WORK:-}" ] || rm -rf "$session"
    exit $status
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

# noise_in FILE...: prints the lines a person should never find in the program's output
# or its log and returns 1 when there are any; the patterns are in noise.sh.
. "$(dirname "${BASH_SOURCE[0]}")/noise.sh"

# Saves the whole screen as <screenshots>/<name>.png.
screenshot() {
  local folder="${PARVELFS_SCREENSHOTS:-}"
  [ -n "$folder" ] || return 0
  mkdir -p "$folder"
  import -window root "$folder/$1.png"
}

# Prints what the processes `pids` are doing: their state and kernel wait, and the
# stacks of the program's threads; then what `on_hang` prints, when the script has it.
report_hang() {
  [ $# -gt 0 ] && ps -o pid,ppid,stat,wchan:32,etime,args -p "$(echo "$@" | tr ' ' ,)"
  local pid
  for pid in "$@"; do
    case "$(cat "/proc/$pid/comm" 2>/dev/null)" in
      parvelfs*)
        echo "--- threads of $pid"
        timeout 30 gdb -batch -p "$pid" -ex "thread apply all bt 12" 2>/dev/null |
          grep -E '^(Thread|#)' || cat "/proc/$pid/stack" 2>/dev/null || true
        ;;
    esac
  done
  if declare -F on_hang >/dev/null; then on_hang; fi
}

# The processes below `pid`, deepest first.
descendants_of() {
  local child
  for child in $(ps -o pid= --ppid "$1" 2>/dev/null); do
    descendants_of "$child"
    echo "$child"
  done
}

# Ends the run, with what it was doing, when it is still going `seconds` after this
# call: well inside the test's own timeout, so that a hang fails with its log instead of
# being killed silently. At the deadline it prints every process of the run with its
# state and kernel wait, the stacks of the program's threads, and what the function
# `on_hang` (when the script defines one) prints; then it aborts the FUSE connections
# mounted below `$2` (a process waiting on a mount whose owner hangs cannot be killed
# otherwise) and kills the run's processes, so that the waiting step fails and the
# script's own cleanup runs. Call `stop_watchdog` in that cleanup.
watchdog_pid=""
start_watchdog() {  # $1: seconds, $2: the run's work folder
  local seconds="$1" work="$2" script=$$
  (
    deadline=$((SECONDS + seconds))
    while [ $SECONDS -lt $deadline ]; do sleep 1; done
    exec >&2
    echo "FAIL: the run did not end within ${seconds}s; what it was doing:"
    pids=""
    for child in $(ps -o pid= --ppid "$script"); do
      [ "$child" = "$BASHPID" ] || pids="$pids $(descendants_of "$child") $child"
    done
    report_hang $pids
    # A mount whose owner hangs holds every process that touches it in the kernel.
    while read -r device point type; do
      case "$point" in "$work"/*) ;; *) continue ;; esac
      case "$type" in fuse*) ;; *) continue ;; esac
      echo "aborting the FUSE connection of $point"
      echo 1 >"/sys/fs/fuse/connections/${device#*:}/abort" 2>/dev/null || true
      fusermount3 -uz "$point" 2>/dev/null || true
    done < <(awk '{for (i = 7; i <= NF; i++) if ($i == "-") { print $3, $5, $(i + 1); break }}' \
               /proc/self/mountinfo)
    for pid in $pids; do kill -9 "$pid" 2>/dev/null || true; done
  ) &
  watchdog_pid=$!
}

stop_watchdog() {
  [ -n "$watchdog_pid" ] || return 0
  kill "$watchdog_pid" 2>/dev/null || true
  wait "$watchdog_pid" 2>/dev/null || true
  watchdog_pid=""
}

# True when the process `pid` is gone (or a zombie nobody has collected yet).
ended() { ! kill -0 "$1" 2>/dev/null || grep -q '^State:[[:space:]]*Z' "/proc/$1/status" 2>/dev/null; }

# Waits (with wait_for's deadline) until the child `pid` ends and returns its exit
# status; 124 when it is still running at the deadline, after saying what it is doing.
wait_exit() {
  if ! wait_for ended "$1"; then
    echo "process $1 still runs; what it is doing:" >&2
    report_hang "$1" $(descendants_of "$1") >&2
    return 124
  fi
  wait "$1"
}

# A login keyring of the session, unlocked, where the program keeps the key of the
# password; sets keyring_pid. Without gnome-keyring the key stays in a file of the data
# folder and keyring_pid is empty.
secrets_up() {
  dbus-send --session --print-reply --dest=org.freedesktop.DBus / \
    org.freedesktop.DBus.GetNameOwner string:org.freedesktop.secrets >/dev/null 2>&1
}
start_keyring() {  # $1: the run's work folder
  keyring_pid=""
  command -v gnome-keyring-daemon >/dev/null || return 0
  printf 'keyring-%s' "$RANDOM" | gnome-keyring-daemon --foreground --unlock \
    --components=secrets >"$1/keyring.out" 2>&1 &
  keyring_pid=$!
  wait_for secrets_up || fail "the login keyring did not start: $(cat "$1/keyring.out")"
}

# A run of the program ($program) in a private home: sets work (a fresh folder holding the
# home with its sync folder "Parvel", the XDG folders and the runtime folder), app and
# server_pid (empty), and on exit asks the program ($app) to quit (killed after 30 s), takes
# the sync folder's mount away, stops the test server and removes the folder (kept, and
# named, with PARVELFS_KEEP); what the function `on_end` (when the script defines one)
# ends comes first.
# Called before run_under_xvfb (the script runs again inside the session, and calls it
# again there), the home exists before the X server and the session bus start, which
# then live in it too: what they and the services the bus starts (a login keyring)
# write stays in the run's one folder, removed by this one clean-up.
private_home() {
  if [ -z "${PARVELFS_IN_XVFB:-}" ]; then
    PARVEL_TEST_WORK="$(mktemp -d)"
    export PARVEL_TEST_WORK
    mkdir -p "$PARVEL_TEST_WORK/home/Parvel"
    return 0
  fi
  work="${PARVEL_TEST_WORK:-$(mktemp -d)}"
  server_pid=""
  app=""
  trap private_home_end EXIT
  mkdir -p "$work/home/Parvel"
  session_home "$work"
}
private_home_end() {
  local code=$?
  # What the script started besides (a watchdog, a keyring, a program it names otherwise)
  # goes first, when it says so in `on_end`.
  if declare -F on_end >/dev/null; then on_end || true; fi
  if [ -n "$app" ]; then
    "$program" -quit >/dev/null 2>&1 || true
    for _ in $(seq 1 300); do kill -0 "$app" 2>/dev/null || break; sleep 0.1; done
    kill -KILL "$app" 2>/dev/null || true
    wait "$app" 2>/dev/null || true
  fi
  if grep -q " $work/home/Parvel " /proc/mounts 2>/dev/null; then
    fusermount3 -uz "$work/home/Parvel" 2>/dev/null || true
  fi
  [ -n "$server_pid" ] && { kill "$server_pid" 2>/dev/null || true; wait "$server_pid" 2>/dev/null || true; }
  # A mount left below (a second program, a killed one) must not hold the removal.
  unmount_below "$work"
  [ -n "${PARVELFS_KEEP:-}" ] && echo "kept $work" >&2 || rm -rf "$work"
  exit "$code"
}

# A request to the test server's control interface ($control, which start_test_server
# sets): POST of the JSON $2 to $control/$1; fails with the server's refusal.
post() {
  curl -fsS --max-time 60 -X POST -H 'Content-Type: application/json' --data-binary "$2" \
    "$control/$1" >/dev/null
}

# The project's test server (plain HTTP) on a free port; sets server_pid, port and control.
start_test_server() {  # $1: the project's root, $2: the run's work folder
  python3 "$1/tests/server/parvel_test_server.py" --no-stdin >"$2/server.out" \
    2>"$2/server.log" &
  server_pid=$!
  wait_for test -s "$2/server.out" || fail "the test server did not start: $(cat "$2/server.log")"
  port="$(python3 -c 'import json,sys; print(json.loads(sys.argv[1])["port"])' "$(head -n 1 "$2/server.out")")"
  control="http://127.0.0.1:$port/_control"
}

skip() { echo "SKIP: $*"; exit 77; }

# A run of the program on its sync folder mounted in the private home, from the run's
# arguments ($1 the program, $3 the profile tool): sets program, profile_tool, here (the
# scripts' folder), root (the project's), sync and data; a machine without FUSE skips
# the run, and a hang's report ends with the program's log (log_of).
mount_run() {
  program="$1"
  profile_tool="$3"
  here="$(cd "$(dirname "$0")" && pwd)"
  root="$(cd "$here/../../.." && pwd)"
  [ -c /dev/fuse ] && command -v fusermount3 >/dev/null || skip "no FUSE"
  sync="$HOME/Parvel"
  data="$XDG_DATA_HOME/Parvel/Foldwise"
  log_of() { cat "$data"/log-*.ovlog 2>/dev/null || true; }
  on_hang() { echo "--- program log"; log_of | tail -n 60; }
}
