// The per-user desktop files of the program: the XDG autostart entry, the file-manager
// extension and service menus, and the folder icon.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "desktop/PVDesktopFiles.h"
#include "desktop/PVFileManagerVerbs.h"
#include "desktop/PVFormerSyncFolders.h"
#include "desktop/PVXdgAutostart.h"
#include "runtime/tests/support/OVTempDir.h"

namespace {

using ov::test::TempDir;
using pv::desktop::PVDesktopFiles;
using pv::desktop::PVFileManagerVerbs;
using pv::desktop::PVXdgAutostart;

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

bool exists(const std::string& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0;
}

int modeOf(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 ? static_cast<int>(info.st_mode & 0777) : -1;
}

// desktop-file-validate's verdict and output.
bool validates(const std::string& path, std::string& output) {
  output.clear();
  FILE* pipe = ::popen(("desktop-file-validate '" + path + "' 2>&1").c_str(), "r");
  if (!pipe) return false;
  char buffer[512];
  while (std::fgets(buffer, sizeof buffer, pipe)) output += buffer;
  return ::pclose(pipe) == 0 && output.find("error") == std::string::npos;
}

// The value of `key` in the first group of a desktop file, as a string value (the
// escapes \s \n \t \r \\ undone).
std::string valueOf(const std::string& text, const std::string& key) {
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(key + "=", 0) != 0) continue;
    std::string raw = line.substr(key.size() + 1), out;
    for (size_t i = 0; i < raw.size(); ++i) {
      if (raw[i] == '\\' && i + 1 < raw.size()) {
        char c = raw[++i];
        out += c == 's' ? ' ' : c == 'n' ? '\n' : c == 't' ? '\t' : c == 'r' ? '\r' : c;
      } else {
        out += raw[i];
      }
    }
    return out;
  }
  return std::string();
}

// Splits an Exec value into its arguments the way a desktop reads an Exec line.
std::vector<std::string> execArguments(const std::string& exec) {
  std::vector<std::string> args;
  std::string current;
  bool inWord = false, quoted = false;
  for (size_t i = 0; i < exec.size(); ++i) {
    char c = exec[i];
    if (quoted) {
      if (c == '\\' && i + 1 < exec.size()) {
        current += exec[++i];
      } else if (c == '"') {
        quoted = false;
      } else if (c == '%' && i + 1 < exec.size() && exec[i + 1] == '%') {
        current += '%';
        ++i;
      } else {
        current += c;
      }
    } else if (c == '"') {
      quoted = inWord = true;
    } else if (c == ' ') {
      if (inWord) args.push_back(current);
      current.clear();
      inWord = false;
    } else if (c == '%' && i + 1 < exec.size() && exec[i + 1] == '%') {
      current += '%';
      inWord = true;
      ++i;
    } else {
      current += c;
      inWord = true;
    }
  }
  if (inWord) args.push_back(current);
  return args;
}

TEST(PVXdgAutostartTest, EntryStartsTheProgramSilentlyAfterADelayAndIsRemoved) {
  const std::vector<std::string> executables = {
      "/usr/bin/parvelfs", "/opt/Parvel Foldwise/bin/parvelfs",
      "/home/a/it's \"q\"/$(id)/`x`/back\\slash/100%/parvelfs"};
  for (const std::string& executable : executables) {
    SCOPED_TRACE(executable);
    TempDir config;
    ASSERT_TRUE(PVXdgAutostart::set(executable, "Parvel Foldwise", config.native()));
    const std::string entry = config.native() + "/autostart/halden.orvane.parvel.Foldwise.desktop";
    ASSERT_EQ(PVXdgAutostart::entryPath(config.native()), entry);
    std::string output;
    EXPECT_TRUE(validates(entry, output)) << output;
    const std::string text = readFile(entry);
    EXPECT_EQ(execArguments(valueOf(text, "Exec")),
              (std::vector<std::string>{executable, "-silent"}));
    EXPECT_EQ(valueOf(text, "Exec").front(), '"') << "the executable is always quoted";
    EXPECT_EQ(valueOf(text, "X-GNOME-Autostart-Delay"),
              std::to_string(PVXdgAutostart::kDelaySeconds));
    EXPECT_EQ(modeOf(entry), 0644);

    EXPECT_TRUE(PVXdgAutostart::remove(config.native()));
    EXPECT_FALSE(exists(entry));
    EXPECT_TRUE(PVXdgAutostart::remove(config.native())) << "removing twice is fine";
  }
  TempDir config;
  EXPECT_FALSE(PVXdgAutostart::set("/opt/a\nb/parvelfs", "Parvel Foldwise", config.native()))
      << "a line break cannot stand in an Exec line";
  EXPECT_FALSE(exists(PVXdgAutostart::entryPath(config.native())));
}

TEST(PVFileManagerVerbsTest, WritesTheExtensionAndServiceMenusAndRemovesThem) {
  TempDir data;
  PVFileManagerVerbs::Config config;
  config.executable = "/opt/Parvel Foldwise/parvelfs";
  config.syncRoot = "/home/u/Parvel/";
  config.icon = "parvelfs";
  config.move = "Nach Parvel verschieben";
  ASSERT_TRUE(PVFileManagerVerbs::write(config, data.native()));

  for (const char* host : {"nautilus-python", "nemo-python", "caja-python"}) {
    SCOPED_TRACE(host);
    const std::string folder = data.native() + "/" + host + "/extensions/";
    EXPECT_EQ(readFile(folder + "parvel_foldwise.py"), PVFileManagerVerbs::extensionSource());
    const auto json = nlohmann::json::parse(readFile(folder + "parvel_foldwise.json"));
    EXPECT_EQ(json["executable"], config.executable);
    EXPECT_EQ(json["syncRoot"], "/home/u/Parvel") << "no trailing slash";
    EXPECT_EQ(json["titles"]["move"], "Nach Parvel verschieben");
    EXPECT_EQ(modeOf(folder + "parvel_foldwise.json"), 0600);
  }
  // One service menu per verb, each shown only when the program answers that its verb
  // applies to the selection.
  const auto menus = PVFileManagerVerbs::serviceMenus(config);
  const std::vector<std::pair<std::string, std::string>> verbs = {{"move", "-move"},
                                                                  {"share", "-share"},
                                                                  {"link", "-share"},
                                                                  {"online", "-placeholder"},
                                                                  {"offline", "-offline"}};
  ASSERT_EQ(menus.size(), verbs.size());
  for (size_t i = 0; i < menus.size(); ++i) {
    const auto& menu = menus[i];
    SCOPED_TRACE(menu.first);
    const std::string path = data.native() + "/kio/servicemenus/" + menu.first;
    EXPECT_EQ(readFile(path), menu.second);
    EXPECT_EQ(modeOf(path), 0755) << "Plasma runs executable service menus only";
    EXPECT_EQ(valueOf(menu.second, "Actions"), verbs[i].first + ";");
    EXPECT_EQ(valueOf(menu.second, "X-KDE-ShowIfDBusCall"),
              "halden.orvane.parvel.Foldwise /halden/orvane/parvel/Foldwise "
              "halden.orvane.parvel.Foldwise.Verbs." +
                  PVFileManagerVerbs::busMethod(verbs[i].first));
    const std::string exec =
        valueOf(menu.second.substr(menu.second.find("[Desktop Action")), "Exec");
    const auto args = execArguments(exec);
    ASSERT_EQ(args.size(), 3u) << exec;
    EXPECT_EQ(args[0], config.executable);
    EXPECT_EQ(args[1], verbs[i].second);
    EXPECT_EQ(args[2], "%F");
  }
  // The menus of an earlier version, offered on every file, go with the others.
  for (const char* former : {"halden.orvane.parvel.Foldwise-file.desktop",
                             "halden.orvane.parvel.Foldwise-folder.desktop"}) {
    std::ofstream(data.native() + "/kio/servicemenus/" + former) << "[Desktop Entry]\n";
  }

  for (const std::string& file : PVFileManagerVerbs::files(data.native())) {
    EXPECT_TRUE(exists(file)) << file;
  }
  EXPECT_TRUE(PVFileManagerVerbs::remove(data.native()));
  for (const std::string& file : PVFileManagerVerbs::files(data.native())) {
    EXPECT_FALSE(exists(file)) << file;
  }
  EXPECT_FALSE(
      exists(data.native() + "/kio/servicemenus/halden.orvane.parvel.Foldwise-file.desktop"));
}

// The verbs' conditions that Dolphin asks the program about, as the extension has them.
TEST(PVFileManagerVerbsTest, VerbsApplyByWhereAndWhatTheItemsAre) {
  using Item = PVFileManagerVerbs::Item;
  const std::string root = "/home/u/Parvel";
  const Item outside{"/home/u/out.txt", false, false};
  const Item outsideFolder{"/home/u/Music", true, false};
  const Item lookalike{"/home/u/Parvel-copy/a.txt", false, false};
  const Item folder{"/home/u/Parvel/Docs", true, false};
  const Item rootItself{"/home/u/Parvel", true, false};
  const Item available{"/home/u/Parvel/a.txt", false, true};
  const Item onlineOnly{"/home/u/Parvel/b.txt", false, false};
  struct Case {
    const char* name;
    std::vector<Item> items;
    std::string syncRoot;
    std::vector<std::string> verbs;
  };
  const Case cases[] = {
      {"a file outside", {outside}, root, {"move"}},
      {"files and folders outside", {outside, outsideFolder}, root, {"move"}},
      {"a name that only starts like the sync folder", {lookalike}, root, {"move"}},
      {"a file already inside: no move", {available}, root, {"link", "online"}},
      {"a folder inside", {folder}, root, {"share"}},
      {"the sync folder itself", {rootItself}, root + "/", {"share"}},
      {"a file whose content is away", {onlineOnly}, root, {"offline"}},
      {"inside and outside together", {outside, available}, root, {}},
      {"a folder and a file inside", {folder, available}, root, {}},
      {"available and away together", {available, onlineOnly}, root, {}},
      {"nothing selected", {}, root, {}},
      {"no sync folder", {outside}, "", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(PVFileManagerVerbs::verbsFor(c.items, c.syncRoot), c.verbs);
  }
}

// The extension's own logic (verbs, emblems, argument vectors) runs in Python, as the
// file managers run it.
TEST(PVFileManagerVerbsTest, ExtensionBehaviour) {
  TempDir data;
  PVFileManagerVerbs::Config config;
  config.executable = "/usr/bin/parvelfs";
  config.syncRoot = "/nowhere";
  ASSERT_TRUE(PVFileManagerVerbs::write(config, data.native()));
  const std::string folder = data.native() + "/nautilus-python/extensions";
  const std::string command =
      std::string("python3 '") + PARVEL_FM_EXTENSION_TEST + "' '" + folder + "' 2>&1";
  FILE* pipe = ::popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string output;
  char buffer[512];
  while (std::fgets(buffer, sizeof buffer, pipe)) output += buffer;
  EXPECT_EQ(::pclose(pipe), 0) << output;
}

}  // namespace

namespace {

// The record a log out keeps of the sync folder it made the settings forget.
TEST(PVFormerSyncFoldersTest, KeepsEachForgottenFolderOnceAndReadsOnlyPaths) {
  using pv::desktop::PVFormerSyncFolders;
  TempDir data;
  EXPECT_TRUE(PVFormerSyncFolders::read(data.native()).empty()) << "no record yet";
  EXPECT_TRUE(PVFormerSyncFolders::add(data.native(), "/home/u/Parvel/"));
  EXPECT_TRUE(PVFormerSyncFolders::add(data.native() + "/", "/home/u/Parvel"));
  EXPECT_TRUE(PVFormerSyncFolders::add(data.native(), "/home/u/Zweiter \"Ordner\"\nneu"));
  EXPECT_FALSE(PVFormerSyncFolders::add(data.native(), "relative/folder"));
  EXPECT_EQ(PVFormerSyncFolders::read(data.native()),
            (std::vector<std::string>{"/home/u/Parvel", "/home/u/Zweiter \"Ordner\"\nneu"}));
  const std::string record = data.native() + "/" + PVFormerSyncFolders::kFileName;
  EXPECT_EQ(modeOf(record), 0600);

  struct Case {
    const char* name;
    std::string text;
    std::vector<std::string> folders;
  };
  const Case cases[] = {
      {"not JSON", "/home/u/Parvel\n", {}},
      {"not a list", "{\"folder\": \"/home/u/Parvel\"}", {}},
      {"other values among the paths", "[\"/a\", 3, \"b\", \"\", null, \"/c\"]", {"/a", "/c"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::ofstream(record, std::ios::trunc) << c.text;
    EXPECT_EQ(PVFormerSyncFolders::read(data.native()), c.folders);
  }
}

}  // namespace
