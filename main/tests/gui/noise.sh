# The lines a person should never find in the program's output or its log, as extended
# regular expressions. Sourced by lib.sh (noise_in) and checked on its own by
# test_noise_check.sh.
NOISE_PATTERNS=(
  # QML errors: a document evaluated against an object that went, a binding loop.
  'TypeError|Binding loop|ReferenceError'
  # Source files of the build, with or without their folder: a path, or "file.cpp:132".
  '/[A-Za-z0-9_./-]+\.(cpp|h)\b'
  '\b[A-Za-z0-9_]+\.(cpp|cc|h|hpp):[0-9]+'
  # Windows separators between two names ("Docs\report.txt", "\tmp\x"). A control byte
  # a line carries is written as "\xNN", which is no separator.
  '[A-Za-z0-9_.~-]\\([^x]|x[^0-9a-f]|x[0-9a-f][^0-9a-f]|x[0-9a-f]?$)'
  # Words misspelt in the program's own lines.
  '\b(Fecth|[Uu]nknow|diretory|recieve|seperat|occured|sucess|succesful|[Ee]xeption|localy|[Ss]toped)\b'
  # A destructor's trace ("~OVCancellationToken", a line's text starting "~Context").
  '(^|[^A-Za-z0-9_$])~(OV|PV)[A-Za-z0-9_]+|:> ~[A-Z][A-Za-z0-9_]*\b'
  # The process's own descriptor paths, which mean nothing to a person.
  '/proc/self/fd/'
  # Qt's warnings about its own devices (a socket read after it closed).
  'QIODevice::[A-Za-z]+ ?\('
)

# Prints the offending lines (at most 20) of the files and returns 1 when any holds one.
noise_in() {
  local pattern found
  pattern="$(IFS='|'; echo "${NOISE_PATTERNS[*]}")"
  found="$(grep -hE "$pattern" "$@" 2>/dev/null | head -n 20)"
  [ -z "$found" ] && return 0
  echo "$found"
  return 1
}
