// The per-user desktop files of the program: the XDG autostart entry, the file-manager
// extension and service menus, and the folder icon.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "desktop/PVDesktopFiles.h"
#include "desktop/PVFileActions.h"
#include "desktop/PVFileManagerVerbs.h"
#include "desktop/PVFormerSyncFolders.h"
#include "desktop/PVMadePaths.h"
#include "desktop/PVThunarActions.h"
#include "desktop/PVXdgAutostart.h"
#include "runtime/tests/support/OVTempDir.h"

namespace {

using ov::test::TempDir;
using pv::desktop::PVDesktopFiles;
using pv::desktop::PVFileManagerVerbs;
using pv::desktop::PVXdgAutostart;

// Reads the bytes as they are, with no line-end conversion. A file that cannot be opened gives an
// empty string instead of an error, so a missing file shows up only where a test expects some
// text.
std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// lstat looks at the directory entry itself, so a symbolic link whose target is gone still exists
// here. A false after a removal therefore means that the name is gone.
bool exists(const std::string& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0;
}

// Only the nine permission bits, without the file type. A failed stat gives -1, which equals no
// mode, so a comparison with 0644 or 0600 fails for a missing file.
int modeOf(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 ? static_cast<int>(info.st_mode & 0777) : -1;
}

// desktop-file-validate's verdict and output.
bool validates(const std::string& path, std::string& output) {
  // The loop below appends, so text left from an earlier call has to go first.
  output.clear();
  // popen's "r" carries only the standard output; 2>&1 brings the tool's complaints into the same
  // pipe, so that a failing test can print them.
  FILE* pipe = ::popen(("desktop-file-validate '" + path + "' 2>&1").c_str(), "r");
  if (!pipe) return false;
  char buffer[512];
  while (std::fgets(buffer, sizeof buffer, pipe)) output += buffer;
  // pclose stands first in the condition so that it runs whatever the output holds: it waits for
  // the child and gives its status. A shell that cannot find the tool exits with 127, so a machine
  // without it counts as a failed validation.
  return ::pclose(pipe) == 0 && output.find("error") == std::string::npos;
}

// The value of `key` in the first group of a desktop file, as a string value (the
// escapes \s \n \t \r \\ undone).
std::string valueOf(const std::string& text, const std::string& key) {
  // Takes the first line of the whole text that starts with the key; group headers are not looked
  // at. To read a key of a later group, the caller cuts the text at that group first, as the
  // service menu test does for Exec.
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    // rfind with position 0 compares only the start of the line. The "=" belongs to the
    // comparison, so looking for Exec does not stop at a longer key that begins the same way.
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
  // An absent key and an empty value give the same result.
  return std::string();
}

// Splits an Exec value into its arguments the way a desktop reads an Exec line.
std::vector<std::string> execArguments(const std::string& exec) {
  // One pass with two flags: `quoted` while between double quotes, `inWord` once an argument has
  // begun. inWord is kept apart from current.empty() so that a quoted empty string still counts as
  // an argument. The input must already have gone through valueOf, because the string escapes lie
  // outside the quoting of Exec.
  std::vector<std::string> args;
  std::string current;
  bool inWord = false, quoted = false;
  for (size_t i = 0; i < exec.size(); ++i) {
    char c = exec[i];
    if (quoted) {
      // A backslash makes the next character literal only between quotes; outside them it is an
      // ordinary character.
      if (c == '\\' && i + 1 < exec.size()) {
        current += exec[++i];
      } else if (c == '"') {
        // The closing quote does not end the argument, only a space or the end of the text does:
        // "a b"c is the single argument a bc.
        quoted = false;
      } else if (c == '%' && i + 1 < exec.size() && exec[i + 1] == '%') {
        // Two percent signs stand for one. A single one is kept, so a field code such as %F comes
        // out unchanged and the tests can compare it as an argument.
        current += '%';
        ++i;
      } else {
        current += c;
      }
    } else if (c == '"') {
      quoted = inWord = true;
    } else if (c == ' ') {
      // After the first space inWord is false, so a run of spaces adds no empty arguments.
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
  // The last argument has no space after it to push it.
  if (inWord) args.push_back(current);
  return args;
}

// The path has to survive two layers of escaping, the quoting of an Exec argument and the escapes
// of a string value. The test undoes them in the reverse order, valueOf first and execArguments
// second, and expects the very path it passed in.
TEST(PVXdgAutostartTest, EntryStartsTheProgramSilentlyAfterADelayAndIsRemoved) {
  // A plain path, one with a space, and one with the characters that quoting has to deal with:
  // both kinds of quote, dollar, backtick, backslash and percent.
  const std::vector<std::string> executables = {
      "/usr/bin/parvelfs", "/opt/Parvel Foldwise/bin/parvelfs",
      "/home/a/it's \"q\"/$(id)/`x`/back\\slash/100%/parvelfs"};
  for (const std::string& executable : executables) {
    SCOPED_TRACE(executable);
    // A new folder for each path, so that an entry from the previous round cannot satisfy the
    // checks.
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
    // The entry is already gone here; remove reports success when the wanted state holds, not when
    // it deleted something.
    EXPECT_TRUE(PVXdgAutostart::remove(config.native())) << "removing twice is fine";
  }
  TempDir config;
  EXPECT_FALSE(PVXdgAutostart::set("/opt/a\nb/parvelfs", "Parvel Foldwise", config.native()))
      << "a line break cannot stand in an Exec line";
  // A refused path must leave nothing behind, not even an entry without a usable Exec line.
  EXPECT_FALSE(exists(PVXdgAutostart::entryPath(config.native())));
}

TEST(PVFileManagerVerbsTest, WritesTheExtensionAndServiceMenusAndRemovesThem) {
  TempDir data;
  PVFileManagerVerbs::Config config;
  config.executable = "/opt/Parvel Foldwise/parvelfs";
  // The trailing slash is deliberate: the JSON check below expects it to be dropped.
  config.syncRoot = "/home/u/Parvel/";
  config.icon = "parvelfs";
  config.move = "Nach Parvel verschieben";
  ASSERT_TRUE(PVFileManagerVerbs::write(config, data.native()));

  // The same extension and the same settings file are written once for each of the three Python
  // hosts, so each folder is complete in itself.
  for (const char* host : {"nautilus-python", "nemo-python", "caja-python"}) {
    SCOPED_TRACE(host);
    const std::string folder = data.native() + "/" + host + "/extensions/";
    EXPECT_EQ(readFile(folder + "parvel_foldwise.py"), PVFileManagerVerbs::extensionSource());
    const auto json = nlohmann::json::parse(readFile(folder + "parvel_foldwise.json"));
    EXPECT_EQ(json["executable"], config.executable);
    EXPECT_EQ(json["syncRoot"], "/home/u/Parvel") << "no trailing slash";
    EXPECT_EQ(json["titles"]["move"], "Nach Parvel verschieben");
    // The settings name the user's folders, and only the owner may read them.
    EXPECT_EQ(modeOf(folder + "parvel_foldwise.json"), 0600);
  }
  // One service menu per verb, each shown only when the program answers that its verb
  // applies to the selection.
  const auto menus = PVFileManagerVerbs::serviceMenus(config);
  // Each verb with the switch it starts the program with. "share" and "link" use the same switch.
  // The order matters, as the loop below matches menus and verbs by index.
  const std::vector<std::pair<std::string, std::string>> verbs = {{"move", "-move"},
                                                                  {"share", "-share"},
                                                                  {"link", "-share"},
                                                                  {"online", "-placeholder"},
                                                                  {"offline", "-offline"}};
  // Stops the test on a difference in number, because verbs[i] is read for every menu.
  ASSERT_EQ(menus.size(), verbs.size());
  for (size_t i = 0; i < menus.size(); ++i) {
    const auto& menu = menus[i];
    SCOPED_TRACE(menu.first);
    const std::string path = data.native() + "/kio/servicemenus/" + menu.first;
    EXPECT_EQ(readFile(path), menu.second);
    EXPECT_EQ(modeOf(path), 0755) << "Plasma runs executable service menus only";
    EXPECT_EQ(valueOf(menu.second, "Actions"), verbs[i].first + ";");
    // The value has three parts separated by spaces: the bus name, the object path, and the
    // interface with the method for this verb.
    EXPECT_EQ(valueOf(menu.second, "X-KDE-ShowIfDBusCall"),
              "halden.orvane.parvel.Foldwise /halden/orvane/parvel/Foldwise "
              "halden.orvane.parvel.Foldwise.Verbs." +
                  PVFileManagerVerbs::busMethod(verbs[i].first));
    // valueOf returns the first match, so the text is cut at the action's group to read the Exec
    // line that belongs to the action.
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

  // Checked before the removal too: otherwise the check after it would also pass for files that
  // were never written.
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
  // Each Item below gives the path, whether it is a folder, and whether the file's content is on
  // this computer.
  const std::string root = "/home/u/Parvel";
  const Item outside{"/home/u/out.txt", false, false};
  const Item outsideFolder{"/home/u/Music", true, false};
  // Shares the characters of the sync folder's path without lying in it; a bare prefix comparison
  // would take it for an item inside.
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
  // A verb is offered only if it fits the whole selection, so a mixed one gets none: one file
  // outside gives "move", one available file inside gives "link" and "online", both together give
  // nothing. The sync folder itself is passed with a trailing slash on the root, which must make
  // no difference. Without a sync folder there is nothing to move into, and even a file outside
  // gets no verb.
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
    // The vectors are compared whole, so the order of the verbs counts as well as their choice.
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
  // One of the three folders is enough, since the test above checks that each host gets the same
  // source.
  const std::string folder = data.native() + "/nautilus-python/extensions";
  const std::string command =
      std::string("python3 '") + PARVEL_FM_EXTENSION_TEST + "' '" + folder + "' 2>&1";
  FILE* pipe = ::popen(command.c_str(), "r");
  // The read loop below needs a valid pipe, so the test ends here without one.
  ASSERT_NE(pipe, nullptr);
  std::string output;
  char buffer[512];
  while (std::fgets(buffer, sizeof buffer, pipe)) output += buffer;
  // The output is read to its end before pclose, so the script cannot block on a full pipe while
  // the test waits for it. Its text is shown only if the exit status is not 0.
  EXPECT_EQ(::pclose(pipe), 0) << output;
}

}  // namespace

namespace {

// The record a log out keeps of the sync folder it made the settings forget.
TEST(PVFormerSyncFoldersTest, KeepsEachForgottenFolderOnceAndReadsOnlyPaths) {
  using pv::desktop::PVFormerSyncFolders;
  TempDir data;
  EXPECT_TRUE(PVFormerSyncFolders::read(data.native()).empty()) << "no record yet";
  // This call and the next name the same folder, once with a trailing slash on the folder and once
  // on the data folder. Both spellings must lead to one record and one entry.
  EXPECT_TRUE(PVFormerSyncFolders::add(data.native(), "/home/u/Parvel/"));
  EXPECT_TRUE(PVFormerSyncFolders::add(data.native() + "/", "/home/u/Parvel"));
  // Quotes and a line break are valid in a folder name; the record has to give them back
  // unchanged, which a list with one path per line could not.
  EXPECT_TRUE(PVFormerSyncFolders::add(data.native(), "/home/u/Zweiter \"Ordner\"\nneu"));
  // A relative path is refused, and the read below shows that it left no trace in the record.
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
  // Text that is not a JSON list counts as an empty record. In a list each value is judged by
  // itself: of "/a", 3, "b", "", null and "/c", the number and the null are no strings, "b" is
  // relative and "" is empty, so "/a" and "/c" remain, in their order.
  const Case cases[] = {
      {"not JSON", "/home/u/Parvel\n", {}},
      {"not a list", "{\"folder\": \"/home/u/Parvel\"}", {}},
      {"other values among the paths", "[\"/a\", 3, \"b\", \"\", null, \"/c\"]", {"/a", "/c"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The stream is a temporary, closed at the end of this statement, so the text is on file
    // before the read.
    std::ofstream(record, std::ios::trunc) << c.text;
    EXPECT_EQ(PVFormerSyncFolders::read(data.native()), c.folders);
  }
}

}  // namespace

namespace {

using ov::test::TempDir;
using pv::desktop::PVFileActions;
using pv::desktop::PVFileManagerVerbs;
using pv::desktop::PVMadePaths;
using pv::desktop::PVThunarActions;
using pv::desktop::PVXdgAutostart;

// As with readFile, a missing file reads as empty text. The sign-in test below builds on this when
// it appends to files that may not exist yet.
std::string fileText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Makes the parent folders as needed and replaces what the file held. The temporary stream is
// closed before the function returns.
void writeText(const std::string& path, const std::string& text) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// In the order in which the actions are written; the tests append this list to the user's ids and
// compare the whole.
const char* const kOurIds[] = {
    "halden.orvane.parvel.Foldwise-move", "halden.orvane.parvel.Foldwise-share",
    "halden.orvane.parvel.Foldwise-link", "halden.orvane.parvel.Foldwise-online",
    "halden.orvane.parvel.Foldwise-offline"};

// The name goes in as XML text, so the caller escapes it ("Mine &amp; yours"). The two-space
// indentation differs from the tab our own actions start with, and the test below finds the start
// of ours by that tab.
std::string userAction(const std::string& id, const std::string& name) {
  return "  <action>\n    <icon>x</icon>\n    <name>" + name + "</name>\n    <unique-id>" + id +
         "</unique-id>\n    <command>echo %f</command>\n    <patterns>*</patterns>\n"
         "    <other-files/>\n  </action>\n";
}

// The document type declaration names "actions" and "action" before the real elements do, so
// whoever looks for the list must not stop at the first occurrence of the word.
const std::string kSystemActions = std::string(
                                       "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                                       "<!DOCTYPE actions [\n  <!ELEMENT actions (action)+>\n"
                                       "  <!ELEMENT action (icon|name|unique-id)*>\n]>\n"
                                       "<actions>\n") +
                                   userAction("1583521328557231-1", "Open Terminal Here") +
                                   "</actions>\n";

// The path holds an apostrophe, spaces, a percent sign, an ampersand and angle brackets, so each
// layer of escaping between the settings and the started program has something to escape.
PVFileManagerVerbs::Config thunarConfig() {
  PVFileManagerVerbs::Config config;
  config.executable = "/opt/Parvel's %x & <co>/parvelfs";
  config.syncRoot = "/home/u/Parvel";
  config.icon = "parvelfs";
  return config;
}

// Thunar's list of custom actions is the user's: ours go in after the user's actions and
// come out again, and nothing else of the file changes, whatever it started as.
TEST(PVThunarActionsTest, OursGoInAfterTheUsersAndOnlyOursComeOut) {
  TempDir fixture;
  const std::string system = fixture.native() + "/xdg/Thunar/uca.xml";
  writeText(system, kSystemActions);
  // The second id is the common beginning of ours without a verb after it. It belongs to the user,
  // so an action may not be taken for ours by that beginning alone.
  const std::string userList =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<actions>\n<!-- mine -->\n" +
      userAction("1-1", "Mine &amp; yours") +
      userAction("halden.orvane.parvel.Foldwise", "Like ours") + "</actions>\n";
  struct Case {
    const char* name;
    bool exists;
    std::string text;
    std::string system;
    std::vector<std::string> before;  // the ids before ours
  };
  // Where the user has no file, the new one starts from the system's actions, so those ids are
  // expected before ours. They also stay after the removal, as they are not ours.
  const Case cases[] = {
      {"the user's own actions", true, userList, system, {"1-1", "halden.orvane.parvel.Foldwise"}},
      {"an empty list", true, "<?xml version=\"1.0\"?>\n<actions/>\n", system, {}},
      {"no file: the system's actions", false, "", system, {"1583521328557231-1"}},
      {"no file and no system's actions", false, "", "", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir home;
    const std::string file = PVThunarActions::path(home.native());
    if (c.exists) writeText(file, c.text);
    std::string reason;
    ASSERT_TRUE(PVThunarActions::write(thunarConfig(), home.native(), c.system, reason));
    const std::string written = fileText(file);
    std::vector<std::string> ids = c.before;
    ids.insert(ids.end(), std::begin(kOurIds), std::end(kOurIds));
    EXPECT_EQ(PVThunarActions::uniqueIds(written), ids) << written;
    // An empty list written as "<actions/>" is opened up; any other is kept to the byte.
    const bool verbatim = c.text.find("</actions>") != std::string::npos;
    // False also for the cases without a file, whose text is empty.
    if (verbatim) {
      // The user's text is kept as it was, up to where ours begin.
      const std::string kept = written.substr(0, written.find("<action>\n\t<icon>parvelfs"));
      // Compares the text before ours with the same length of the user's text. If the marker is
      // not found, `kept` is the whole written file, which is longer than the user's text, and the
      // comparison fails.
      EXPECT_EQ(c.text.compare(0, kept.size(), kept), 0) << written;
    }
    // Written again at the next start: the same file, ours once.
    ASSERT_TRUE(PVThunarActions::write(thunarConfig(), home.native(), c.system, reason));
    // Writing replaces our earlier actions instead of adding a second set, so repeated starts
    // leave the file the same to the byte.
    EXPECT_EQ(fileText(file), written);
    ASSERT_TRUE(PVThunarActions::remove(home.native(), reason));
    EXPECT_EQ(PVThunarActions::uniqueIds(fileText(file)), c.before);
    if (verbatim) {
      // Stricter than the ids: the white space and line breaks put in with our actions have to go
      // as well.
      EXPECT_EQ(fileText(file), c.text);
    }
    EXPECT_TRUE(PVThunarActions::remove(home.native(), reason)) << "nothing left to take out";
  }
}

TEST(PVThunarActionsTest, ActionsRunTheProgramWithTheSelectionAndLeaveOtherFilesAlone) {
  // For /opt/Parvel's %x & <co>/parvelfs the path is put in single quotes, which are closed and
  // reopened around the apostrophe; the percent sign is doubled; the ampersand and angle brackets
  // become XML entities. %F stays outside the quotes with its single percent sign, because Thunar
  // has to replace it.
  const std::string actions = PVThunarActions::actions(thunarConfig());
  // Thunar reads the command as XML text, then splits it as a shell would after putting
  // each selected path, quoted, for %F; "%%" stands for "%".
  EXPECT_NE(
      actions.find("<command>'/opt/Parvel'\\''s %%x &amp; &lt;co&gt;/parvelfs' -move %F</command>"),
      std::string::npos)
      << actions;
  EXPECT_NE(actions.find("-placeholder %F</command>"), std::string::npos);

  TempDir home;
  const std::string file = PVThunarActions::path(home.native());
  // Not a list of actions: left as it is.
  std::string reason;
  writeText(file, "<broken");
  // write has to add to the list and fails when it cannot read one; remove below succeeds on the
  // same text, as there is nothing of ours to take out. Neither may touch the bytes.
  EXPECT_FALSE(PVThunarActions::write(thunarConfig(), home.native(), std::string(), reason));
  EXPECT_EQ(fileText(file), "<broken");
  EXPECT_TRUE(PVThunarActions::remove(home.native(), reason));
  EXPECT_EQ(fileText(file), "<broken");
}

// What the program may not rewrite of the user's is left as it was, and the caller is
// told why; what it rewrites keeps every byte of the user's and the file's mode.
TEST(PVThunarActionsTest, TheUsersFileKeepsItsModeAndTextAndOddFilesAreLeftAlone) {
  const std::string mine = userAction("1-1", "Mine");
  // Carries the id of one of our real actions, so code that searches the plain text for it would
  // cut into the user's comments.
  const std::string oldOurs =
      "<action><unique-id>halden.orvane.parvel.Foldwise-move</unique-id>"
      "</action>";
  // Text that looks like our actions inside a comment, a CDATA section and a processing
  // instruction is the user's.
  const std::string tricky =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!-- before: " + oldOurs +
      " -->\n<actions>\n<!-- " + oldOurs + "\n  kept as a note -->\n" + mine +
      "  <action>\n    <unique-id>2-2</unique-id>\n    <command><![CDATA[echo '</action>' "
      "halden.orvane.parvel.Foldwise-x]]></command>\n  </action>\n<?note " +
      oldOurs + " ?>\n</actions>\n<!-- after -->\n";
  struct Case {
    const char* name;
    std::string text;
    int mode;
  };
  const Case kept[] = {
      {"a private list", "<actions>\n" + mine + "</actions>\n", 0600},
      {"comments, CDATA and instructions", tricky, 0640},
  };
  for (const Case& c : kept) {
    SCOPED_TRACE(c.name);
    TempDir home;
    const std::string file = PVThunarActions::path(home.native());
    writeText(file, c.text);
    // Set explicitly, because the mode of a newly created file depends on the umask.
    ASSERT_EQ(::chmod(file.c_str(), static_cast<mode_t>(c.mode)), 0);
    std::string reason;
    ASSERT_TRUE(PVThunarActions::write(thunarConfig(), home.native(), std::string(), reason))
        << reason;
    const std::string written = fileText(file);
    EXPECT_EQ(modeOf(file), c.mode);
    // The user's ids are read from the text before the write, so this checks that they all remain,
    // in their order and ahead of ours.
    std::vector<std::string> ids = PVThunarActions::uniqueIds(c.text);
    ids.insert(ids.end(), std::begin(kOurIds), std::end(kOurIds));
    EXPECT_EQ(PVThunarActions::uniqueIds(written), ids) << written;
    ASSERT_TRUE(PVThunarActions::remove(home.native(), reason)) << reason;
    EXPECT_EQ(fileText(file), c.text);
    // The mode has to survive two rewrites, the one by write and the one by remove.
    EXPECT_EQ(modeOf(file), c.mode);
  }

  const std::string list = "<actions>\n" + mine + "</actions>\n";
  // A list larger than any a person keeps (its bytes in a comment).
  const std::string large =
      "<actions>\n<!-- " + std::string(PVThunarActions::kMaxFileBytes, 'x') + " -->\n</actions>\n";
  // `reason` is a fragment that the message of the refused write must contain, so the write has to
  // fail for the expected cause and not for another one.
  struct Odd {
    const char* name;
    // Makes the entry at `file` in the home `home`; `elsewhere` is a file outside it.
    std::function<void(const std::string& file, const std::string& elsewhere)> make;
    const char* reason;
  };
  const Odd odd[] = {
      {"a symbolic link",
       [&](const std::string& file, const std::string& elsewhere) {
         // The target holds a valid list, so only the link can be the cause of the refusal.
         writeText(elsewhere, list);
         std::filesystem::create_directories(std::filesystem::path(file).parent_path());
         std::filesystem::create_symlink(elsewhere, file);
       },
       "symbolic link"},
      {"a second name of another file",
       [&](const std::string& file, const std::string& elsewhere) {
         writeText(elsewhere, list);
         std::filesystem::create_directories(std::filesystem::path(file).parent_path());
         // Both names now lead to one inode. Writing in place would change the other file as well,
         // and replacing the entry would separate the two names.
         std::filesystem::create_hard_link(elsewhere, file);
       },
       "hard links"},
      {"a named pipe",
       [](const std::string& file, const std::string&) {
         std::filesystem::create_directories(std::filesystem::path(file).parent_path());
         // A failed ASSERT leaves only this lambda; the lstat after the call to make then finds no
         // entry and ends the test.
         ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
       },
       "not a regular file"},
      {"a list too large",
       [&](const std::string& file, const std::string&) { writeText(file, large); }, "larger than"},
  };
  for (const Odd& c : odd) {
    SCOPED_TRACE(c.name);
    TempDir home;
    // A folder of its own, so that a change made through a link would show outside the home.
    TempDir outside;
    const std::string file = PVThunarActions::path(home.native());
    const std::string elsewhere = outside.native() + "/uca.xml";
    c.make(file, elsewhere);
    // lstat again: the entry itself must stay the same, not what it points to.
    struct stat before {};
    ASSERT_EQ(::lstat(file.c_str(), &before), 0);
    // Only a regular file is read, because opening the pipe for reading would wait for a writer. A
    // symbolic link gives empty text here; its target is covered by elsewhereText.
    const std::string text = S_ISREG(before.st_mode) ? fileText(file) : std::string();
    // Empty in the cases that make no outside file, and then compared with empty again at the end.
    const std::string elsewhereText = fileText(elsewhere);
    // A reader of a pipe would wait for a writer: it is given one after a while, so
    // that a read that waits fails here rather than hangs.
    std::string reason;
    // std::launch::async makes the call run on its own thread at once. A deferred call would start
    // only at get(), and the time limit below could not catch it.
    auto written = std::async(std::launch::async, [&] {
      return PVThunarActions::write(thunarConfig(), home.native(), std::string(), reason);
    });
    if (written.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
      ADD_FAILURE() << "the write waited on the entry";
      // With a reader waiting, this open succeeds and releases it, and the close gives it the end
      // of the file. Without a reader, O_NONBLOCK makes the open fail at once instead of waiting,
      // hence the check of fd.
      const int fd = ::open(file.c_str(), O_WRONLY | O_NONBLOCK);
      if (fd >= 0) ::close(fd);
    }
    // get() waits for the other thread to finish, so it has to come before `reason`, which that
    // thread writes, is read.
    EXPECT_FALSE(written.get());
    EXPECT_NE(reason.find(c.reason), std::string::npos) << reason;
    EXPECT_FALSE(PVThunarActions::remove(home.native(), reason));
    struct stat after {};
    ASSERT_EQ(::lstat(file.c_str(), &after), 0);
    // The same inode shows that the entry was not replaced by a new file of the same name; the
    // mode in the next check includes the file type.
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_mode, before.st_mode);
    if (S_ISREG(after.st_mode)) {
      EXPECT_EQ(fileText(file), text);
    }
    EXPECT_EQ(fileText(elsewhere), elsewhereText);
  }
}

// pcmanfm-qt's file actions: the extension answers whether each verb applies, and the
// verb starts the program, each with the selected paths as arguments of their own.
TEST(PVFileActionsTest, EachVerbAsksTheExtensionAndStartsTheProgram) {
  TempDir data;
  PVFileManagerVerbs::Config config = thunarConfig();
  ASSERT_TRUE(PVFileManagerVerbs::write(config, data.native()));
  // These actions have no copy of their own: they call the extension written for Nautilus, so that
  // file has to be there for the conditions to work.
  const std::string extension = data.native() + "/nautilus-python/extensions/parvel_foldwise.py";
  const std::vector<std::pair<std::string, std::string>> verbs = {{"move", "-move"},
                                                                  {"share", "-share"},
                                                                  {"link", "-share"},
                                                                  {"online", "-placeholder"},
                                                                  {"offline", "-offline"}};
  // The paths come in the order of the verbs, which the index in the loop relies on.
  const auto files = PVFileActions::files(data.native());
  ASSERT_EQ(files.size(), verbs.size());
  for (size_t i = 0; i < verbs.size(); ++i) {
    SCOPED_TRACE(files[i]);
    const std::string text = fileText(files[i]);
    EXPECT_EQ(valueOf(text, "Type"), "Action");
    EXPECT_EQ(valueOf(text, "Profiles"), "main;");
    // The command that decides whether the action is shown: interpreter, extension, the word
    // "applies", the verb and the selected paths. The last argument is compared as a bare %F, so
    // it must not be escaped like the percent sign in the program's path, which is written double
    // and read back as one.
    EXPECT_EQ(execArguments(valueOf(text, "ShowIfTrue")),
              (std::vector<std::string>{PVFileActions::python(), extension, "applies",
                                        verbs[i].first, "%F"}));
    EXPECT_EQ(execArguments(valueOf(text, "Exec")),
              (std::vector<std::string>{config.executable, verbs[i].second, "%F"}));
  }
  // Index 1 is "share", the verb that applies to folders only.
  EXPECT_EQ(valueOf(fileText(files[1]), "MimeTypes"), "inode/directory;");
  ASSERT_TRUE(PVFileManagerVerbs::remove(data.native()));
  // The list was taken before the removal, so it still names what had been written.
  for (const std::string& file : files) EXPECT_FALSE(exists(file)) << file;
}

// Every file and folder under `root`, with the content of each file.
std::map<std::string, std::string> treeOf(const std::string& root) {
  // Keyed by the path below `root` with its leading slash, such as "/.config/keep.conf". A map
  // makes the comparison independent of the order in which the file system lists the entries.
  std::map<std::string, std::string> tree;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
    const std::string relative = entry.path().string().substr(root.size());
    tree[relative] = entry.is_regular_file() ? fileText(entry.path().string()) : "<folder>";
  }
  return tree;
}

// What a sign-in writes on the desktop and a log out takes back, then the uninstall's
// clean-up: the home is as it was before, with what the user had before or added
// meanwhile kept.
TEST(PVMadePathsTest, UninstallLeavesTheHomeAsTheUserHadIt) {
  struct Case {
    const char* name;
    std::map<std::string, std::string> before;  // under the home
    std::map<std::string, std::string> added;   // by the user while the program ran
  };
  const Case cases[] = {
      {"a fresh home", {{"/.config/keep.conf", "x"}}, {}},
      {"a home with the user's own folders and entries",
       {{"/.config/autostart/other.desktop", "[Desktop Entry]\n"},
        {"/.local/share/kio/servicemenus/.keep", ""},
        {"/.config/gtk-3.0/bookmarks", "file:///srv Srv\n"},
        {"/.config/Thunar/uca.xml", "<actions>\n" + userAction("1-1", "Mine") + "</actions>\n"}},
       {}},
      {"entries the user added while the program ran",
       {},
       {{"/.config/gtk-3.0/bookmarks", "file:///srv Srv\n"},
        {"/.config/autostart/other.desktop", "[Desktop Entry]\n"},
        {"/.local/share/nemo-python/extensions/mine.py", "pass\n"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir fixture;
    // The home is a subfolder, so the record and the system's list lie beside it and do not appear
    // in the trees that are compared.
    const std::string home = fixture.native() + "/home";
    const std::string config = home + "/.config";
    const std::string data = home + "/.local/share";
    const std::string record = fixture.native() + "/record";
    const std::string system = fixture.native() + "/xdg/Thunar/uca.xml";
    writeText(system, kSystemActions);
    // Made before the snapshot, so both folders belong to the home as the user had it and must
    // outlast the clean-up.
    std::filesystem::create_directories(config);
    std::filesystem::create_directories(data);
    for (const auto& file : c.before) writeText(home + file.first, file.second);
    const auto before = treeOf(home);

    // The sign-in: each writer notes what it is about to make, then writes.
    ASSERT_TRUE(PVMadePaths::noteMissing(
        record,
        {data + "/nautilus-python", data + "/nautilus-python/extensions", data + "/nemo-python",
         data + "/nemo-python/extensions", data + "/caja-python", data + "/caja-python/extensions",
         data + "/kio", data + "/kio/servicemenus", data + "/file-manager",
         data + "/file-manager/actions", config + "/Thunar", config + "/Thunar/uca.xml"}));
    ASSERT_TRUE(PVFileManagerVerbs::write(thunarConfig(), data));
    std::string reason;
    ASSERT_TRUE(PVThunarActions::write(thunarConfig(), config, system, reason));
    // The note has to come before the write: once the autostart folder exists it is no longer
    // missing, and nothing would show that the program made it.
    ASSERT_TRUE(PVMadePaths::noteMissing(record, {config + "/autostart"}));
    ASSERT_TRUE(PVXdgAutostart::set("/opt/parvelfs", "Parvel Foldwise", config));
    ASSERT_TRUE(PVMadePaths::noteMissing(
        record, {config + "/gtk-3.0", config + "/gtk-3.0/bookmarks", data + "/user-places.xbel"}));
    const std::string bookmarks = config + "/gtk-3.0/bookmarks";
    // Stands in for the program's own bookmark. It is appended, so it works for a new file and for
    // one that already holds the user's entries.
    writeText(bookmarks, fileText(bookmarks) + "file:///home/u/Parvel Parvel\n");
    writeText(data + "/user-places.xbel",
              "<?xml version=\"1.0\"?>\n<xbel>\n <bookmark href=\"file:///home/u/Parvel\"/>\n"
              "</xbel>\n");
    for (const auto& file : c.added) {
      writeText(home + file.first, fileText(home + file.first) + file.second);
    }
    // Starts from the home before the sign-in; only the user's additions are put in, so whatever
    // else the program leaves behind counts as a difference.
    auto expected = before;
    for (const auto& file : c.added) {
      // What the user wrote, without the program's entry.
      expected[file.first] = (before.count(file.first) ? before.at(file.first) : "") + file.second;
      // A folder that holds something of the user's stays, even if the program made it: for
      // "/.config/gtk-3.0/bookmarks" the loop expects "/.config/gtk-3.0" and "/.config", and ends
      // at "/".
      for (auto parent = std::filesystem::path(file.first).parent_path(); parent != "/";
           parent = parent.parent_path()) {
        expected[parent.string()] = "<folder>";
      }
    }

    // The log out and the uninstall take back their entries, each as it does.
    ASSERT_TRUE(PVFileManagerVerbs::remove(data));
    ASSERT_TRUE(PVThunarActions::remove(config, reason));
    ASSERT_TRUE(PVXdgAutostart::remove(config));
    const std::string ours = "file:///home/u/Parvel Parvel\n";
    std::string marks = fileText(bookmarks);
    // Takes out just our line. In a fresh home the file is then empty and has to disappear; where
    // the user has entries, those remain.
    marks.erase(marks.find(ours), ours.size());
    writeText(bookmarks, marks);
    // Leaves the frame of the file without a bookmark. The expected tree does not contain it, so
    // the clean-up must see such a frame as empty too.
    writeText(data + "/user-places.xbel", "<?xml version=\"1.0\"?>\n<xbel>\n</xbel>\n");

    // Runs last, as it can only remove what the steps above have emptied. Where the user had no
    // Thunar list, the file still holds the actions copied from the system's; it is not in the
    // expected tree, so the clean-up is given the system's list along with the recorded paths.
    PVMadePaths::removeEmpty(PVMadePaths::read(record), system);
    // Compares whole trees, so a file left over, a user's folder lost and a single changed byte
    // all fail.
    EXPECT_EQ(treeOf(home), expected);
  }
}

}  // namespace
