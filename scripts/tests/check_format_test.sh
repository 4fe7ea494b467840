#!/usr/bin/env bash
# The format check passes on a tree formatted as .clang-format says and fails, naming
# the file, on a copy holding one drifted source (run outside git, where the check finds
# the sources by walking the tree).
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
tree="$(mktemp -d)"
trap 'rm -rf "$tree"' EXIT

fail() { echo "FAIL: $*" >&2; exit 1; }

cp "$root/.clang-format" "$tree/"
mkdir -p "$tree/runtime/base" "$tree/main/src/app"
printf 'namespace ov {\n\nint twice(int value) { return value * 2; }\n\n}  // namespace ov\n' \
  >"$tree/runtime/base/Formatted.cpp"
printf '#pragma once\n\nint half(int value);\n' >"$tree/main/src/app/Formatted.h"

out="$("$root/scripts/check_format" "$tree")" || fail "a formatted tree fails: $out"
printf '%s\n' "$out" | grep -q '^2 files formatted' || fail "files not counted: $out"

printf 'namespace ov {\nint   twice( int value ){return value*2;}\n}\n' \
  >"$tree/runtime/base/Drifted.cpp"
status=0
out="$("$root/scripts/check_format" "$tree")" || status=$?
[ "$status" -eq 1 ] || fail "a drifted file passes (status $status): $out"
printf '%s\n' "$out" | grep -q '^  runtime/base/Drifted.cpp$' || fail "the drifted file not named: $out"
printf '%s\n' "$out" | grep -q 'Formatted' && fail "a formatted file named: $out"
echo "check_format: ok"
