#!/usr/bin/env bash
# What showing the sync folder in a file manager costs the server, end to end: the real
# program signed in on a temporary profile (the project's test server on 127.0.0.1,
# on-demand files, the sync folder mounted in the home folder) and the real Thunar,
# under Xvfb with a private D-Bus session.
# Thunar shows a folder of online-only files without a type (it reads the first bytes of
# each to tell its type) while the program is stopped, and stays open while the program
# starts again: its watch of the folder then still looks at the files under the mount.
# Each file costs at most one request for its first block, however long Thunar shows the
# folder and however often it shows it anew (View > Reload); the requests per minute are
# printed.
# Exits 77 (skipped) where FUSE or Thunar cannot be used.
set -euo pipefail
. "$(dirname "$0")/lib.sh"
private_home
run_under_xvfb "$@"
mount_run "$@"
command -v thunar >/dev/null || skip "no Thunar"
start_watchdog 330 "$work"

keyring_pid=""
fm_pid=""
on_end() {
  stop_watchdog
  [ -n "${fm_pid:-}" ] && kill "$fm_pid" 2>/dev/null
  [ -n "${keyring_pid:-}" ] && kill "$keyring_pid" 2>/dev/null && wait "$keyring_pid" 2>/dev/null
  return 0
}

start_keyring "$work"
start_test_server "$root" "$work"
user="requests@parvel.test"
password="pw-$RANDOM$RANDOM"
files=8
post sync/config '{"filecollections": true}' || fail "cannot configure the server"
post account "{\"user\": \"$user\", \"password\": \"$password\"}" || fail "cannot make the account"
# Files without a name's type, each larger than the first block a look at it costs.
python3 - "$user" "$files" >"$work/seed.json" <<'PY'
import base64, json, os, sys
user, files = sys.argv[1], int(sys.argv[2])
nodes = [{"path": "/webdav/%s/Scans/" % user}]
nodes += [{"path": "/webdav/%s/Scans/scan-%d" % (user, n),
           "content_b64": base64.b64encode(os.urandom(300000)).decode("ascii")}
          for n in range(1, files + 1)]
print(json.dumps({"nodes": nodes}))
PY
curl -fsS --max-time 60 -X POST -H 'Content-Type: application/json' \
  --data-binary @"$work/seed.json" "$control/seed" >/dev/null || fail "cannot seed the server"
mkdir -p "$sync" "$data"
"$profile_tool" "$data/settings.ini" "http://127.0.0.1:$port" "$user" "$password" "$sync/" on-demand ||
  fail "cannot write the profile"

mounted() { grep -q " $sync fuse" /proc/mounts; }
synced() { [ "$(ls "$sync/Scans" 2>/dev/null | wc -l)" = "$files" ]; }
# The GETs of each file of the folder so far, one line "<count> <name>" each.
gets_per_file() {
  curl -fsS --max-time 60 "$control/log" | python3 -c '
import collections, json, sys
counts = collections.Counter(e["path"].rsplit("/", 1)[-1] for e in json.load(sys.stdin)
                             if e["method"] == "GET" and "/Scans/scan-" in e["path"])
for name, count in sorted(counts.items()):
    print(count, name)'
}
gets() { gets_per_file | awk '{ n += $1 } END { print n + 0 }'; }

"$program" >"$work/program.out" 2>&1 &
app=$!
wait_for mounted || fail "the sync folder was not mounted: $(log_of | tail -n 40)"
wait_for synced || fail "the first sync brought nothing: $(log_of | tail -n 40)"
timeout 240 "$program" -quit || fail "-quit did not end with 0"
wait_exit "$app" || fail "the program did not end"
app=""
! mounted || fail "the sync folder stayed mounted"

# Thunar shows the folder while the program is stopped.
thunar "$sync/Scans" >"$work/thunar.out" 2>&1 &
fm_pid=$!
timeout 120 xdotool search --sync --onlyvisible --pid "$fm_pid" >/dev/null ||
  fail "Thunar showed no window: $(tail -n 20 "$work/thunar.out")"
screenshot thunar-stopped-view
post log/clear '{}' || fail "cannot clear the request log"

rm -f "$data"/log-*.ovlog
"$program" >>"$work/program.out" 2>&1 &
app=$!
wait_for mounted || fail "the sync folder was not mounted again: $(log_of | tail -n 40)"
signed_in() { log_of | grep -qF "Starting remote FS Watcher."; }
wait_for signed_in || fail "the program did not sign in again: $(log_of | tail -n 40)"
# The folder shown anew (View > Reload, as a person does): Thunar reads the first bytes
# of each file to tell its type. Pressed again until it has: keys that reach the window
# before it takes them are lost.
window="$(xdotool search --onlyvisible --pid "$fm_pid" | tail -n 1)"
looked_at() { [ "$(gets)" -gt 0 ]; }
for attempt in $(seq 1 20); do
  xdotool windowfocus --sync "$window" 2>/dev/null || true
  xdotool key ctrl+r
  for _ in $(seq 1 50); do looked_at && break; sleep 0.1; done
  looked_at && break
done
looked_at || {
  screenshot thunar-restart-failed
  fail "Thunar did not look at the files: $(ls -la "$sync/Scans"; log_of | tail -n 30)"
}
screenshot thunar-restart-view
# Then the folder costs nothing more, however long it is shown and however often it is
# shown anew: the requests are counted for a while (PARVELFS_WATCH_SECONDS, 20 by
# default) while the folder is reloaded every 5 s, and told per minute.
watch="${PARVELFS_WATCH_SECONDS:-20}"
started=$SECONDS
first="$(gets)"
previous=$first
while [ $((SECONDS - started)) -lt "$watch" ]; do
  xdotool windowfocus --sync "$window" 2>/dev/null || true
  xdotool key ctrl+r
  sleep 5
  now="$(gets)"
  echo "requests for the files in the last 5 s (at $((SECONDS - started)) s): $((now - previous))"
  previous=$now
done
echo "requests for the files per minute while Thunar shows the folder:" \
  "$(((previous - first) * 60 / (SECONDS - started)))"
echo "GETs per file: $(gets_per_file | tr '\n' ' ')"
over="$(gets_per_file | awk '$1 > 1')"
[ -z "$over" ] || fail "showing the folder fetched a file's first block again and again: $over"
echo "file manager requests: ok"
