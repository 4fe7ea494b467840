#!/usr/bin/env bash
# What showing a folder of online-only files in a file manager costs: the real program
# signed in on a temporary profile (the project's test server on 127.0.0.1, on-demand
# files), under Xvfb with a private D-Bus session. The folder holds a 200 MB .bin, three
# 30 MB .bin files and a file without extension, names that give no type, so Nemo, Caja
# and Nautilus read the first bytes of each to tell it. Each file manager in turn shows
# the folder; the test server's request log then tells the bytes fetched per file
# (printed), which must stay within a few first blocks of 128 KiB, and every file stays
# online-only (Nemo reads the first bytes twice or three times, Caja and Nautilus once).
# A picture of each file manager on the folder is kept among the screenshots
# ("looks-nemo.png", ...). File managers not installed are passed over.
# Exits 77 (skipped) where FUSE cannot be used or no such file manager is installed.
set -euo pipefail
. "$(dirname "$0")/lib.sh"
# The home exists before the session, which lives in it.
private_home
run_under_xvfb "$@"
mount_run "$@"
managers=()
for manager in nemo caja nautilus; do
  command -v "$manager" >/dev/null && managers+=("$manager")
done
[ ${#managers[@]} -gt 0 ] || skip "no Nemo, Caja or Nautilus"
start_watchdog 360 "$work"

manager_pid=""
# Before private_home's clean-up (the program, the mount, the server, the folder).
on_end() {
  stop_watchdog
  if [ -n "${manager_pid:-}" ]; then kill "$manager_pid" 2>/dev/null || true; fi
}

start_test_server "$root" "$work"
base="http://127.0.0.1:$port"
user="looks@parvel.test"
password="pw-$RANDOM$RANDOM"
post sync/config '{"filecollections": true}' || fail "cannot configure the server"
post account "{\"user\": \"$user\", \"password\": \"$password\"}" || fail "cannot make the account"
post seed "{\"nodes\": [{\"path\": \"/webdav/$user/Looks/\"}]}" || fail "cannot seed the server"
# The files, of varied bytes, put on the server as another client would.
declare -A sizes=([big.bin]=200 [one.bin]=30 [two.bin]=30 [three.bin]=30 [rawdata]=30)
for name in "${!sizes[@]}"; do
  head -c "$((sizes[$name] * 1000000))" /dev/urandom >"$work/$name"
  curl -fsS --max-time 120 -u "$user:$password" -T "$work/$name" \
    "$base/webdav/$user/Looks/$name" >/dev/null || fail "cannot put $name on the server"
  rm -f "$work/$name"
done
mkdir -p "$sync" "$data"
"$profile_tool" "$data/settings.ini" "$base" "$user" "$password" "$sync/" on-demand ||
  fail "cannot write the profile"

mounted() { grep -q " $sync fuse" /proc/mounts; }
placed() {
  local name
  for name in "${!sizes[@]}"; do [ -f "$sync/Looks/$name" ] || return 1; done
}
"$program" >"$work/program.out" 2>&1 &
app=$!
wait_for mounted || fail "the sync folder was not mounted: $(log_of | tail -n 40)"
wait_for placed || fail "the first sync made no placeholders: $(log_of | tail -n 40)"
sleep 3  # the first pass settles

# The body bytes the server sent for GETs of each file of the folder, as "name bytes gets".
fetched() {
  curl -fsS --max-time 60 "$control/log" | python3 -c '
import json, sys
folder = sys.argv[1]
totals = {}
for entry in json.load(sys.stdin):
    if entry.get("method") == "GET" and entry.get("path", "").startswith(folder):
        name = entry["path"][len(folder):]
        bytes_, gets = totals.get(name, (0, 0))
        totals[name] = (bytes_ + entry.get("body_sent", 0), gets + 1)
for name in sys.argv[2:]:
    bytes_, gets = totals.get(name, (0, 0))
    print(name, bytes_, gets)
' "/webdav/$user/Looks/" "${!sizes[@]}"
}
# Whether every file of the folder is still online-only (the placeholder's record says
# its content is not on the disk).
online_only() {
  local name state
  for name in "${!sizes[@]}"; do
    state="$(python3 -c 'import os, sys; print(os.getxattr(sys.argv[1], "user.parvel.cf")[1])' \
      "$sync/Looks/$name" 2>/dev/null)" || return 1
    [ $((state & 4)) -ne 0 ] || { echo "$name is no longer online-only (state $state)"; return 1; }
  done
}

limit=$((4 * 131072))
failed=""
for manager in "${managers[@]}"; do
  post log/clear '{}' || fail "cannot clear the request log"
  case "$manager" in
    nemo) nemo --no-desktop "$sync/Looks" >"$work/$manager.out" 2>&1 & ;;
    caja) caja --no-desktop "$sync/Looks" >"$work/$manager.out" 2>&1 & ;;
    nautilus) nautilus --new-window "$sync/Looks" >"$work/$manager.out" 2>&1 & ;;
  esac
  manager_pid=$!
  timeout 120 xdotool search --sync --onlyvisible --pid "$manager_pid" >/dev/null ||
    fail "$manager showed no window: $(tail -n 20 "$work/$manager.out")"
  # The folder is shown and its files' types told: the requests stop coming.
  last=-1
  for _ in $(seq 1 30); do
    sleep 2
    now="$(curl -fsS --max-time 60 "$control/log" | python3 -c 'import json,sys; print(len(json.load(sys.stdin)))')"
    [ "$now" = "$last" ] && break
    last="$now"
  done
  PARVELFS_SCREENSHOTS="${PARVELFS_SCREENSHOTS:-$work}" screenshot "looks-$manager"
  echo "$manager: bytes fetched per shown file"
  while read -r name bytes gets; do
    echo "  $name (${sizes[$name]} MB): $bytes bytes in $gets GETs"
    [ "$bytes" -le "$limit" ] || failed="$failed $manager:$name=$bytes"
  done < <(fetched)
  kill "$manager_pid" 2>/dev/null
  wait "$manager_pid" 2>/dev/null || true
  manager_pid=""
  # Nautilus leaves its process to the session bus: it goes with the run's session.
  wait_for online_only || failed="$failed $manager:fetched-whole"
done
[ -z "$failed" ] || fail "showing the folder fetched more than the first blocks:$failed"
echo "PASS: showing a folder of online-only files fetched at most the first blocks"
