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

// The spans [begin, end) of the "<action>" elements of `text`.
std::vector<std::pair<size_t, size_t>> actionSpans(const std::string& text) {
  std::vector<std::pair<size_t, size_t>> spans;
  size_t at = 0;
  while ((at = text.find("<action", at)) != std::string::npos) {
    const size_t after = at + 7;
    if (after >= text.size()) break;
    const char next = text[after];
    if (next != '>' && next != ' ' && next != '\t' && next != '\n' && next != '\r') {
      at = after;
      continue;
    }
    const size_t close = text.find("</action>", after);
    if (close == std::string::npos) break;
    spans.emplace_back(at, close + 9);
    at = close + 9;
  }
  return spans;
}

std::string uniqueIdOf(const std::string& element) {
  const size_t open = element.find("<unique-id>");
  if (open == std::string::npos) return std::string();
  const size_t begin = open + 11;
  const size_t close = element.find("</unique-id>", begin);
  if (close == std::string::npos) return std::string();
  std::string id = element.substr(begin, close - begin);
  const size_t first = id.find_first_not_of(" \t\r\n");
  const size_t last = id.find_last_not_of(" \t\r\n");
  return first == std::string::npos ? std::string() : id.substr(first, last - first + 1);
}

bool isActionList(const std::string& text) {
  return text.find("</actions>") != std::string::npos ||
         text.find("<actions/>") != std::string::npos;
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

bool PVThunarActions::strip(const std::string& text, std::string& out) {
  if (!isActionList(text)) return false;
  out.clear();
  size_t kept = 0;
  for (const auto& span : actionSpans(text)) {
    const std::string element = text.substr(span.first, span.second - span.first);
    if (uniqueIdOf(element).rfind(kIdPrefix, 0) != 0) continue;
    // The element with the indentation before it and the line break after it.
    size_t begin = span.first;
    while (begin > kept && (text[begin - 1] == ' ' || text[begin - 1] == '\t')) --begin;
    size_t end = span.second;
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
  if (!strip(text, stripped)) return false;
  const size_t close = stripped.rfind("</actions>");
  if (close == std::string::npos) {
    const size_t empty = stripped.find("<actions/>");
    out = stripped.substr(0, empty) + "<actions>\n" + ours + "</actions>" +
          stripped.substr(empty + 10);
    return true;
  }
  // At the start of the closing tag's line, after the user's actions.
  size_t at = close;
  while (at > 0 && (stripped[at - 1] == ' ' || stripped[at - 1] == '\t')) --at;
  std::string before = stripped.substr(0, at);
  if (!before.empty() && before.back() != '\n') before += '\n';
  out = before + ours + stripped.substr(at);
  return true;
}

std::vector<std::string> PVThunarActions::uniqueIds(const std::string& text) {
  std::vector<std::string> ids;
  for (const auto& span : actionSpans(text)) {
    ids.push_back(uniqueIdOf(text.substr(span.first, span.second - span.first)));
  }
  return ids;
}

bool PVThunarActions::write(const PVFileManagerVerbs::Config& config, const std::string& configHome,
                            const std::string& system) {
  const std::string file = PVDesktopFiles::writeTarget(path(configHome));
  std::string text;
  if (!PVDesktopFiles::readFile(file, text)) {
    if (system.empty() || !PVDesktopFiles::readFile(system, text) || !isActionList(text)) {
      text = kEmpty;
    }
  }
  std::string merged;
  if (!merge(text, actions(config), merged)) return false;
  std::string current;
  if (PVDesktopFiles::readFile(file, current) && current == merged) return true;
  return PVDesktopFiles::writeAtomically(file, merged, 0644);
}

bool PVThunarActions::remove(const std::string& configHome) {
  const std::string file = PVDesktopFiles::writeTarget(path(configHome));
  std::string text;
  if (!PVDesktopFiles::readFile(file, text)) return true;
  std::string stripped;
  if (!strip(text, stripped)) return text.find(kIdPrefix) == std::string::npos;
  if (stripped == text) return true;
  return PVDesktopFiles::writeAtomically(file, stripped, 0644);
}

}  // namespace desktop
}  // namespace pv
