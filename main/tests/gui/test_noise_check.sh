#!/usr/bin/env bash
# The window runs' noise check (noise.sh) on lines a user found in a log and on the
# standard output, and on ordinary lines it must leave alone. Needs no window.
set -euo pipefail
. "$(dirname "$0")/noise.sh"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
failed=0
prefix='| [4211] (2026-12-16 09:12:44) :> '

# Each line alone must be found.
noisy=(
  "${prefix}Ignored exception: PVParvelUserProfileModel.cpp:132"
  "${prefix}Ignored exception: /work/main/main/src/ui/PVUIHelper.cpp:116"
  "${prefix}Error listing folder \\Docs\\Sub"
  'File has unsupported attributes for placeholder conversion: \tmp\parvel-x\sparse.bin'
  "${prefix}Cannot delete Docs\\old.txt"
  "${prefix}| Fecth acl '/Docs/' 0s"
  "${prefix}Connection unknow WSCommandsQueue"
  "${prefix}Stoped diff pool."
  "${prefix}~OVCancellationToken"
  "${prefix}~OVCancellationTokenSource"
  "${prefix}~Context"
  "${prefix}Cannot free up /proc/self/fd/42/Docs/a.txt: it is open"
  'QIODevice::read (QTcpSocket): device not open'
  'qrc:/qt/tray/PVWidget.qml:12: TypeError: Cannot read property of null'
)
for line in "${noisy[@]}"; do
  printf '%s\n' "$line" >"$work/log"
  if noise_in "$work/log" >/dev/null; then
    echo "FAIL: not found: $line"
    failed=1
  fi
done

# None of these may be found.
quiet=(
  "${prefix}Downloaded /home/ann/Parvel/Docs/report.txt"
  "${prefix}Name refused: Docs/a\\x0ab.txt (a control byte)"
  "${prefix}Name refused: Docs/tab\\x09"
  "${prefix}Skipped Docs/~\$report.docx (an office lock file)"
  "${prefix}Connection unknown to 127.0.0.1:8443 WSCommandsQueue"
  "${prefix}Ignored exception while loading the user's quota: 404 Not Found"
  "${prefix}| Fetch acl '/Docs/' 0s"
  "${prefix}Stopped diff pool."
)
printf '%s\n' "${quiet[@]}" >"$work/log"
if found="$(noise_in "$work/log")"; then :; else
  echo "FAIL: ordinary lines taken for noise:"
  echo "$found"
  failed=1
fi
[ $failed = 0 ] && echo "PASS"
exit $failed
