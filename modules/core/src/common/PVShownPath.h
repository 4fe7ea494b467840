#pragma once

#include <algorithm>
#include <string>

namespace pv {

// A record text ("Docs\Sub\a.txt", see PVRecordPath) as a person reads it in a log line
// or a message: "/" between the names ("Docs/Sub/a.txt"). A safe name never holds the
// record's separator, so no name is changed.
inline std::string shownRecordPath(std::string text) {
  std::replace(text.begin(), text.end(), '\\', '/');
  return text;
}

}  // namespace pv
