#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "PVEngineTestSupport.h"
#include "PVFakeModules.h"
#include "modules/core/src/engine/PVRepairPasses.h"
#include "runtime/fs/OVPlaceholder.h"
#include "runtime/platform/cloudfiles/OVCloudFilter.h"
#include "runtime/tests/support/OVLogCapture.h"

namespace {

using pv::PVFile;
namespace cf = ov::platform::cloudfiles;

cf::OVCfCallbackRegistration gNoCallbacks[] = {{cf::OVCfCallbackType::None, nullptr}};

// The names of everything directly in a native folder.
std::vector<std::string> entriesOf(const std::string& native) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(native)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

class PVRepairPassesTest : public pvtest::EngineFixture {
 protected:
  pv::PVRepairPasses passes() { return pv::PVRepairPasses(context); }
  ov::OVAutoPtr<pv::PVILocalSyncModule> localModule() {
    return ov::OVAutoPtr<pv::PVILocalSyncModule>(local);
  }
};

TEST_F(PVRepairPassesTest, FolderNamesAreFixedOnDiskFromTheDisplayName) {
  ov::test::LogCapture log;
  storeRow("", "Docs\\", "Docs", 1, 2);
  storeRow("Docs\\", "Old\\", "New", 1, 2);       // renamed: moved on disk
  storeRow("Docs\\", "Same\\", "Same", 1, 2);     // already right
  storeRow("Docs\\", "Absent\\", "Other", 1, 2);  // not on disk
  root.writeFile("Docs/Old/inside.txt", "x");
  root.makeDir("Docs/Same");

  passes().refreshFilesName(localModule());

  EXPECT_TRUE(root.exists("Docs/New/inside.txt"));
  EXPECT_FALSE(root.exists("Docs/Old"));
  EXPECT_TRUE(root.exists("Docs/Same"));
  EXPECT_FALSE(root.exists("Docs/Other"));
  EXPECT_EQ(log.count("Folder with id Docs/Old/ has fixed name to Docs/New/.\n"), 1u);
  EXPECT_EQ(log.count("has fixed name"), 1u);
  EXPECT_EQ(log.count("refreshFilesName\n"), 1u);
  EXPECT_EQ(log.count("Indexing and fixing folder name with the folderid\n"), 1u);
  EXPECT_EQ(column("Docs\\Old\\", "displayName"), "New");  // the database is not changed
}

// Each parent is listed once for all of its subfolders, not once per subfolder (which
// grows with the square of the number of siblings), and again after a rename changed it.
TEST_F(PVRepairPassesTest, FolderNameRepairListsEachParentOncePerChange) {
  storeRow("", "Docs\\", "Docs", 1, 2);
  for (int i = 0; i < 30; ++i) {
    const std::string name = "S" + std::to_string(i);
    storeRow("", name + "\\", name, 1, 2);
    storeRow("Docs\\", name + "\\", name, 1, 2);
    root.makeDir(name);
    root.makeDir("Docs/" + name);
  }
  root.makeDir("Docs");
  local->listings = 0;

  passes().refreshFilesName(localModule());

  EXPECT_EQ(local->listings, 2);

  // A rename among the siblings relists their parent once, the others stay.
  storeRow("", "Old\\", "New", 1, 2);
  root.makeDir("Old");
  local->listings = 0;

  passes().refreshFilesName(localModule());

  EXPECT_TRUE(root.exists("New"));
  EXPECT_FALSE(root.exists("Old"));
  for (int i = 0; i < 30; ++i) EXPECT_TRUE(root.exists("S" + std::to_string(i)));
  EXPECT_LE(local->listings, 3);
}

// A stored display name that is not a plain name never moves anything, least of all
// out of the sync folder.
TEST_F(PVRepairPassesTest, FolderNameRepairRefusesNamesThatLeaveTheFolder) {
  ov::test::LogCapture log;
  // The sync folder lies in a private folder, so that nothing can appear beside it unseen.
  ov::test::TempDir outer;
  outer.makeDir("sync");
  ov::OVAutoPtr<pvtest::FakeLocalModule> module(
      new pvtest::FakeLocalModule(ov::fs::OVPath((outer.text("sync") + "\\").c_str())));
  module->setContext(context);
  storeRow("", "Docs\\", "Docs", 1, 2);
  const std::vector<std::string> names = {"..\\x", "a/b", "..", ".", "", "x\\..\\..\\y"};
  for (std::size_t i = 0; i < names.size(); ++i) {
    const std::string id = "B" + std::to_string(i);
    storeRow("Docs\\", id + "\\", names[i], 1, 2);
    outer.makeDir("sync/Docs/" + id);
  }

  passes().refreshFilesName(ov::OVAutoPtr<pv::PVILocalSyncModule>(module));

  for (std::size_t i = 0; i < names.size(); ++i) {
    EXPECT_TRUE(outer.exists("sync/Docs/B" + std::to_string(i))) << names[i];
  }
  EXPECT_EQ(entriesOf(outer.native() + "/sync/Docs").size(), names.size());
  EXPECT_EQ(entriesOf(outer.native() + "/sync"), std::vector<std::string>{"Docs"});
  EXPECT_EQ(entriesOf(outer.native()), std::vector<std::string>{"sync"});
  EXPECT_EQ(log.count("has fixed name"), 0u);
}

// A record whose parent folder cannot be listed under its stored path (a folder whose
// item id is not its name on disk, or a parent left out of the database by a crash)
// is left alone: the pass goes on with the other folders, and the passes after it run.
TEST_F(PVRepairPassesTest, AFolderWhoseParentCannotBeListedIsLeftAlone) {
  storeRow("", "f-docs\\", "Docs", 1, 2);
  storeRow("f-docs\\", "f-sub\\", "Sub", 1, 2);        // f-docs\ is "Docs" on disk
  storeRow("f-lost\\", "f-orphan\\", "Orphan", 1, 2);  // its parent has no row at all
  storeRow("", "Old\\", "New", 1, 2);
  root.makeDir("Docs/Sub");
  root.makeDir("Old");

  ASSERT_NO_THROW(passes().refreshFilesName(localModule()));

  EXPECT_TRUE(root.exists("New"));
  EXPECT_FALSE(root.exists("Old"));
  EXPECT_TRUE(root.exists("Docs/Sub"));
}

// A folder on disk under a record's stored name that carries another identity is
// another folder (here the one whose display name is that name): it is not renamed.
// The record's own folder, with its identity, is.
TEST_F(PVRepairPassesTest, AFolderWithAnotherIdentityIsNotRenamed) {
  root.makeDir("Photos");
  root.makeDir("Old");
  storeRow("", "f-y\\", "Photos", 1, 2);
  setColumn("f-y\\", "localUid", uidOf("Photos"));
  storeRow("", "Photos\\", "Pics", 1, 2);  // stored name is the other folder's name
  setColumn("Photos\\", "localUid", "0123456789abcdef0123456789abcdef");
  storeRow("", "Old\\", "New", 1, 2);
  setColumn("Old\\", "localUid", uidOf("Old"));

  passes().refreshFilesName(localModule());

  EXPECT_TRUE(root.exists("Photos"));
  EXPECT_FALSE(root.exists("Pics"));
  EXPECT_TRUE(root.exists("New"));
  EXPECT_FALSE(root.exists("Old"));
}

TEST_F(PVRepairPassesTest, MissingIdentitiesAreFilledFromTheDisk) {
  storeRow("", "f-docs\\", "Docs", 1, 2);
  storeRow("f-docs\\", "a.txt", "a.txt", 1, 2);
  storeRow("f-docs\\", "gone.txt", "gone.txt", 1, 2);
  storeRow("f-docs\\", "kept.txt", "kept.txt", 1, 2);
  setColumn("f-docs\\kept.txt", "localUid", "mine");
  root.writeFile("Docs/a.txt", "x");

  passes().refreshFilesUID(localModule());

  EXPECT_EQ(column("f-docs\\", "localUid"), uidOf("Docs"));
  EXPECT_EQ(column("f-docs\\a.txt", "localUid"), uidOf("Docs/a.txt"));
  EXPECT_EQ(column("f-docs\\gone.txt", "localUid"), "");
  EXPECT_EQ(column("f-docs\\kept.txt", "localUid"), "mine");
}

// A row whose file is not on the disk is left alone: writing its empty identity back
// could only undo one another thread stored after the listing (a placeholder made
// meanwhile). Every write of the identity is noted by a trigger of the test's own.
TEST_F(PVRepairPassesTest, IdentitiesOfFilesNotOnTheDiskAreNotWrittenBack) {
  storeRow("", "f-docs\\", "Docs", 1, 2);
  storeRow("f-docs\\", "gone.txt", "gone.txt", 1, 2);
  storeRow("f-docs\\", "here.txt", "here.txt", 1, 2);
  root.writeFile("Docs/here.txt", "x");
  {
    pvtest::RawDatabase raw(rawFile());
    raw.exec("CREATE TABLE uid_writes (path TEXT)");
    raw.exec(
        "CREATE TRIGGER note_uid_writes AFTER UPDATE OF localUid ON files_journal BEGIN "
        "INSERT INTO uid_writes VALUES (NEW.path); END");
  }

  passes().refreshFilesUID(localModule());

  pvtest::RawDatabase raw(rawFile());
  EXPECT_EQ(raw.number("SELECT count(*) FROM uid_writes WHERE path = ?", {"f-docs\\gone.txt"}), 0);
  EXPECT_EQ(raw.number("SELECT count(*) FROM uid_writes WHERE path = ?", {"f-docs\\here.txt"}), 1);
  EXPECT_EQ(column("f-docs\\here.txt", "localUid"), uidOf("Docs/here.txt"));
}

class PVRepairPlaceholdersTest : public PVRepairPassesTest {
 protected:
  void SetUp() override {
    PVRepairPassesTest::SetUp();
    rootText = rootPath().toString();
    ov::fs::OVPlaceholder::instance().setAccess(true);
    ASSERT_TRUE(
        ov::fs::OVPlaceholder::instance().rootRegistration(rootText, "alice", gNoCallbacks));
    storeRow("", "f-docs\\", "Docs", 1, 2);                  // not on disk: created
    storeRow("f-docs\\", "f-sub\\", "Sub", 1, 2);            // below it: created after it
    storeRow("", "f-have\\", "Have", 1, 2);                  // on disk: converted
    storeRow("f-have\\", "a.txt", "a.txt", 1, 2);            // on disk: converted
    storeRow("f-docs\\", "absent.txt", "absent.txt", 0, 2);  // not on disk: stays unmarked
    root.writeFile("Have/a.txt", "hello");
  }
  void TearDown() override {
    ov::fs::OVPlaceholder::instance().setAccess(true);
    ov::fs::OVPlaceholder::instance().disconnect();
    ov::fs::OVPlaceholder::instance().rootUnregistration(rootText);
    PVRepairPassesTest::TearDown();
  }
  bool inSync(const std::string& relative) {
    cf::OVCfPlaceholderInfo info;
    return cf::OVCloudFilter::getPlaceholderInfo(root.nativeOf(relative), info) && info.inSync;
  }

  std::string rootText;
};

TEST_F(PVRepairPlaceholdersTest, FoldersParentsFirstThenFilesAreMadePlaceholdersAndMarked) {
  passes().refreshPlaceholders(localModule());

  EXPECT_TRUE(inSync("Docs"));
  EXPECT_TRUE(inSync("Docs/Sub"));
  EXPECT_TRUE(inSync("Have"));
  // A file is a placeholder now but not in sync: nothing here says the server holds its
  // bytes (it may be an edit made while the program was stopped), so they are not
  // freed up. Marked in sync, they were: the edit was gone.
  cf::OVCfPlaceholderInfo info;
  ASSERT_TRUE(cf::OVCloudFilter::getPlaceholderInfo(root.nativeOf("Have/a.txt"), info));
  EXPECT_FALSE(info.inSync);
  EXPECT_FALSE(info.partial);
  EXPECT_EQ(ov::fs::OVPlaceholder::instance().freeUpPlaceholderFile(root.nativeOf("Have/a.txt")),
            ov::fs::OVPlaceholder::FreeUp::NotInSync);
  EXPECT_EQ(root.readFile("Have/a.txt"), "hello");
  for (const char* path : {"f-docs\\", "f-docs\\f-sub\\", "f-have\\", "f-have\\a.txt"}) {
    EXPECT_EQ(column(path, "isPlaceholder"), "1") << path;
  }
  EXPECT_EQ(column("f-docs\\absent.txt", "isPlaceholder"), "0");
  EXPECT_FALSE(root.exists("Docs/absent.txt"));
  // Marked once: a second run finds only the record that could not be made.
  EXPECT_EQ(store().getPlaceholderListView(true).size(), 0u);
  ASSERT_EQ(store().getPlaceholderListView(false).size(), 1u);
  EXPECT_EQ(store().getPlaceholderListView(false).front().itemId, "absent.txt");
}

// The folders the pass makes are told as made, as their commands tell theirs: the
// commands that come after find them on the disk and stay silent.
TEST_F(PVRepairPlaceholdersTest, FoldersMadeHereAreToldAsCreatedOnce) {
  class FolderListener : public pvtest::RecordingListener {
   public:
    void onDirectoryCreated(const PVFile& file) override { made.push_back(file.path); }
    std::vector<std::string> made;
  };
  auto* listener = new FolderListener();
  context->setNotificationListener(ov::OVAutoPtr<pv::PVIContextNotificationListener>(listener));

  passes().refreshPlaceholders(localModule());
  // "Have" was on the disk already: converted, not made.
  EXPECT_EQ(listener->made, (std::vector<std::string>{"Docs\\", "Docs\\Sub\\"}));

  root.makeDir("Later");
  storeRow("", "f-later\\", "Later", 1, 2);  // on disk before its pass: converted
  listener->made.clear();
  passes().refreshPlaceholders(localModule());
  EXPECT_TRUE(listener->made.empty());
}

TEST_F(PVRepairPlaceholdersTest, WithPlaceholdersOffNothingIsMarked) {
  ov::fs::OVPlaceholder::instance().setAccess(false);
  passes().refreshPlaceholders(localModule());
  EXPECT_FALSE(root.exists("Docs"));
  EXPECT_FALSE(inSync("Have"));
  EXPECT_FALSE(inSync("Have/a.txt"));
  pvtest::RawDatabase raw(rawFile());
  EXPECT_EQ(raw.number("SELECT COUNT(*) FROM files_journal WHERE isPlaceholder != 0"), 0);
}

}  // namespace
