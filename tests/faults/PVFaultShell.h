// Another program of the user run from a fault run: a shell word, a command's outcome,
// and the mark of the copies the sync keeps. Shared by the scenarios, which the
// sanitizer build compiles in batches of one unit.
#pragma once

#include <sys/wait.h>

#include <cstdio>
#include <string>

namespace pvtest {
namespace faults {

// The mark the sync puts in the name of a copy it keeps beside another version.
inline const std::string kCopyMark = " (Local Copy)";

// `text` as one word of /bin/sh.
inline std::string shellWord(const std::string& text) {
  std::string out = "'";
  for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// What a command printed on its standard output and whether it ended well.
struct CommandRun {
  std::string output;
  bool ok = false;
};

// Runs `command` in a shell of its own, as another program of the user (its standard
// error dropped).
inline CommandRun runCommand(const std::string& command) {
  CommandRun result;
  FILE* pipe = ::popen(("exec " + command + " 2>/dev/null").c_str(), "r");
  if (!pipe) return result;
  char buffer[65536];
  size_t count;
  while ((count = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) {
    result.output.append(buffer, count);
  }
  const int status = ::pclose(pipe);
  result.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  return result;
}

}  // namespace faults
}  // namespace pvtest
