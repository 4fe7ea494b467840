#pragma once

#include <algorithm>
#include <string>
#include <vector>

namespace pv {

// A record text ("Docs\Sub\a.txt", see PVRecordPath) as a person reads it in a log line
// or a message: "/" between the names ("Docs/Sub/a.txt"). A safe name never holds the
// record's separator, so no name is changed.
inline std::string shownRecordPath(std::string text) {
  std::replace(text.begin(), text.end(), '\\', '/');
  return text;
}

// Names as a message lists them: "a, b, c and 4 more" (the first three, then how many
// more there are).
inline std::string shownNames(const std::vector<std::string>& names) {
  constexpr size_t kShown = 3;
  std::string text;
  for (size_t i = 0; i < names.size() && i < kShown; ++i) {
    text += (i == 0 ? "" : ", ") + names[i];
  }
  if (names.size() > kShown) {
    text += " and " + std::to_string(names.size() - kShown) + " more";
  }
  return text;
}

}  // namespace pv
