#include "desktop/PVThunarActions.h"

#include <cstdlib>
#include <sstream>

#include "desktop/PVDesktopFiles.h"
#include "runtime/xml/OVXmlText.h"

namespace pv {
namespace desktop {

namespace {

// Names, icons and command lines as single lines of Thunar's list (apostrophes as they are).
constexpr ov::xml::OVXmlEscape kOneLine = ov::xml::OVXmlEscape::kOneLine;

constexpr const char* kEmpty =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<actions>\n</actions>\n";

// One verb as a custom action: what it applies to (Thunar's kinds of items) and how it
// starts the program.
struct Action {
  const char* id;
  std::string PVFileManagerVerbs::Config::*title;
  const char* option;
  bool folders;
  bool files;
};

std::vector<Action> actionList() {
  using C = PVFileManagerVerbs::Config;
  return {
      {"move", &C::move, "-move", true, true},
      {"share", &C::share, "-share", true, false},
      {"link", &C::link, "-share", false, true},
      {"online", &C::online, "-placeholder", false, true},
      {"offline", &C::offline, "-offline", false, true},
  };
}

// The executable as one word of the command line Thunar splits as a shell would (single
// quotes), with "%" doubled since Thunar reads "%x" as a field of the selection.
std::string commandWord(const std::string& text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\'') {
      out += "'\\''";
    } else if (c == '%') {
      out += "%%";
    } else {
      out += c;
    }
  }
  return out + "'";
}

// What a scan of a list of actions finds: the root element "<actions>" and the
// "<action>" elements right below it, with their unique ids. Comments, CDATA sections,
// processing instructions and the document type declaration are stepped over as what
// they are, so text inside them is never taken for an element.
struct ActionList {
  struct Action {
    size_t begin = 0;  // "<action"
    size_t end = 0;    // after its end tag
    std::string uniqueId;
  };
  std::vector<Action> actions;
  // The root's end tag "</actions>", or, for an empty root "<actions/>", that tag.
  size_t closeBegin = 0;
  size_t closeEnd = 0;
  bool emptyRoot = false;
};

bool startsWith(const std::string& text, size_t at, const char* prefix) {
  return text.compare(at, std::char_traits<char>::length(prefix), prefix) == 0;
}

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// The end of the declaration "<!..." that starts at `at` (after its ">"), stepping over
// quoted texts and an internal subset in brackets; npos when it does not end.
size_t declarationEnd(const std::string& text, size_t at) {
  int brackets = 0;
  for (size_t i = at + 2; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '"' || c == '\'') {
      i = text.find(c, i + 1);
      if (i == std::string::npos) return i;
    } else if (startsWith(text, i, "<!--")) {
      i = text.find("-->", i + 4);
      if (i == std::string::npos) return i;
      i += 2;
    } else if (c == '[') {
      ++brackets;
    } else if (c == ']') {
      --brackets;
    } else if (c == '>' && brackets <= 0) {
      return i + 1;
    }
  }
  return std::string::npos;
}

// Scans `text` as a list of actions; false when it is not a well-formed one (its
// elements do not nest, something does not end, the root is not "<actions>").
bool scan(const std::string& text, ActionList& list) {
  list = ActionList();
  std::vector<std::string> open;
  bool rootDone = false;
  bool inAction = false;    // in an "<action>" right below the root
  bool inUniqueId = false;  // in the "<unique-id>" of an action right below the root
  size_t i = 0;
  while (i < text.size()) {
    if (text[i] != '<') {
      size_t next = text.find('<', i);
      if (next == std::string::npos) next = text.size();
      if (inUniqueId) list.actions.back().uniqueId.append(text, i, next - i);
      i = next;
      continue;
    }
    if (startsWith(text, i, "<!--")) {
      const size_t end = text.find("-->", i + 4);
      if (end == std::string::npos) return false;
      i = end + 3;
    } else if (startsWith(text, i, "<![CDATA[")) {
      const size_t end = text.find("]]>", i + 9);
      if (end == std::string::npos || open.empty()) return false;
      if (inUniqueId) list.actions.back().uniqueId.append(text, i + 9, end - i - 9);
      i = end + 3;
    } else if (startsWith(text, i, "<?")) {
      const size_t end = text.find("?>", i + 2);
      if (end == std::string::npos) return false;
      i = end + 2;
    } else if (startsWith(text, i, "<!")) {
      // The document type, before the root only.
      if (!open.empty() || rootDone) return false;
      i = declarationEnd(text, i);
      if (i == std::string::npos) return false;
    } else if (startsWith(text, i, "</")) {
      size_t end = i + 2;
      while (end < text.size() && !isSpace(text[end]) && text[end] != '>') ++end;
      const std::string name = text.substr(i + 2, end - i - 2);
      while (end < text.size() && isSpace(text[end])) ++end;
      if (end >= text.size() || text[end] != '>' || open.empty() || open.back() != name) {
        return false;
      }
      ++end;
      if (open.size() == 1) {
        list.closeBegin = i;
        list.closeEnd = end;
        rootDone = true;
      } else if (open.size() == 2 && inAction) {
        list.actions.back().end = end;
        inAction = false;
      } else if (open.size() == 3 && inUniqueId) {
        inUniqueId = false;
      }
      open.pop_back();
      i = end;
    } else {
      size_t end = i + 1;
      while (end < text.size() && !isSpace(text[end]) && text[end] != '>' && text[end] != '/') {
        ++end;
      }
      const std::string name = text.substr(i + 1, end - i - 1);
      // Attributes, their values quoted either way.
      while (end < text.size() && text[end] != '>') {
        if (text[end] == '"' || text[end] == '\'') {
          end = text.find(text[end], end + 1);
          if (end == std::string::npos) return false;
        }
        ++end;
      }
      if (name.empty() || end >= text.size()) return false;
      const bool empty = text[end - 1] == '/';
      ++end;
      if (open.empty()) {
        if (rootDone || name != "actions") return false;
        if (empty) {
          list.closeBegin = i;
          list.closeEnd = end;
          list.emptyRoot = true;
          rootDone = true;
        }
      } else if (open.size() == 1 && name == "action") {
        list.actions.push_back({i, empty ? end : 0, std::string()});
        inAction = !empty;
      } else if (open.size() == 2 && inAction && name == "unique-id" && !empty) {
        inUniqueId = true;
      }
      if (!empty) open.push_back(name);
      i = end;
    }
  }
  if (!open.empty() || !rootDone) return false;
  for (ActionList::Action& action : list.actions) {
    std::string& id = action.uniqueId;
    const size_t first = id.find_first_not_of(" \t\r\n");
    const size_t last = id.find_last_not_of(" \t\r\n");
    id = first == std::string::npos ? std::string() : id.substr(first, last - first + 1);
  }
  return true;
}

bool ours(const ActionList::Action& action) {
  return action.uniqueId.rfind(PVThunarActions::kIdPrefix, 0) == 0;
}

}  // namespace

std::string PVThunarActions::path(const std::string& configHome) {
  return configHome + "/Thunar/uca.xml";
}

std::string PVThunarActions::systemFile() {
  const char* value = std::getenv("XDG_CONFIG_DIRS");
  std::string dirs = value && *value ? value : "/etc/xdg";
  std::stringstream list(dirs);
  std::string dir;
  while (std::getline(list, dir, ':')) {
    if (dir.empty() || dir[0] != '/') continue;
    std::string text;
    if (PVDesktopFiles::readFile(dir + "/Thunar/uca.xml", text)) return dir + "/Thunar/uca.xml";
  }
  return std::string();
}

std::string PVThunarActions::actions(const PVFileManagerVerbs::Config& config) {
  const std::string command = commandWord(config.executable);
  std::string out;
  for (const Action& action : actionList()) {
    out += "<action>\n";
    out += "\t<icon>" + ov::xml::escape(config.icon, kOneLine) + "</icon>\n";
    out += "\t<name>" + ov::xml::escape(config.*action.title, kOneLine) + "</name>\n";
    out += "\t<submenu></submenu>\n";
    out += "\t<unique-id>" + std::string(kIdPrefix) + action.id + "</unique-id>\n";
    // %F: every selected path, each quoted by Thunar as one word.
    out += "\t<command>" + ov::xml::escape(command + " " + action.option + " %F", kOneLine) +
           "</command>\n";
    out += "\t<description>Parvel Foldwise</description>\n";
    out += "\t<range></range>\n";
    out += "\t<patterns>*</patterns>\n";
    if (action.folders) out += "\t<directories/>\n";
    if (action.files) {
      out +=
          "\t<audio-files/>\n\t<image-files/>\n\t<other-files/>\n\t<text-files/>\n"
          "\t<video-files/>\n";
    }
    out += "</action>\n";
  }
  return out;
}

bool PVThunarActions::isActionList(const std::string& text) {
  ActionList list;
  return scan(text, list);
}

bool PVThunarActions::strip(const std::string& text, std::string& out) {
  ActionList list;
  if (!scan(text, list)) return false;
  out.clear();
  size_t kept = 0;
  for (const ActionList::Action& action : list.actions) {
    if (!ours(action)) continue;
    // The element with the indentation before it and the line break after it.
    size_t begin = action.begin;
    while (begin > kept && (text[begin - 1] == ' ' || text[begin - 1] == '\t')) --begin;
    size_t end = action.end;
    if (end < text.size() && text[end] == '\r') ++end;
    if (end < text.size() && text[end] == '\n') ++end;
    out.append(text, kept, begin - kept);
    kept = end;
  }
  out.append(text, kept, std::string::npos);
  return true;
}

bool PVThunarActions::merge(const std::string& text, const std::string& ours, std::string& out) {
  std::string stripped;
  ActionList list;
  if (!strip(text, stripped) || !scan(stripped, list)) return false;
  if (list.emptyRoot) {
    out = stripped.substr(0, list.closeBegin) + "<actions>\n" + ours + "</actions>" +
          stripped.substr(list.closeEnd);
    return true;
  }
  // At the start of the closing tag's line, after the user's actions.
  size_t at = list.closeBegin;
  while (at > 0 && (stripped[at - 1] == ' ' || stripped[at - 1] == '\t')) --at;
  out = stripped.substr(0, at);
  if (!out.empty() && out.back() != '\n') out += '\n';
  out += ours;
  out.append(stripped, at, std::string::npos);
  return true;
}

std::vector<std::string> PVThunarActions::uniqueIds(const std::string& text) {
  ActionList list;
  std::vector<std::string> ids;
  if (!scan(text, list)) return ids;
  for (const ActionList::Action& action : list.actions) ids.push_back(action.uniqueId);
  return ids;
}

bool PVThunarActions::write(const PVFileManagerVerbs::Config& config, const std::string& configHome,
                            const std::string& system, std::string& reason) {
  const std::string file = path(configHome);
  PVDesktopFiles::UserFile user;
  if (!PVDesktopFiles::readUserFile(file, kMaxFileBytes, user, reason)) return false;
  std::string text = user.text;
  if (!user.exists) {
    if (system.empty() || !PVDesktopFiles::readFile(system, text) || !isActionList(text)) {
      text = kEmpty;
    }
  }
  std::string merged;
  if (!merge(text, actions(config), merged)) {
    reason = "it is not a list of actions";
    return false;
  }
  if (user.exists && user.text == merged) return true;
  return PVDesktopFiles::replaceUserFile(file, user, merged, 0644, reason);
}

bool PVThunarActions::remove(const std::string& configHome, std::string& reason) {
  const std::string file = path(configHome);
  PVDesktopFiles::UserFile user;
  if (!PVDesktopFiles::readUserFile(file, kMaxFileBytes, user, reason)) return false;
  if (!user.exists) return true;
  std::string stripped;
  if (!strip(user.text, stripped)) {
    if (user.text.find(kIdPrefix) == std::string::npos) return true;
    reason = "it is not a list of actions";
    return false;
  }
  if (stripped == user.text) return true;
  return PVDesktopFiles::replaceUserFile(file, user, stripped, 0644, reason);
}

}  // namespace desktop
}  // namespace pv
