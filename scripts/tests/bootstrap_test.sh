#!/usr/bin/env bash
# Runs scripts/bootstrap against stand-in dpkg-query, apt-get and id commands (nothing is
# installed) and checks what a newcomer sees: one line naming what is about to be
# installed when packages are missing, and silence when everything is there.
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
stubs="$(mktemp -d)"
trap 'rm -rf "$stubs"' EXIT

cat >"$stubs/apt-get" <<'STUB'
#!/usr/bin/env bash
echo "apt-get $*" >>"$STUBS_LOG"
STUB
cat >"$stubs/id" <<'STUB'
#!/usr/bin/env bash
echo 0
STUB
cat >"$stubs/dpkg-query" <<'STUB'
#!/usr/bin/env bash
# Every package counts as installed except those named in $MISSING.
for p in $MISSING; do [ "${!#}" = "$p" ] && exit 1; done
printf 'install ok installed'
STUB
chmod +x "$stubs"/*
export STUBS_LOG="$stubs/log"

fail() { echo "FAIL: $*" >&2; exit 1; }

out="$(PATH="$stubs:$PATH" MISSING="cmake libfmt-dev" "$root/scripts/bootstrap")"
[ "$(printf '%s\n' "$out" | grep -c '^bootstrap: installing 2 Debian packages')" = 1 ] ||
  fail "no announcement line: $out"
printf '%s\n' "$out" | grep -q 'cmake libfmt-dev' || fail "packages not named: $out"
grep -q 'install .*cmake libfmt-dev' "$STUBS_LOG" || fail "apt-get not asked to install"
grep -q 'apt-get -o DPkg::Lock::Timeout=[0-9]* install' "$STUBS_LOG" ||
  fail "apt-get not told to wait for a lock another apt holds"
printf '%s\n' "$out" | grep -q 'waiting' && fail "a wait told with no lock held: $out"

: >"$STUBS_LOG"
out="$(PATH="$stubs:$PATH" MISSING="" "$root/scripts/bootstrap")"
[ -z "$out" ] || fail "output with nothing to install: $out"
[ ! -s "$STUBS_LOG" ] || fail "apt-get called with nothing to install"

# Another apt holding a lock (the machine's own updates at first boot): the wait is told.
lock="$stubs/lock-frontend"
: >"$lock"
: >"$STUBS_LOG"
python3 - "$lock" "$stubs/held" <<'PY' &
import fcntl, os, sys, time
with open(sys.argv[1], "w") as f:
    fcntl.lockf(f, fcntl.LOCK_EX)
    open(sys.argv[2], "w").close()
    time.sleep(60)
PY
holder=$!
trap 'kill "$holder" 2>/dev/null; rm -rf "$stubs"' EXIT
for _ in $(seq 100); do [ -e "$stubs/held" ] && break; sleep 0.1; done
out="$(PATH="$stubs:$PATH" MISSING="cmake" PARVEL_APT_LOCKS="$stubs/missing $lock" \
  "$root/scripts/bootstrap")"
printf '%s\n' "$out" | grep -q "another apt holds $lock.*waiting up to" ||
  fail "the wait for a held lock is not told: $out"
grep -q 'install .*cmake' "$STUBS_LOG" || fail "apt-get not asked to install after the wait"
echo "bootstrap: ok"
