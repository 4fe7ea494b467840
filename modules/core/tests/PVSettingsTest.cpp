/*
 * Checks how PVSettings reads, upgrades, protects and writes its INI file, and how it reports the
 * result as a mask of state bits. A test typically writes a settings file or fills an object
 * through its setters, constructs PVSettings on the path (which reads the file and may write it
 * back at once), then compares the accessors, the state and the bytes on disk. A file of an older
 * version is upgraded during that read, so tests that need it untouched put appVersion=14.3.0 in
 * it. The fixture supplies a fresh folder, a key file path inside it and the captured log.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "modules/core/src/PVSettings.h"
#include "modules/core/src/PVSyncRootMarker.h"
#include "runtime/base/OVAutoPtr.h"
#include "runtime/crypto/OVProtectedString.h"
#include "runtime/io/OVOutputFileStream.h"
#include "runtime/platform/OVDataProtection.h"
#include "runtime/tests/support/OVLogCapture.h"
#include "runtime/tests/support/OVTempDir.h"

namespace {

using pv::PVSettings;
using pv::PVSyncRootMarker;

// Each test gets a fresh folder (removed afterwards) holding the captured log, the key
// file and whatever settings files the test writes.
class PVSettingsTest : public testing::Test {
 protected:
  void SetUp() override {
    dir = capture.dir().native() + "/";
    // Stops the test before it touches a disk path: with an empty folder name dir would be "/",
    // and the files and rm -rf calls below would work from the root.
    ASSERT_FALSE(capture.dir().native().empty());
    // Passwords are protected with a key, so the file for it is placed in the test's folder before
    // anything calls setUserPass.
    ov::platform::OVDataProtection::setKeyFile(dir + "keys/protect.key");
  }

  const ov::test::TempDir& temp() const { return capture.dir(); }
  // The log of the whole test so far, so finding a message shows that it was written, not when.
  std::string log() const { return capture.contents(); }

  ov::test::LogCapture capture;
  std::string dir;
};

TEST_F(PVSettingsTest, WritesTheGoldenFile) {
  PVSettings settings;
  settings = PVSettings(ov::fs::OVPath((dir + "nested/settings.ini").c_str()));
  settings.setSyncPath("/home/me/Parvel Foldwise");
  settings.setMountPoint("P:");
  settings.setShouldMountDir(true);
  settings.setOnDemand(true);
  settings.setLanguage("de");
  settings.setServer("https://files.example.org");
  settings.setUserName("me@example.org");
  // Goes past setUserPass so that the stored text, and with it the golden file, is the same on
  // every run; the fixed uuid serves the same end.
  settings.getSection("Parvel")["userPass"] = "cHJvdGVjdGVk";
  settings.getSection("Parvel")["syncMode"] = int32_t{-3};
  settings.getSection("Parvel")["uuid"] = "0123456789abcdef0123456789abcdef";
  settings.getSection("Parvel")["serverCertificate"] = "";
  settings.setFlag("Common", "license", true);
  settings.setFlag("Common", "widgetPinned", false);
  settings.isRuntimePaused(false);
  settings.setText("Common", "appVersion", "14.3.0");
  settings.setFlag("Common", "serverwins", true);
  // An empty value, and keys entered out of alphabetical order: the golden file fixes how both are
  // written.
  settings.getSection("Zeta")["empty"] = ov::OVAny();
  settings.getSection("Zeta")["Alpha"] = int32_t{42};

  ASSERT_TRUE(settings.serialize());
  const std::string written = ov::test::readAll(dir + "nested/settings.ini");
  EXPECT_EQ(written, ov::test::readAll(std::string(PV_CORE_TEST_DATA) + "/settings-golden.ini"));

  struct stat info;
  ASSERT_EQ(stat((dir + "nested/settings.ini").c_str(), &info), 0);
  // The file holds the account's protected password, so owner read and write is the whole of the
  // permissions.
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  EXPECT_FALSE(temp().exists("nested/settings.ini.tmp"));
}

TEST_F(PVSettingsTest, NoFileGivesEveryMissingBit) {
  PVSettings settings(ov::fs::OVPath((dir + "data/folder/settings.ini").c_str()));
  // Constructing has already read the path, so the state is there before deserialize; reading
  // again gives the same mask. It includes the 0x108 that a later test gets when the sync folder
  // alone is missing.
  EXPECT_EQ(settings.getSettingsState(), 0x17Eu);
  EXPECT_EQ(settings.deserialize(), 0x17Eu);
  EXPECT_TRUE(temp().exists("data/folder/"));
  EXPECT_FALSE(temp().exists("data/folder/settings.ini"));
  EXPECT_NE(log().find("PVSettings: Parser error " + dir + "data/folder/settings.ini -1"),
            std::string::npos);
  // An object made without a path reads as one whose file cannot be opened, and
  // writes nothing.
  PVSettings none;
  EXPECT_EQ(none.deserialize(), 0x17Eu);
  EXPECT_FALSE(none.serialize());
  EXPECT_EQ(settings.language(), "en");
  // With no Common section the flags default to true.
  EXPECT_TRUE(settings.isRuntimePaused());
  EXPECT_TRUE(settings.isFinderIntegration());
  // The cast picks the const overload, which throws for a section that is missing; the other one
  // creates it.
  EXPECT_THROW(static_cast<const PVSettings&>(settings).getSection("Common"),
               ov::OVInvalidArgumentException);
}

TEST_F(PVSettingsTest, GeneralOnlyFileIsUpgradedAndRewritten) {
  const std::string path = dir + "settings.ini";
  // Names are matched without regard to letter case and written back in their own spelling. yes is
  // taken as true and becomes 1, maybe is no boolean and falls back to 0.
  temp().writeFile("settings.ini",
                   "[general]\nSYNCPATH=/srv/Sync\nmountDirectory=yes\nonDemand=maybe\n");
  PVSettings settings(ov::fs::OVPath(path.c_str()));
  EXPECT_EQ(settings.syncPath(), "/srv/Sync/");
  EXPECT_FALSE(settings.shouldMountDir());  // no mount point
  EXPECT_FALSE(settings.onDemand());
  // A file without appVersion counts as version 0.0.0; reading it creates this identifier and
  // writes the upgraded file back.
  const std::string uuid = settings.getText("Parvel", "uuid", "");
  ASSERT_EQ(uuid.size(), 32u);
  EXPECT_EQ(uuid.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_EQ(settings.getText("Common", "appVersion", ""), "14.3.0");
  EXPECT_NE(log().find("PVSettings: Upgraded from version 0.0.0 to 14.3.0"), std::string::npos);

  const std::string rewritten = ov::test::readAll(path);
  // Position 0 means the file starts with exactly this block. mountDirectory=1 is kept although
  // shouldMountDir above says false for want of a mount point.
  EXPECT_EQ(rewritten.find("[General]\nsyncPath=/srv/Sync/\nmountPoint=\nmountDirectory=1\n"
                           "onDemand=0\nlanguage=en\n\n[Common]\n"),
            0u);
  EXPECT_LT(rewritten.find("[Common]"), rewritten.find("[Parvel]"));
  EXPECT_NE(rewritten.find("appVersion=14.3.0\n"), std::string::npos);
  EXPECT_NE(rewritten.find("uuid=" + uuid + "\n"), std::string::npos);

  // The identifier stays from then on.
  PVSettings again(ov::fs::OVPath(path.c_str()));
  EXPECT_EQ(again.getText("Parvel", "uuid", ""), uuid);
  EXPECT_EQ(ov::test::readAll(path), rewritten);
}

TEST_F(PVSettingsTest, SameOrNewerVersionWritesNothing) {
  struct Row {
    const char* version;
    // 14.10.0 shows that the parts are compared as numbers: as text it would sort before 14.3.0,
    // since 1 comes before 3.
    uint32_t newerBit;
  } rows[] = {{"14.3.0", 0}, {"15.0.1", 0x1000}, {"14.10.0", 0x1000}};
  for (const Row& row : rows) {
    const std::string path = dir + "settings-" + row.version + ".ini";
    const std::string content = std::string("[Common]\nappVersion=") + row.version + "\n";
    temp().writeFile(std::string("settings-") + row.version + ".ini", content);
    PVSettings settings(ov::fs::OVPath(path.c_str()));
    EXPECT_EQ(ov::test::readAll(path), content) << row.version;
    EXPECT_EQ(settings.getSettingsState() & 0x1000, row.newerBit) << row.version;
  }
  EXPECT_NE(log().find("version conflict detected - current: 14.3.0, settings: 15.0.1"),
            std::string::npos);
}

TEST_F(PVSettingsTest, PasswordIsStoredProtected) {
  const std::string path = dir + "settings.ini";
  PVSettings settings(ov::fs::OVPath(path.c_str()));
  ASSERT_TRUE(settings.setUserPass("correct horse battery"));
  EXPECT_EQ(settings.userPass(), "correct horse battery");
  EXPECT_FALSE(settings.userPassEnc().empty());
  EXPECT_EQ(settings.userPassEnc().find("correct horse"), std::string::npos);
  settings.setUserName("me");
  settings.setServer("https://s");
  ASSERT_TRUE(settings.serialize());
  EXPECT_EQ(ov::test::readAll(path).find("correct horse"), std::string::npos);

  PVSettings reread(ov::fs::OVPath(path.c_str()));
  EXPECT_EQ(reread.userPass(), "correct horse battery");
  EXPECT_EQ(reread.getSettingsState(), 0x108u);  // only the sync folder is missing

  // Text that cannot be unprotected reads as no password and shows as 0x804.
  reread.getSection("Parvel")["userPass"] = "bm90IHByb3RlY3RlZA==";
  EXPECT_EQ(reread.userPass(), "");
  // 0x40 is in the mask to show that it stays clear: it is among the bits of a missing file
  // (0x17E), while a password that is stored but unreadable gives 0x804.
  EXPECT_EQ(reread.getSettingsState() & 0x844, 0x804u);

  // Another entropy phrase cannot read it either.
  ov::crypto::setEntropyPhrase("another phrase");
  EXPECT_EQ(PVSettings(ov::fs::OVPath(path.c_str())).userPass(), "");
  // The phrase is process-wide, so it has to be set back, for the check below and for the tests
  // that follow.
  ov::crypto::setEntropyPhrase("Turnips Velocities");
  EXPECT_EQ(PVSettings(ov::fs::OVPath(path.c_str())).userPass(), "correct horse battery");
}

TEST_F(PVSettingsTest, LongAndSemicolonValuesReadBack) {
  const std::string path = dir + "settings.ini";
  const std::string longValue(5000, 'Q');
  {
    PVSettings settings(ov::fs::OVPath(path.c_str()));
    // Both ; and # can start a comment in an INI file; the path has to come back with them, not
    // cut off at the blank before the semicolon.
    settings.setSyncPath("/srv/My ;Folder #1/");
    settings.getSection("Parvel")["serverCertificate"] = longValue;
    ASSERT_TRUE(settings.setUserPass(std::string(300, 'p')));
    ASSERT_GT(settings.userPassEnc().size(), 400u);
    ASSERT_TRUE(settings.serialize());
  }
  PVSettings reread(ov::fs::OVPath(path.c_str()));
  EXPECT_EQ(reread.syncPath(), "/srv/My ;Folder #1/");
  EXPECT_EQ(reread.serverCertificate(), longValue);
  EXPECT_EQ(reread.userPass(), std::string(300, 'p'));
}

TEST_F(PVSettingsTest, ControlCharactersAreRefused) {
  PVSettings settings;
  // Written as it is, this text would end its line and add a section and a userName of its own on
  // the next read.
  EXPECT_FALSE(settings.setServer("https://a\n[Parvel]\nuserName=evil"));
  EXPECT_FALSE(settings.setUserName("me\r"));
  // The length 8 is needed to get past the NUL: from the bare literal the string would end after
  // /srv/a.
  EXPECT_FALSE(settings.setSyncPath(std::string("/srv/a\0b", 8)));
  EXPECT_FALSE(settings.setLanguage("en\n"));
  EXPECT_FALSE(settings.setMountPoint("P:\n"));
  EXPECT_FALSE(settings.setUserPass("pass\nword"));
  EXPECT_FALSE(settings.setText("Common", "x", "a\nb"));
  EXPECT_EQ(settings.server(), "");
  EXPECT_EQ(settings.userName(), "");
  EXPECT_EQ(settings.userPassEnc(), "");
  EXPECT_EQ(settings.syncPath(), "");
  EXPECT_TRUE(settings.setServer("https://a"));
  EXPECT_EQ(settings.server(), "https://a");
  // A text the path parser refuses is not taken either.
  EXPECT_FALSE(settings.setSyncPath("C:x"));
  EXPECT_EQ(settings.syncPath(), "");
}

TEST_F(PVSettingsTest, MalformedStoredSyncPathIsAStateNotAFailure) {
  const std::string path = dir + "settings.ini";
  temp().writeFile("settings.ini", "[General]\nsyncPath=C:x\n[Common]\nappVersion=14.3.0\n");
  PVSettings settings(ov::fs::OVPath(path.c_str()));
  // Reading keeps the text that setSyncPath would refuse, so a bad path shows up in the state
  // instead of being lost.
  EXPECT_EQ(settings.syncPath(), "C:x");
  // Compare 0x108 for a missing sync folder: 0x8 is set in both cases, 0x100 marks the absent
  // value and 0x200 the one that cannot be used. The mask covers all three, so 0x100 is shown to
  // be clear.
  EXPECT_EQ(settings.getSettingsState() & 0x308, 0x208u);
}

// The obstacles are folders and files in the way, not permissions, so the writes also fail when
// the tests run as root.
TEST_F(PVSettingsTest, SerializeToAnUnwritablePlaceFails) {
  // Only the last folder is created, so a missing grandparent cannot be written.
  PVSettings deep;
  deep = PVSettings(ov::fs::OVPath((dir + "missing/deeper/settings.ini").c_str()));
  // deserialize created the folders; remove them to take the write's view.
  ASSERT_EQ(std::system(("rm -rf '" + dir + "missing'").c_str()), 0);
  EXPECT_FALSE(deep.serialize());
  EXPECT_FALSE(temp().exists("missing"));

  // A settings path whose folder is a file.
  temp().writeFile("plain", "x");
  PVSettings blocked;
  blocked = PVSettings(ov::fs::OVPath((dir + "other/settings.ini").c_str()));
  ASSERT_EQ(std::system(("rm -rf '" + dir + "other' && touch '" + dir + "other'").c_str()), 0);
  EXPECT_FALSE(blocked.serialize());

  // The settings path is a directory: the old content is not replaced.
  ASSERT_EQ(std::system(("mkdir -p '" + dir + "dirsettings/settings.ini/keep'").c_str()), 0);
  PVSettings onDirectory(ov::fs::OVPath((dir + "dirsettings/settings.ini").c_str()));
  EXPECT_FALSE(onDirectory.serialize());
  EXPECT_TRUE(temp().exists("dirsettings/settings.ini/keep"));
}

TEST_F(PVSettingsTest, AccountAndGeneralAccessors) {
  // The domain is what follows the one @ in the name. With none, or with two as in a@b@c, it is
  // empty; an empty part before the @ does not matter.
  struct Row {
    const char* user;
    const char* domain;
  } rows[] = {{"me@example.org", "example.org"},
              {"me", ""},
              {"a@b@c", ""},
              {"@example.org", "example.org"},
              {"", ""}};
  for (const Row& row : rows) {
    PVSettings settings;
    settings.setUserName(row.user);
    EXPECT_EQ(settings.domain(), row.domain) << row.user;
  }

  PVSettings settings;
  settings.setShouldMountDir(true);
  // The wish is stored but has no effect without a mount point; setting one below makes the same
  // flag count.
  EXPECT_FALSE(settings.shouldMountDir());
  settings.setMountPoint("P:");
  EXPECT_TRUE(settings.shouldMountDir());
  settings.getSection("Parvel")["serverCertificate"] = "PEM";
  settings.removeServerCertificate();
  EXPECT_EQ(settings.serverCertificate(), "");
  settings.getSection("Parvel")["server"] = int32_t{5};
  EXPECT_EQ(settings.server(), "");  // not a text
  settings.getSection("Common")["paused"] = "0";
  EXPECT_TRUE(settings.isRuntimePaused());  // not a bool
  EXPECT_EQ(settings.cacheDir().toString(), ".parvel.cache\\");
  EXPECT_EQ(PVSettings(ov::fs::OVPath((dir + "settings.ini").c_str()))
                .getAppWritablePath()
                .toString(ov::fs::OVPath::Unix),
            dir);
}

TEST_F(PVSettingsTest, ReadRulesForValues) {
  const std::string path = dir + "settings.ini";
  // PARVEL and Server test the letter case, 0x10 a hexadecimal number (16), OFF a boolean in
  // words. nope is no boolean, so startup keeps its own default, true, whereas a missing license
  // reads as false.
  temp().writeFile(
      "settings.ini",
      "[General]\nsyncPath=\nlanguage=fr\n\n[PARVEL]\nServer=https://x\nsyncMode=0x10\n"
      "userName=bob\n[Common]\nappVersion=14.3.0\nnotifications=OFF\nstartup=nope\n"
      "serverwins=1\n[Extra]\nkey=value\n");
  PVSettings settings(ov::fs::OVPath(path.c_str()));
  EXPECT_EQ(settings.server(), "https://x");
  EXPECT_EQ(settings.userName(), "bob");
  EXPECT_EQ(settings.language(), "fr");
  EXPECT_EQ(settings.syncPath(), "");
  // An empty syncPath line counts the same as no sync folder at all.
  EXPECT_EQ(settings.getSettingsState() & 0x108, 0x108u);
  const PVSettings& view = settings;
  EXPECT_EQ(*view.getSection("Parvel").at("syncMode").get<int32_t>(), 16);
  EXPECT_FALSE(*view.getSection("Common").at("notifications").get<bool>());
  EXPECT_TRUE(*view.getSection("Common").at("startup").get<bool>());
  EXPECT_FALSE(*view.getSection("Common").at("license").get<bool>());
  // Keys outside the known set are not kept across a read.
  EXPECT_EQ(view.getSection("Common").count("serverwins"), 0u);
  EXPECT_THROW(view.getSection("Extra"), ov::OVInvalidArgumentException);
}

TEST_F(PVSettingsTest, FaultyLineIgnoresTheWholeFile) {
  const std::string path = dir + "settings.ini";
  temp().writeFile("settings.ini", "[General]\nlanguage=fr\nthis line has no equals sign\n");
  PVSettings settings(ov::fs::OVPath(path.c_str()));
  // language=fr stands before the faulty third line and still is not taken: a file is read whole
  // or not at all.
  EXPECT_EQ(settings.language(), "en");
  EXPECT_NE(log().find("PVSettings: Parser error " + path + " 3"), std::string::npos);
}

TEST_F(PVSettingsTest, SyncFolderAndMarker) {
  const std::string sync = dir + "Sync/";
  ASSERT_EQ(std::system(("mkdir -p '" + sync + "'").c_str()), 0);
  const std::string path = dir + "settings.ini";
  PVSettings settings(ov::fs::OVPath(path.c_str()));
  settings.setUserName("bob");
  settings.setServer("https://s");
  ASSERT_TRUE(settings.setUserPass("pw"));
  settings.setSyncPath(sync);
  ASSERT_TRUE(settings.serialize());
  // Zero: user, server, password and an existing sync folder are all in place, so the rows below
  // differ in the marker alone.
  EXPECT_EQ(settings.getSettingsState(), 0u);

  // A marker is a small object: padded past the size limit it is not read, and the
  // folder is refused as for a malformed one.
  const std::string bob = "{\"user\":\"bob\"}";
  // Blanks after the object leave the JSON the same, so size is the one thing that changes. bob is
  // 14 bytes, which leaves kMaxMarkerSize - 14 blanks; one more makes the marker too large.
  const std::string atLimit = bob + std::string(PVSyncRootMarker::kMaxMarkerSize - bob.size(), ' ');
  // A marker is refused (0x408) when it cannot be read or its user is not exactly this one.
  // Without a user member, or as JSON that is no object, it names nobody and the folder is
  // accepted.
  struct Row {
    const char* name;
    std::string marker;
    uint32_t state;
  } rows[] = {
      {"same user", "{\"user\":\"bob\",\"uuid\":\"u\"}", 0},
      {"same user, as large as a marker may be", atLimit, 0},
      {"same user, one byte too large", atLimit + " ", 0x408},
      {"other user, far too large", "{\"user\":\"alice\"}" + std::string(1 << 20, ' '), 0x408},
      {"other user", "{\"user\":\"alice\"}", 0x408},
      {"other letter case", "{\"user\":\"Bob\"}", 0x408},
      {"malformed", "{\"user\":", 0x408},
      {"empty", "", 0x408},
      {"no user member", "{\"uuid\":\"u\"}", 0},
      {"user not a string", "{\"user\":7}", 0x408},
      {"user null", "{\"user\":null}", 0x408},
      {"not an object", "[\"bob\"]", 0},
  };
  for (const Row& row : rows) {
    temp().writeFile("Sync/.parvel", row.marker);
    // The same object is asked each time, so the state has to be worked out from the marker on
    // disk at that moment, not remembered.
    EXPECT_EQ(settings.getSettingsState(), row.state) << row.name;
  }
  EXPECT_NE(log().find("Parse lock exception "), std::string::npos);
  std::remove((sync + ".parvel").c_str());

  // Differs from the real folder in the case of one letter: on a case-sensitive file system it
  // does not exist. The next path exists but is a file; both give 0x208.
  settings.setSyncPath(dir + "sync/");
  EXPECT_EQ(settings.getSettingsState(), 0x208u);
  settings.setSyncPath(dir + "settings.ini");
  EXPECT_EQ(settings.getSettingsState(), 0x208u);
}

// The confirmation names the address the user saw: it survives a save and a read, and
// an address changed afterwards is no longer confirmed.
TEST_F(PVSettingsTest, PlainHttpConfirmationHoldsForTheConfirmedAddressOnly) {
  const std::string path = dir + "settings.ini";
  {
    PVSettings settings(ov::fs::OVPath(path.c_str()));
    settings.setServer("http://dav.example.org");
    EXPECT_FALSE(settings.isPlainHttpConfirmed());
    ASSERT_TRUE(settings.setPlainHttpConfirmed(true));
    EXPECT_TRUE(settings.isPlainHttpConfirmed());
    ASSERT_TRUE(settings.serialize());
  }
  PVSettings reread(ov::fs::OVPath(path.c_str()));
  EXPECT_TRUE(reread.isPlainHttpConfirmed());
  // What is stored is the address, not a flag, which is how a later change of server withdraws the
  // confirmation without touching this value.
  EXPECT_EQ(reread.getSection("Parvel").at("plainHttpConfirmed").toString(),
            "http://dav.example.org");
  reread.setServer("http://other.example.org");
  EXPECT_FALSE(reread.isPlainHttpConfirmed());
  reread.setServer("http://dav.example.org");
  ASSERT_TRUE(reread.setPlainHttpConfirmed(false));
  EXPECT_FALSE(reread.isPlainHttpConfirmed());
  ASSERT_TRUE(reread.serialize());
  EXPECT_EQ(ov::test::readAll(path).find("plainHttpConfirmed"), std::string::npos);
}

TEST_F(PVSettingsTest, ProbeHostIsTheServerUnlessSet) {
  const std::string path = dir + "settings.ini";
  struct Row {
    const char* server;
    const char* probeHost;  // nullptr: not in the file
    const char* expected;
  };
  // An explicit port is kept. Without one, http gets :80 added, while https and an address with no
  // scheme give the bare host. A probeHost in the file wins over the server.
  const Row rows[] = {
      {"https://dav.example.org:8443/remote.php", nullptr, "dav.example.org:8443"},
      {"https://dav.example.org/remote.php", nullptr, "dav.example.org"},
      {"http://dav.example.org/remote.php", nullptr, "dav.example.org:80"},
      {"http://127.0.0.1:4711", nullptr, "127.0.0.1:4711"},
      {"dav.example.org/remote.php", nullptr, "dav.example.org"},
      {"", nullptr, ""},
      {"https://dav.example.org", "probe.example.net", "probe.example.net"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.server);
    // Each row starts without a file, or the probeHost of one row would carry over to the next.
    std::remove(path.c_str());
    PVSettings settings(ov::fs::OVPath(path.c_str()));
    settings.setServer(row.server);
    if (row.probeHost) {
      ASSERT_TRUE(settings.setText("Common", "probeHost", row.probeHost));
    }
    ASSERT_TRUE(settings.serialize());
    PVSettings reread(ov::fs::OVPath(path.c_str()));
    EXPECT_EQ(reread.probeHost(), row.expected);
    // A file that names none does not grow the key by being read and written.
    if (!row.probeHost) {
      ASSERT_TRUE(reread.serialize());
      EXPECT_EQ(ov::test::readAll(path).find("probeHost"), std::string::npos);
    }
  }
}

TEST_F(PVSettingsTest, ClearKeepsCommonValues) {
  const std::string path = dir + "settings.ini";
  PVSettings settings(ov::fs::OVPath(path.c_str()));
  settings.setUserName("bob");
  settings.setSyncPath("/srv/Sync/");
  settings.setLanguage("de");
  settings.isRuntimePaused(false);
  ASSERT_TRUE(settings.serialize());
  // clearAllData writes the file itself: reread sees the cleared name although serialize is not
  // called again. Common values stay, here the paused flag and appVersion, while the General
  // language goes back to en.
  settings.clearAllData();
  EXPECT_EQ(settings.userName(), "");
  EXPECT_EQ(settings.syncPath(), "");
  EXPECT_EQ(settings.language(), "en");
  PVSettings reread(ov::fs::OVPath(path.c_str()));
  EXPECT_FALSE(reread.isRuntimePaused());
  EXPECT_EQ(reread.userName(), "");
  EXPECT_EQ(reread.getText("Common", "appVersion", ""), "14.3.0");
}

// Forgetting the account (a log out) keeps how the user wants files to arrive, either
// way: the next sign-in does not download a whole account the user keeps online-only.
TEST_F(PVSettingsTest, ClearAllDataKeepsTheOnDemandChoice) {
  // Both rounds use the same file, so the second starts from onDemand=1 and has to turn it off; a
  // value that merely stayed or fell back to a default would fail one of the rounds.
  for (const bool onDemand : {true, false}) {
    const std::string path = dir + "mode.ini";
    PVSettings settings(ov::fs::OVPath(path.c_str()));
    settings.setUserName("bob");
    settings.setOnDemand(onDemand);
    ASSERT_TRUE(settings.serialize());
    settings.clearAllData();
    EXPECT_EQ(settings.onDemand(), onDemand);
    PVSettings reread(ov::fs::OVPath(path.c_str()));
    EXPECT_EQ(reread.userName(), "");
    EXPECT_EQ(reread.onDemand(), onDemand);
    EXPECT_NE(ov::test::readAll(path).find(onDemand ? "onDemand=1" : "onDemand=0"),
              std::string::npos);
  }
}

// Every line of a written file is a section, a key with "=", or empty.
bool everyLineReadsBack(const std::string& text) {
  // An empty text passes, as the loop does not run. A line that starts with [ counts as a section
  // without a look at its end; a carriage return fails the text wherever it stands.
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) return false;  // every line ends with LF
    const std::string line = text.substr(start, end - start);
    if (!line.empty() && line.front() != '[' && line.find('=') == std::string::npos) return false;
    if (line.find('\r') != std::string::npos) return false;
    start = end + 1;
  }
  return true;
}

TEST_F(PVSettingsTest, DuplicateKeysResolveToTheLastValue) {
  struct Row {
    const char* name;
    const char* file;
    const char* userName;
    const char* server;
  } rows[] = {
      {"same key in another letter case", "[Parvel]\nuserName=alice\nusername=mallory\n", "mallory",
       ""},
      {"same section twice", "[Parvel]\nserver=https://a\n[parvel]\nserver=https://b\n", "",
       "https://b"},
      {"continuation line", "[Parvel]\nuserName=alice\n  mallory\nserver=https://s\n", "mallory",
       "https://s"},
      {"carriage return inside a value", "[Parvel]\nuserName=bob\nserver=https://a\rX\n", "bob",
       ""},
      {"duplicate with a carriage return last", "[Parvel]\nserver=https://a\nserver=b\rc\n", "",
       ""},
  };
  const std::string path = dir + "settings.ini";
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // An older "appVersion" (none) makes the first read write the file back at once.
    temp().writeFile("settings.ini", std::string("[General]\nlanguage=de\n") + row.file);
    PVSettings settings(ov::fs::OVPath(path.c_str()));
    EXPECT_EQ(settings.userName(), row.userName);
    EXPECT_EQ(settings.server(), row.server);
    const std::string written = temp().readFile("settings.ini");
    EXPECT_NE(written.find("appVersion=14.3.0\n"), std::string::npos);
    EXPECT_TRUE(everyLineReadsBack(written)) << written;

    // The next read keeps every setting.
    PVSettings reread(ov::fs::OVPath(path.c_str()));
    EXPECT_EQ(reread.userName(), row.userName);
    EXPECT_EQ(reread.server(), row.server);
    EXPECT_EQ(reread.language(), "de");
    // The two defaults differ so that an identifier missing from both objects does not pass as
    // equal.
    EXPECT_EQ(reread.getText("Parvel", "uuid", ""), settings.getText("Parvel", "uuid", "x"));
    EXPECT_FALSE(temp().exists("settings.ini.unreadable"));
  }
}

TEST_F(PVSettingsTest, UnreadableFileIsMovedAsideBeforeAnyWrite) {
  const std::string path = dir + "settings.ini";
  const std::string broken = "[General]\nlanguage=fr\nno equals sign\n[Parvel]\nuserName=bob\n";
  temp().writeFile("settings.ini", broken);
  {
    PVSettings settings(ov::fs::OVPath(path.c_str()));
    EXPECT_EQ(settings.userName(), "");
    EXPECT_EQ(settings.language(), "en");
    // The broken file is renamed, not copied, so the path is free for the save that follows.
    EXPECT_FALSE(temp().exists("settings.ini"));
    EXPECT_EQ(temp().readFile("settings.ini.unreadable"), broken);
    EXPECT_NE(log().find("PVSettings: Kept the unreadable " + path + " as " + path + ".unreadable"),
              std::string::npos);
    ASSERT_TRUE(settings.setUserName("carol"));
    ASSERT_TRUE(settings.serialize());
  }
  EXPECT_EQ(PVSettings(ov::fs::OVPath(path.c_str())).userName(), "carol");
  EXPECT_EQ(temp().readFile("settings.ini.unreadable"), broken);

  // A second broken file does not replace the first one kept aside.
  temp().writeFile("settings.ini", broken + "second\n");
  PVSettings second(ov::fs::OVPath(path.c_str()));
  EXPECT_EQ(temp().readFile("settings.ini.unreadable"), broken);
  EXPECT_EQ(temp().readFile("settings.ini.unreadable.1"), broken + "second\n");
}

TEST_F(PVSettingsTest, UnreadableFileThatCannotMoveIsNeverReplaced) {
  const std::string path = dir + "settings.ini";
  const std::string broken = "[Parvel]\nuserName=bob\nbroken line\n";
  // Every name the file could move to is taken.
  temp().writeFile("settings.ini.unreadable", "");
  // Together with the plain name this takes 100 names, .unreadable and .unreadable.1 to .99.
  for (int i = 1; i < 100; ++i)
    temp().writeFile("settings.ini.unreadable." + std::to_string(i), "");
  temp().writeFile("settings.ini", broken);

  PVSettings settings(ov::fs::OVPath(path.c_str()));
  EXPECT_NE(log().find("Cannot move the unreadable"), std::string::npos);
  ASSERT_TRUE(settings.setUserName("carol"));
  // Changing the value in memory works, but saving would overwrite a file of which no copy could
  // be kept.
  EXPECT_FALSE(settings.serialize());
  settings.clearAllData();  // neither written nor deleted
  EXPECT_EQ(temp().readFile("settings.ini"), broken);

  // Once the file reads, writing works again.
  temp().writeFile("settings.ini", "[Parvel]\nuserName=bob\n");
  EXPECT_EQ(settings.deserialize() & 0x10, 0u);
  EXPECT_TRUE(settings.serialize());
}

TEST_F(PVSettingsTest, NamesThatWouldBreakTheLineAreRefused) {
  // Names like these would not come back as they were written: = or : ends a key early, [ opens a
  // section, ; and # open a comment, blanks at the ends are trimmed, and a line break or NUL cuts
  // the line.
  struct Row {
    const char* name;
    std::string section;
    std::string key;
  } rows[] = {
      {"empty key", "Common", ""},
      {"empty section", "", "k"},
      {"LF in key", "Common", "a\nb"},
      {"CR in key", "Common", "a\rb"},
      {"NUL in key", "Common", std::string("a\0b", 3)},
      {"= in key", "Common", "a=b"},
      {": in key", "Common", "a:b"},
      {"key starting a section", "Common", "[Parvel]"},
      {"key starting a comment", "Common", ";x"},
      {"key starting a hash comment", "Common", "#x"},
      {"key with blanks around", "Common", " k "},
      {"] in section", "Com]mon", "k"},
      {"[ in section", "Com[mon", "k"},
      {"LF in section", "Common\n[Parvel", "k"},
      {"NUL in section", std::string("Co\0mmon", 7), "k"},
      {"section with blanks around", " Common", "k"},
  };
  const std::string path = dir + "settings.ini";
  PVSettings base(ov::fs::OVPath(path.c_str()));
  ASSERT_TRUE(base.setUserName("bob"));
  ASSERT_TRUE(base.serialize());
  const std::string before = temp().readFile("settings.ini");
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // A fresh copy per row, since the bad name put in through the map below would otherwise spoil
    // the following rows.
    PVSettings settings = base;
    EXPECT_FALSE(settings.setText(row.section, row.key, "v"));
    EXPECT_FALSE(settings.setFlag(row.section, row.key, true));
    // Either getSection throws for a missing section or at for a missing key, which shows that the
    // refused name left nothing behind.
    EXPECT_THROW(static_cast<const PVSettings&>(settings).getSection(row.section).at(row.key),
                 std::exception);
    // Through the section map the name reaches serialize, which writes nothing.
    settings.getSection(row.section)[row.key] = "v";
    // The map bypasses the checks of setText, so serialize has to check names and values once more
    // before it touches the file.
    EXPECT_FALSE(settings.serialize());
    EXPECT_EQ(temp().readFile("settings.ini"), before);
  }

  // A value with a line break put into the map directly is refused the same way.
  PVSettings settings = base;
  settings.getSection("Parvel")["server"] = "https://a\n[Parvel]\nuserName=evil";
  EXPECT_FALSE(settings.serialize());
  EXPECT_EQ(temp().readFile("settings.ini"), before);
  EXPECT_EQ(PVSettings(ov::fs::OVPath(path.c_str())).userName(), "bob");
}

TEST_F(PVSettingsTest, ValuesLongerThanTheReaderTakesAreRefused) {
  const std::string path = dir + "settings.ini";
  const size_t line = 1 << 20;  // the longest line read whole, its LF included
  // 1048576 minus the 3 characters of x= and LF gives 1048573 letters, so this line just fits and
  // one letter more does not.
  const std::string longest(line - std::string("x=\n").size(), 'L');
  PVSettings settings(ov::fs::OVPath(path.c_str()));
  // Without the current version the read below would upgrade and write the file back, dropping the
  // unknown key x that a later check looks for.
  settings.setText("Common", "appVersion", "14.3.0");
  EXPECT_FALSE(settings.setText("Common", "x", longest + "L"));
  ASSERT_TRUE(settings.setText("Common", "x", longest));
  ASSERT_TRUE(settings.setText("Parvel", "userName", "bob"));
  ASSERT_TRUE(settings.serialize());
  // The file reads back whole (the reader keeps only known keys, but the line after
  // the longest one is still read).
  PVSettings reread(ov::fs::OVPath(path.c_str()));
  EXPECT_EQ(reread.userName(), "bob");
  EXPECT_FALSE(temp().exists("settings.ini.unreadable"));
  EXPECT_NE(temp().readFile("settings.ini").find("x=" + longest + "\n"), std::string::npos);

  // Longer than that through the map: the write is refused.
  settings.getSection("Common")["x"] = longest + "L";
  EXPECT_FALSE(settings.serialize());
  // The setters have the same limit, so a value too long for the reader is turned away before it
  // gets into the object.
  EXPECT_FALSE(settings.setSyncPath("/" + std::string(line, 's')));
  EXPECT_FALSE(settings.setLanguage(std::string(line, 'l')));
  EXPECT_FALSE(settings.setMountPoint(std::string(line, 'm')));
  EXPECT_FALSE(settings.setServer(std::string(line, 's')));
}

TEST_F(PVSettingsTest, ContentWithNulBytesIsKeptAsideWhole) {
  // The parser reads a C string: without care it would end the file at the NUL and
  // the upgrade that follows would write the shortened file back.
  struct Row {
    const char* name;
    std::string content;
    int line;  // logged as the faulty line
  };
  using namespace std::string_literals;
  const Row rows[] = {
      {"in a value",
       "[Common]\nappVersion=14.2.0\n[Parvel]\nuserName=al\0ice\nserver=https://files.example.org\n"s,
       4},
      {"at the start", "\0[Parvel]\nuserName=alice\n"s, 1},
      {"UTF-16 text", "\xff\xfe[\0P\0]\0\n\0"s, 1},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string path = dir + "settings.ini";
    // Clears the kept copy of the row before as well, or this one would be moved to .unreadable.1.
    std::system(("rm -f '" + path + "'*").c_str());
    temp().writeFile("settings.ini", row.content);
    PVSettings settings(ov::fs::OVPath(path.c_str()));
    EXPECT_EQ(settings.userName(), "");
    EXPECT_EQ(settings.server(), "");
    EXPECT_NE(
        log().find("PVSettings: Parser error " + path + " " + std::to_string(row.line) + "\n"),
        std::string::npos);
    EXPECT_FALSE(temp().exists("settings.ini"));
    EXPECT_EQ(temp().readFile("settings.ini.unreadable"), row.content);
  }
}

TEST_F(PVSettingsTest, LeftoversOfEarlierWritesDoNotBlockAWrite) {
  const std::string path = dir + "settings.ini";
  PVSettings settings(ov::fs::OVPath(path.c_str()));
  // What a crash leaves beside the file under a name a write could pick: a folder.
  ASSERT_EQ(std::system(("mkdir -p '" + path + ".tmp/keep'").c_str()), 0);
  ASSERT_TRUE(settings.setUserName("alice"));
  // The write has to find another temporary name, as settings.ini.tmp is a folder with content.
  ASSERT_TRUE(settings.serialize());
  EXPECT_EQ(PVSettings(ov::fs::OVPath(path.c_str())).userName(), "alice");
  EXPECT_TRUE(temp().exists("settings.ini.tmp/keep"));

  // A file of that name that another writer holds open is neither written nor moved.
  ASSERT_EQ(std::system(("rm -rf '" + path + ".tmp'").c_str()), 0);
  ov::OVAutoPtr<ov::OVOutputFileStream> other(
      new ov::OVOutputFileStream(ov::fs::OVFile(path + ".tmp"), false));
  ASSERT_TRUE(other->isValid());
  ASSERT_TRUE(other->write("theirs", 6));
  ASSERT_TRUE(settings.setUserName("bob"));
  ASSERT_TRUE(settings.serialize());
  ASSERT_TRUE(other->close());
  EXPECT_EQ(temp().readFile("settings.ini.tmp"), "theirs");
  EXPECT_EQ(PVSettings(ov::fs::OVPath(path.c_str())).userName(), "bob");
}

TEST_F(PVSettingsTest, ConcurrentWritersNeverLeaveAPartialFile) {
  const std::string path = dir + "settings.ini";
  // Two objects over one file, each writing its own complete text again and again,
  // while a reader checks every version of the file it sees.
  std::vector<PVSettings> writers(2);
  std::vector<std::string> texts;
  for (size_t i = 0; i < writers.size(); ++i) {
    writers[i] = PVSettings(ov::fs::OVPath(path.c_str()));
    ASSERT_TRUE(writers[i].setUserName("user" + std::to_string(i)));
    ASSERT_TRUE(writers[i].setText("Common", "appVersion", "14.3.0"));
    // Large enough that a write takes more than one system call.
    ASSERT_TRUE(writers[i].setText("Common", "filler", std::string(200000 + i, 'a' + i)));
    ASSERT_TRUE(writers[i].serialize());
    // Read back before the threads start, while no other writer can interfere, so it is the exact
    // text of this writer.
    texts.push_back(temp().readFile("settings.ini"));
  }
  std::atomic<int> running{2};
  std::atomic<int> failedWrites{0};
  std::vector<std::thread> threads;
  for (size_t i = 0; i < writers.size(); ++i) {
    threads.emplace_back([&, i] {
      for (int round = 0; round < 60; ++round) {
        if (!writers[i].serialize()) ++failedWrites;
      }
      --running;
    });
  }
  int partial = 0;
  int seen = 0;
  while (running > 0 || seen == 0) {
    const std::string now = temp().readFile("settings.ini");
    // A torn file, cut short or mixed from both writers, equals neither text; one read is enough
    // to show it.
    if (now != texts[0] && now != texts[1]) ++partial;
    ++seen;
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(failedWrites, 0);
  EXPECT_EQ(partial, 0) << "of " << seen << " reads";
  const std::string last = temp().readFile("settings.ini");
  EXPECT_TRUE(last == texts[0] || last == texts[1]);
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    EXPECT_NE(entry.path().extension(), ".tmp") << entry.path();
  }
}

}  // namespace

TEST_F(PVSettingsTest, TheFetchTimeOutIsReadFromCommon) {
  struct Case {
    const char* name;
    const char* line;  // under [Common]; "" for none
    // 60 is the default, and zero, a negative number, a text and a number out of range all fall
    // back to it; 5 is taken as it stands.
    uint64_t seconds;
  };
  const Case cases[] = {{"not set", "", 60},
                        {"set", "fetchTimeout=5\n", 5},
                        {"zero", "fetchTimeout=0\n", 60},
                        {"not a number", "fetchTimeout=soon\n", 60},
                        {"negative", "fetchTimeout=-3\n", 60},
                        {"too large", "fetchTimeout=99999999\n", 60}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The current appVersion keeps the read from writing the file back; the file is replaced for
    // each case.
    temp().writeFile("settings.ini", std::string("[General]\nsyncPath=/tmp/x/\n[Common]\n"
                                                 "appVersion=14.3.0\n") +
                                         c.line);
    pv::PVSettings settings(ov::fs::OVPath(temp().nativeOf("settings.ini").c_str()));
    EXPECT_EQ(settings.fetchTimeoutSeconds(), c.seconds);
  }
}
