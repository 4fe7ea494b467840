#!/usr/bin/env bash
# Two processes of the real program: the first creates its data folder and log and
# listens; later starts hand their command lines to it and end with 0; -quit waits until
# the first has gone. Run with an empty HOME, with a HOME path of 150 characters (with
# and without XDG_RUNTIME_DIR), and after the first instance was killed.
set -euo pipefail
. "$(dirname "$0")/lib.sh"
run_under_xvfb "$@"
program="$1"

work="$(mktemp -d)"
first_pid=""
cleanup() {
  [ -n "$first_pid" ] && kill -9 "$first_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

log_of() { cat "$HOME/.local/share/Parvel/Foldwise/"log-*.ovlog 2>/dev/null || true; }
log_has() { log_of | grep -qF -- "$1"; }

start_first() {
  "$program" >"$work/first.out" 2>&1 &
  first_pid=$!
  wait_for log_has "Deferred start" || fail "the first instance did not start: $(log_of)"
}

forward() {
  timeout 180 "$program" "$@" || fail "a second instance with '$*' did not end with 0"
  wait_for log_has "Command line received" || fail "nothing received"
}

# Sends raw bytes to the instance socket (python: no Qt client involved).
send_raw() {
  python3 - "$1" "$2" <<'PY'
import socket, sys, time
s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
s.connect(sys.argv[1])
data = bytes.fromhex(sys.argv[2])
if data:
    s.sendall(data)
time.sleep(1.5)
s.close()
PY
}

quit_first() {
  timeout 240 "$program" -quit || fail "-quit did not end with 0"
  wait_exit "$first_pid" ||
    fail "the first instance ended with $? (124: still running): $(tail -n 40 "$work/first.out")"
  first_pid=""
  log_has "application exit, code 0" || fail "no orderly exit in the log"
}

check_instance() {  # $1: case name, $2: expected folder of the socket
  local socket="$2/halden.orvane.parvel.lock.socket"
  rm -f "$HOME/.local/share/Parvel/Foldwise/"log-*.ovlog
  start_first
  [ -d "$HOME/.local/share/Parvel/Foldwise" ] || fail "$1: no data folder"
  log_of | head -1 | grep -q '^= \[' || fail "$1: the log does not start with '=': $(log_of | head -1)"
  [ -S "$socket" ] || fail "$1: no socket at $socket: $(log_of | grep "Starting single")"
  [ "$(stat -c %a "$socket")" = 700 ] || [ "$(stat -c %a "$socket")" = 600 ] ||
    fail "$1: the socket is open to others ($(stat -c %a "$socket"))"

  # Nothing sent, and a lone program path: dropped, and the instance keeps listening.
  send_raw "$socket" ""
  send_raw "$socket" "00000001000000020070"
  forward -share /tmp/x
  local received
  received="$(log_of | grep "Command line received" || true)"
  [ "$(printf '%s\n' "$received" | wc -l)" = 1 ] || fail "$1: unexpected forwards: $received"
  printf '%s\n' "$received" | grep -qF "[\"$program\", \"-share\", \"/tmp/x\"]" ||
    fail "$1: received $received"
  timeout 180 "$program" || fail "$1: a plain second start did not end with 0"
  wait_for sh -c "cat '$HOME/.local/share/Parvel/Foldwise/'log-*.ovlog | grep -qF '[\"$program\", \"-show\"]'" ||
    fail "$1: no -show for a plain second start"
  quit_first
  [ ! -e "$socket" ] || fail "$1: the socket stayed after the exit"
}

# 1. An empty HOME without a runtime folder: everything in the data folder.
export HOME="$work/home"
mkdir -p "$HOME"
unset XDG_DATA_HOME XDG_CONFIG_HOME XDG_CACHE_HOME
unset XDG_RUNTIME_DIR
check_instance "empty home" "$HOME/.local/share/Parvel/Foldwise"

# 2. A HOME path of 150 characters with a runtime folder.
long="$work/h"
while [ ${#long} -lt 150 ]; do long="${long}x"; done
long="${long:0:150}"
export HOME="$long"
mkdir -p "$HOME" "$work/run"
chmod 700 "$work/run"
export XDG_RUNTIME_DIR="$work/run"
check_instance "long home" "$XDG_RUNTIME_DIR"

# 3. The same HOME without a runtime folder: a private folder of the temporary folder
# (one of this run: another run of the same user at once would share the system's).
unset XDG_RUNTIME_DIR
export TMPDIR="$work/tmp"
mkdir -p "$TMPDIR"
check_instance "long home, no runtime folder" "$TMPDIR/parvelfs-$(id -u)"
# 3b. Where that folder goes, someone planted a link (to a folder of the user's here): it
# is left as it is, and the program does not start rather than run without its socket,
# beside a second instance.
export TMPDIR="$work/tmp-planted"
mkdir -p "$TMPDIR" "$work/planted"
chmod 755 "$work/planted"
ln -s "$work/planted" "$TMPDIR/parvelfs-$(id -u)"
status=0
timeout 120 "$program" >"$work/refused.out" 2>&1 || status=$?
[ "$status" = 3 ] || fail "a start with a planted link ended with $status: $(cat "$work/refused.out")"
grep -qF "Cannot start: the folder $TMPDIR/parvelfs-$(id -u) for the single-instance socket is refused: it is a symbolic link" \
  "$work/refused.out" || fail "the refused start said: $(cat "$work/refused.out")"
[ "$(stat -c %a "$work/planted")" = 755 ] || fail "the link's target was changed to $(stat -c %a "$work/planted")"
[ -z "$(ls -A "$work/planted")" ] || fail "the program put files behind the link: $(ls -A "$work/planted")"
[ -L "$TMPDIR/parvelfs-$(id -u)" ] || fail "the planted link was taken away"
unset TMPDIR

# 4. A crashed first instance leaves its socket; the next start takes the name over.
export XDG_RUNTIME_DIR="$work/run"
rm -f "$HOME/.local/share/Parvel/Foldwise/"log-*.ovlog
start_first
kill -9 "$first_pid"
wait "$first_pid" 2>/dev/null || true
first_pid=""
[ -S "$XDG_RUNTIME_DIR/halden.orvane.parvel.lock.socket" ] || fail "no stale socket to test with"
check_instance "after a crash" "$XDG_RUNTIME_DIR"
# 5. A termination signal (the session ends) is an orderly exit: the socket goes.
rm -f "$HOME/.local/share/Parvel/Foldwise/"log-*.ovlog
start_first
kill -TERM "$first_pid"
wait_exit "$first_pid" || fail "the instance ended with $? on SIGTERM (124: still running)"
first_pid=""
log_has "Signal 15 received, quitting" || fail "SIGTERM not seen: $(log_of)"
log_has "application exit, code 0" || fail "no orderly exit on SIGTERM"
[ ! -e "$XDG_RUNTIME_DIR/halden.orvane.parvel.lock.socket" ] || fail "the socket stayed after SIGTERM"

# 6. Clients that connect and send nothing never hold the instance: while 200 of them
# are connected, a later start still hands its line over, and each idle one is dropped.
rm -f "$HOME/.local/share/Parvel/Foldwise/"log-*.ovlog
start_first
python3 - "$XDG_RUNTIME_DIR/halden.orvane.parvel.lock.socket" "$work/idle" <<'PY' &
import os, select, socket, sys, time
path, report = sys.argv[1], sys.argv[2]
# A full backlog refuses a connection for the moment (EAGAIN): it is tried again, for
# a minute at most, so an instance that takes one connection a second gets far fewer.
clients, deadline = [], time.time() + 60
while len(clients) < 200 and time.time() < deadline:
    s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    s.setblocking(False)
    try:
        s.connect(path)
        clients.append(s)
    except BlockingIOError:
        s.close()
        time.sleep(0.01)
with open(report + ".tmp", "w") as out:
    out.write("open %d\n" % len(clients))
os.rename(report + ".tmp", report)
# Hold them, sending nothing, until the instance closes each (or 120 s pass).
closed, deadline = 0, time.time() + 120
while clients and time.time() < deadline:
    ready, _, _ = select.select(clients, [], [], 1)
    for s in ready:
        try:
            data = s.recv(1)
        except OSError:
            data = b""
        if not data:
            clients.remove(s)
            s.close()
            closed += 1
with open(report, "a") as out:
    out.write("closed %d\n" % closed)
PY
holder_pid=$!
wait_for test -f "$work/idle" || fail "the idle clients did not connect"
grep -qx "open 200" "$work/idle" || fail "the instance did not take 200 connections: $(cat "$work/idle")"
timeout 60 "$program" -share /tmp/idle || fail "a start beside 200 idle clients did not end with 0"
wait_for log_has '"-share", "/tmp/idle"]' || fail "the line beside 200 idle clients was lost"
wait "$holder_pid" || true
grep -qx "closed 200" "$work/idle" || fail "idle clients were kept open: $(cat "$work/idle")"
quit_first

# 7. -quit with no instance running ends at once with 0 and starts nothing.
rm -f "$HOME/.local/share/Parvel/Foldwise/"log-*.ovlog
timeout 180 "$program" -quit || fail "-quit alone did not end with 0"
log_has "waiting done" || fail "-quit alone did not wait: $(log_of)"
! log_has "Deferred start" || fail "-quit alone started the program"
[ ! -e "$XDG_RUNTIME_DIR/halden.orvane.parvel.lock.socket" ] || fail "-quit alone left a socket"
echo "single instance: ok"
