/*
 * These tests run the system side of OVPath against real temporary folders: drive letters mapped
 * to folders, the refusals around them, and the known folders derived from environment variables
 * and the running program. DriveFolder and EnvVar change process-wide settings in their
 * constructors and put them back in their destructors, so tests do not leak into each other. Drive
 * letters are checked from both ends, through the list of used letters and through files opened by
 * a path on the drive.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "runtime/base/OVException.h"
#include "runtime/fs/OVFile.h"
#include "runtime/fs/OVPath.h"
#include "runtime/fs/OVPathImpl.h"
#include "runtime/platform/fs/OVNativePath.h"
#include "runtime/tests/OVFsTestSupport.h"

namespace {

using ov::fs::OVPath;
using ov::fstest::TempDir;
using ov::platform::fs::OVNativePath;

// Points the drive-letter folder at a private temporary folder for one test.
class DriveFolder {
 public:
  // Only the setting is made here; the folder named drives does not exist until the first mapping
  // needs it. The member _dir is built before this body runs and destroyed after the destructor
  // body, so the setting is cleared while the folder is still there.
  DriveFolder() { OVNativePath::setDriveFolder(_dir.native() + "/drives"); }
  ~DriveFolder() { OVNativePath::setDriveFolder(std::string()); }
  const TempDir& dir() const { return _dir; }

 private:
  TempDir _dir;
};

// Sets an environment variable for one scope.
class EnvVar {
 public:
  // A null value unsets the variable. The old value is copied at once because the pointer from
  // getenv may no longer hold after setenv or unsetenv.
  EnvVar(const char* name, const char* value) : _name(name) {
    const char* old = std::getenv(name);
    _had = old != nullptr;
    if (_had) _old = old;
    if (value != nullptr) {
      ::setenv(name, value, 1);
    } else {
      ::unsetenv(name);
    }
  }
  ~EnvVar() {
    if (_had) {
      ::setenv(_name.c_str(), _old.c_str(), 1);
    } else {
      ::unsetenv(_name.c_str());
    }
  }

 private:
  std::string _name;
  std::string _old;
  bool _had = false;
};

// Folds exception name and message into one string, so that one comparison covers both. The fixed
// text for a call that throws nothing makes a missing exception fail with a readable difference.
std::string messageOf(const std::function<void()>& call) {
  try {
    call();
  } catch (const ov::OVException& error) {
    return error.name() + ": " + error.message();
  }
  return "no exception";
}

TEST(OVPathImplTest, DriveLettersMapFoldersThroughLinks) {
  DriveFolder drives;
  TempDir sync;
  sync.writeFile("inside.txt", "reachable");
  TempDir other;
  const std::string folder = sync.text();
  // No drives folder exists yet, and that has to read as no letters in use, not as an error.
  EXPECT_TRUE(OVPath::getUsedMountPoints().empty());

  // The letter is given in lower case and listed in upper case, so p: and P: are one mapping.
  OVPath::createMountPoint("p:", folder, false);
  EXPECT_EQ(OVPath::getUsedMountPoints(), std::vector<std::string>{"P:"});
  std::vector<std::string> unused = OVPath::getUnusedMountPoints();
  // 26 letters less the one in use.
  EXPECT_EQ(unused.size(), 25u);
  EXPECT_EQ(std::find(unused.begin(), unused.end(), "P:"), unused.end());
  struct stat info {};
  // The mapping created the folder itself, with access for the owner alone. OVNativePath gives no
  // native form for a drive whose folder others can write to.
  ASSERT_EQ(::lstat((drives.dir().native() + "/drives").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  // A path on the drive reaches the folder.
  EXPECT_TRUE(ov::fs::OVFile(std::string("P:\\inside.txt")).exists());
  EXPECT_TRUE(ov::fs::OVFile(std::string("p:\\inside.txt")).exists());

  // The same folder again, in directory form or not, changes nothing.
  OVPath::createMountPoint("P:", folder, false);
  // The temporary folder's text ends in a backslash; cutting the last character gives the same
  // folder in file form.
  OVPath::createMountPoint("p:", sync.text().substr(0, folder.size() - 1), false);
  EXPECT_EQ(OVPath::getUsedMountPoints(), std::vector<std::string>{"P:"});

  // Without the replace flag a letter in use is not moved to another folder, and the text repeats
  // the drive as the caller wrote it, P: here and p: below.
  EXPECT_EQ(messageOf([&] { OVPath::createMountPoint("P:", other.text(), false); }),
            "OVInvalidArgumentException: OVInvalidArgumentException[0]: P: is already mounted "
            "with different path");
  EXPECT_EQ(messageOf([&] { OVPath::deleteMountPoint("p:", other.text()); }),
            "OVInvalidArgumentException: OVInvalidArgumentException[0]: p: is mounted with "
            "different path, cannot delete");

  // Replace moves the folder's letter.
  OVPath::createMountPoint("Q:", folder, true);
  // With the flag set, P: is gone: the folder gave up its former letter when it got Q:. The plain
  // call for R: further down adds a second letter instead.
  EXPECT_EQ(OVPath::getUsedMountPoints(), std::vector<std::string>{"Q:"});

  // An empty drive removes every letter of the folder and nothing else.
  OVPath::createMountPoint("R:", folder, false);
  OVPath::createMountPoint("S:", other.text(), false);
  EXPECT_EQ(OVPath::getUsedMountPoints(), (std::vector<std::string>{"Q:", "R:", "S:"}));
  OVPath::deleteMountPoint("", folder);
  EXPECT_EQ(OVPath::getUsedMountPoints(), std::vector<std::string>{"S:"});
  OVPath::deleteMountPoint("T:", folder);  // not mapped: nothing to do
  OVPath::deleteMountPoint("s:", other.text());
  EXPECT_TRUE(OVPath::getUsedMountPoints().empty());
  EXPECT_TRUE(sync.exists("inside.txt"));
}

TEST(OVPathImplTest, DriveLetterRefusals) {
  DriveFolder drives;
  TempDir sync;
  sync.writeFile("file", "x");
  // The refused forms are a missing colon, two letters, a digit, nothing at all, a trailing
  // separator and a colon in front. Each message starts with the drive exactly as given, even when
  // that is empty.
  for (const std::string drive : {"X", "XY", "1:", "", "P:\\", ":P"}) {
    SCOPED_TRACE(drive);
    const std::string expected =
        "OVInvalidArgumentException: OVInvalidArgumentException[0]: " + drive +
        " must be in the form 'X:', where X is from the range [azAZ]";
    EXPECT_EQ(messageOf([&] { OVPath::createMountPoint(drive, sync.text(), false); }), expected);
    // An empty drive means "every letter of the folder" when deleting.
    if (!drive.empty()) {
      EXPECT_EQ(messageOf([&] { OVPath::deleteMountPoint(drive, sync.text()); }), expected);
    }
  }
  const std::string missing = sync.text("missing");
  EXPECT_EQ(messageOf([&] { OVPath::createMountPoint("P:", missing, false); }),
            "OVInvalidArgumentException: OVInvalidArgumentException[0]: " + missing +
                " does not exist or is not a directory");
  const std::string file = sync.text("file");
  EXPECT_EQ(messageOf([&] { OVPath::createMountPoint("P:", file, false); }),
            "OVInvalidArgumentException: OVInvalidArgumentException[0]: " + file +
                " does not exist or is not a directory");
  // The drive is well formed here, but the folder text C: is itself a malformed path, so the path
  // parser's plain OVException comes out instead of the argument error.
  EXPECT_EQ(messageOf([&] { OVPath::createMountPoint("P:", "C:", false); }),
            "OVException: OVException[0]: C:");
  EXPECT_TRUE(OVPath::getUsedMountPoints().empty());
}

TEST(OVPathImplTest, ForeignDriveFolderIsIgnored) {
  TempDir base;
  const std::string folder = base.native() + "/shared";
  ASSERT_EQ(::mkdir(folder.c_str(), 0777), 0);
  // mkdir applies the umask to its mode, so the open permissions have to be set again explicitly.
  ASSERT_EQ(::chmod(folder.c_str(), 0777), 0);
  TempDir target;
  // The link is a working one to an existing folder with a file in it. The refusals below can
  // therefore only come from the mode of the folder that holds it.
  ASSERT_EQ(::symlink(target.native().c_str(), (folder + "/P:").c_str()), 0);
  target.writeFile("x", "planted");
  OVNativePath::setDriveFolder(folder);
  EXPECT_TRUE(OVPath::getUsedMountPoints().empty());
  EXPECT_FALSE(ov::fs::OVFile(std::string("P:\\x")).exists());
  EXPECT_THROW(OVPath::createMountPoint("Q:", target.text(), false),
               ov::OVPlatformSpecificException);
  OVNativePath::setDriveFolder(std::string());
}

TEST(OVPathImplTest, KnownFolders) {
  TempDir home;
  home.makeDir("data");
  // HOME, XDG_CONFIG_HOME and TMPDIR point into the temporary folder and XDG_DATA_HOME is unset,
  // so the results do not depend on the account that runs the tests.
  EnvVar homeVar("HOME", home.native().c_str());
  EnvVar data("XDG_DATA_HOME", nullptr);
  EnvVar config("XDG_CONFIG_HOME", (home.native() + "/cfg").c_str());
  EnvVar tmp("TMPDIR", home.native().c_str());

  OVPath homePath = OVPath::home();
  EXPECT_EQ(homePath.toString(), home.text());
  EXPECT_TRUE(homePath.isDirectory());
  EXPECT_EQ(homePath.getUID(), ov::fs::OVFile(home.text()).getUID());
  EXPECT_EQ(homePath.getUID().size(), 32u);
  // With XDG_DATA_HOME unset the default below the home folder is used, and it need not exist:
  // nothing here creates .local.
  EXPECT_EQ(OVPath::appDataLocal().toString(), home.text(".local\\share\\"));
  EXPECT_EQ(OVPath::appData().toString(), home.text("cfg\\"));
  EXPECT_EQ(OVPath::temp().toString(), home.text());
  EXPECT_EQ(ov::fs::OVPathImpl::temp(), home.text());
  {
    EnvVar dataSet("XDG_DATA_HOME", (home.native() + "/data").c_str());
    EXPECT_EQ(OVPath::appDataLocal().toString(), home.text("data\\"));
    // This object saves the value set by dataSet. Destruction in reverse order first brings that
    // value back and then unsets the variable again.
    EnvVar relative("XDG_DATA_HOME", "relative/dir");  // not absolute: ignored
    EXPECT_EQ(OVPath::appDataLocal().toString(), home.text(".local\\share\\"));
  }
  // OVPathImpl::home() has no closing separator, unlike temp() above and cwd() below, so a caller
  // that appends a name has to add one.
  EXPECT_EQ(ov::fs::OVPathImpl::home(), home.text().substr(0, home.text().size() - 1));
  std::string cwd = ov::fs::OVPathImpl::cwd();
  ASSERT_FALSE(cwd.empty());
  EXPECT_EQ(cwd.back(), '\\');

  OVPath exe = OVPath::imageFile();
  // The test program has to be built under this name, or these checks fail.
  EXPECT_EQ(exe.getFileName(), "runtime_tests");
  EXPECT_EQ(exe.getUID().size(), 32u);
  OVPath folder = OVPath::image();
  EXPECT_TRUE(folder.isDirectory());
  EXPECT_EQ(folder.toString() + "runtime_tests", exe.toString());
  // The folder path carries the identity of the program file, not one of its own.
  EXPECT_EQ(folder.getUID(), exe.getUID());
  EXPECT_EQ(OVPath::resourceDir().toString(), folder.toString() + "resources\\");
}

}  // namespace
