/*
 * Builds a desktop entry for every verb in one fixed table and writes or removes the set. File
 * names come from the verb ids in that table, so removal finds what writing made, and the texts
 * combine the verb's title, condition command and program option. The program and extension paths
 * are quoted before any text is built, and a path that cannot be quoted stops the write before a
 * file is touched.
 */
#include "desktop/PVFileActions.h"

#include <unistd.h>

#include "desktop/PVDesktopFiles.h"

namespace pv {
namespace desktop {

namespace {

struct Verb {
  const char* id;
  const char* mimeTypes;
  // Selects the title within a Config, so the table can be built without one at hand.
  std::string PVFileManagerVerbs::Config::*title;
  const char* option;
};

// "share" and "link" start the program with the same option; the MIME types split them into
// folders and files.
std::vector<Verb> verbs() {
  using C = PVFileManagerVerbs::Config;
  return {
      {"move", "all/all;", &C::move, "-move"},
      {"share", "inode/directory;", &C::share, "-share"},
      {"link", "all/allfiles;", &C::link, "-share"},
      {"online", "all/allfiles;", &C::online, "-placeholder"},
      {"offline", "all/allfiles;", &C::offline, "-offline"},
  };
}

std::string fileName(const Verb& verb) {
  return std::string(PVDesktopFiles::kAppId) + "-" + verb.id + ".desktop";
}

// A line break in a title would end the value and start a new line of the entry.
std::string oneLine(const std::string& text) {
  std::string out;
  for (char c : text) out += (c == '\n' || c == '\r') ? ' ' : c;
  return out;
}

}  // namespace

std::string PVFileActions::python() {
  return ::access("/usr/bin/python3", X_OK) == 0 ? "/usr/bin/python3" : "python3";
}

std::string PVFileActions::folder(const std::string& dataHome) {
  return dataHome + "/file-manager/actions/";
}

std::vector<std::string> PVFileActions::files(const std::string& dataHome) {
  std::vector<std::string> out;
  for (const Verb& verb : verbs()) out.push_back(folder(dataHome) + fileName(verb));
  return out;
}

std::vector<std::pair<std::string, std::string>> PVFileActions::actions(
    const PVFileManagerVerbs::Config& config, const std::string& extension) {
  std::string exec;
  std::string script;
  if (!PVDesktopFiles::execArgument(config.executable, exec) ||
      !PVDesktopFiles::execArgument(extension, script)) {
    return {};
  }
  std::vector<std::pair<std::string, std::string>> out;
  for (const Verb& verb : verbs()) {
    std::string text = "[Desktop Entry]\nType=Action\n";
    text += "Name=" + oneLine(config.*verb.title) + "\n";
    text += "Icon=" + oneLine(config.icon) + "\n";
    text += "Profiles=main;\n\n[X-Action-Profile main]\n";
    text += "MimeTypes=" + std::string(verb.mimeTypes) + "\n";
    // %F: each selected path as one word of its own.
    text += "ShowIfTrue=" + python() + " " + script + " applies " + verb.id + " %F\n";
    text += "Exec=" + exec + " " + verb.option + " %F\n";
    out.emplace_back(fileName(verb), text);
  }
  return out;
}

bool PVFileActions::write(const PVFileManagerVerbs::Config& config, const std::string& dataHome,
                          const std::string& extension) {
  const auto texts = actions(config, extension);
  if (texts.empty()) return false;
  bool ok = true;
  for (const auto& action : texts) {
    // The write stands before `ok`, so one failure does not keep the remaining files from being
    // written.
    ok =
        PVDesktopFiles::writeAtomically(folder(dataHome) + action.first, action.second, 0644) && ok;
  }
  return ok;
}

bool PVFileActions::remove(const std::string& dataHome) {
  bool ok = true;
  for (const std::string& file : files(dataHome)) ok = PVDesktopFiles::removeFile(file) && ok;
  return ok;
}

}  // namespace desktop
}  // namespace pv
