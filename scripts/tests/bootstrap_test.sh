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

: >"$STUBS_LOG"
out="$(PATH="$stubs:$PATH" MISSING="" "$root/scripts/bootstrap")"
[ -z "$out" ] || fail "output with nothing to install: $out"
[ ! -s "$STUBS_LOG" ] || fail "apt-get called with nothing to install"
echo "bootstrap: ok"
