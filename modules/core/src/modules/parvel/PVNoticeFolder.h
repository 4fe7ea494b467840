#pragma once

#include <string>
#include <utility>
#include <vector>

namespace pv {
namespace sync {
namespace parvel {

// A folder as a change notice of the server names it: its names from the top of the
// account, parsed once from the notice's text ("/" or "\" between names; the text is
// always taken as a folder). The top of the account has no name.
class PVNoticeFolder {
 public:
  static PVNoticeFolder fromNotice(const std::string& text) {
    std::vector<std::string> names;
    std::string name;
    for (char c : text) {
      if (c == '/' || c == '\\') {
        if (!name.empty()) names.push_back(std::move(name));
        name.clear();
      } else {
        name.push_back(c);
      }
    }
    if (!name.empty()) names.push_back(std::move(name));
    return PVNoticeFolder(std::move(names));
  }

  bool isTop() const { return _names.empty(); }
  size_t depth() const { return _names.size(); }
  // The folder holding this one; the top's parent is the top.
  PVNoticeFolder parent() const {
    std::vector<std::string> names = _names;
    if (!names.empty()) names.pop_back();
    return PVNoticeFolder(std::move(names));
  }
  // The identifiers the state database keeps for the folder and its parent ("Name\");
  // empty for the top.
  std::string id() const { return isTop() ? std::string() : _names.back() + "\\"; }
  std::string parentId() const { return parent().id(); }
  // The stored path these names give ("A\B\"); empty for the top.
  std::string storedPath() const {
    std::string path;
    for (const std::string& name : _names) path += name + "\\";
    return path;
  }

 private:
  explicit PVNoticeFolder(std::vector<std::string> names) : _names(std::move(names)) {}

  std::vector<std::string> _names;
};

}  // namespace parvel
}  // namespace sync
}  // namespace pv
