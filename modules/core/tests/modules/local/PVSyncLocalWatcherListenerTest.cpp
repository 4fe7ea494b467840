// The local module's change listener behind the real directory watcher (inotify) and
// its listing of the disk, on a folder registered as a sync root (no mount).

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "modules/core/src/modules/local/PVSyncLocal.h"
#include "modules/core/src/storage/PVFileStorage.h"
#include "modules/core/tests/modules/parvel/PVParvelTestSupport.h"
#include "runtime/fs/OVFile.h"
#include "runtime/fs/OVPlaceholder.h"
#include "runtime/platform/cloudfiles/OVCloudFilter.h"
#include "runtime/tests/support/OVTempDir.h"
#include "runtime/tests/support/OVWait.h"

using namespace std::chrono_literals;
namespace cf = ov::platform::cloudfiles;
namespace fsys = std::filesystem;

namespace pvtest {
namespace {

// Every record of a listing, by map and key, with the fields a local listing fills.
std::vector<std::string> described(const pv::PVIDirectoryList& listing) {
  // Flattens a listing into one line of text per record, so that two listings compare with a
  // single EXPECT_EQ and a mismatch prints the differing field. The map's name leads each line, so
  // a folder filed under collections instead of directories counts as a difference.
  std::vector<std::string> out;
  const std::pair<const char*, const pv::PVIDirectoryList::Records*> maps[] = {
      {"dir", &listing.directories()},
      {"collection", &listing.collections()},
      {"file", &listing.files()}};
  // Lines come out map by map in the order above, so equal vectors also mean the same order of
  // records within each map.
  for (const auto& map : maps) {
    for (const auto& entry : *map.second) {
      const pv::PVFile& r = entry.second;
      out.push_back(std::string(map.first) + "|" + entry.first + "|" + r.path + "|" + r.dir + "|" +
                    r.displayName + "|" + r.itemId + "|" + r.parentId + "|" + r.pathReverse + "|" +
                    r.absolutePath + "|" + std::to_string(r.size) + "|" + r.modified + "|" +
                    std::to_string(r.isDirectory) + "|" + r.localUid + "|" + r.collectionOwner +
                    "|" + r.collectionId + "|" + std::to_string(static_cast<int>(r.storeState)));
    }
  }
  return out;
}

// Runs a module of its own on a temporary sync root with two folders, A and B. The cases change
// the disk directly and read the outcome from the context's marks or from the listing.
class PVSyncLocalWatcherListenerTest : public ParvelServerFixture {
 protected:
  void SetUp() override {
    ParvelServerFixture::SetUp();
    // Set before the root is registered, so that registration does not mount anything and the
    // cases write straight to the folder. The mode is static, hence the reset in TearDown.
    cf::OVCloudFilter::setFrontMode(cf::OVCloudFilter::FrontMode::NoFuse);
    local.makeDir("Sync/A");
    local.makeDir("Sync/B");
    ASSERT_TRUE(ov::fs::OVPlaceholder::instance().rootRegistration(
        root(), "alice", pv::PVSyncLocal::getInstance().getCallbackRegistration()));
    module = new pv::PVSyncLocal();
    module->setContext(context);
    module->setRootDirectory(ov::fs::OVPath(root().c_str()));
  }
  void TearDown() override {
    // The module is let go while the root is still registered; only then is the root disconnected
    // and unregistered. The front mode goes back to Fuse last, for the tests that run after this
    // one in the same process.
    module = nullptr;
    ov::fs::OVPlaceholder::instance().disconnect();
    ov::fs::OVPlaceholder::instance().rootUnregistration(root());
    cf::OVCloudFilter::setFrontMode(cf::OVCloudFilter::FrontMode::Fuse);
  }

 public:  // the cases' steps reach the fixture
  // The root in the backslash form the module takes, with its closing separator; at() gives the
  // native path of an entry for std::filesystem calls.
  std::string root() const { return local.text("Sync") + "\\"; }
  std::string at(const std::string& relative) const { return local.nativeOf("Sync/" + relative); }
  // The paths now marked for listing again. Being a set, it drops repeats, so a change that raises
  // several events for one folder still compares equal to a single expected mark.
  std::set<std::string> marks() {
    std::set<std::string> out;
    for (const auto& mark : context->files().getMemdb(-1)) out.insert(mark.path);
    return out;
  }

  ov::test::TempDir local;
  ov::OVAutoPtr<pv::PVSyncLocal> module;
};

TEST_F(PVSyncLocalWatcherListenerTest, ChangesMarkTheFoldersToListAgain) {
  // These files exist before the watcher starts, so their creation is not among the changes the
  // cases look at.
  local.writeFile("Sync/A/edit.txt", "before");
  local.writeFile("Sync/A/old.txt", "x");
  local.writeFile("Sync/A/moving.txt", "x");
  local.writeFile("Sync/B/doomed.txt", "x");
  ASSERT_TRUE(module->start());

  struct Case {
    const char* name;
    std::function<void(PVSyncLocalWatcherListenerTest&)> change;
    std::set<std::string> marked;
  };
  // The cases share one disk and run in this order; each works on names no other case touches. A
  // move marks both its source and its target folder, and a new folder marks its parent and
  // itself.
  const Case cases[] = {
      {"a new file", [](auto& t) { t.local.writeFile("Sync/A/new.txt", "new"); }, {"A/"}},
      {"an ignored file", [](auto& t) { t.local.writeFile("Sync/A/desktop.ini", "x"); }, {}},
      {"a new folder", [](auto& t) { t.local.makeDir("Sync/B/Made"); }, {"B/", "B/Made/"}},
      {"an edit", [](auto& t) { t.local.writeFile("Sync/A/edit.txt", "after"); }, {"A/"}},
      {"a rename", [](auto& t) { fsys::rename(t.at("A/old.txt"), t.at("A/renamed.txt")); }, {"A/"}},
      {"a move between folders",
       [](auto& t) { fsys::rename(t.at("A/moving.txt"), t.at("B/moved.txt")); },
       {"A/", "B/"}},
      {"a removal", [](auto& t) { fsys::remove(t.at("B/doomed.txt")); }, {"B/"}},
  };
  int sentinel = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Drops the marks left by the previous case and its probe, so that what is seen below belongs
    // to this case.
    context->files().clearMemdb();
    c.change(*this);
    // A change in a folder of its own comes after the case's events: once it is marked,
    // everything the case raised has been handled.
    const std::string probe = "Probe" + std::to_string(++sentinel);
    local.writeFile("Sync/" + probe + "/s.txt", "s");
    ASSERT_TRUE(ov::test::waitUntil([&] { return marks().count(probe + "/") != 0; }, 30s));
    std::set<std::string> seen = marks();
    // Takes out what the probe itself causes: its own folder and the root it was made in. For the
    // first case {"", "A/", "Probe1/"} is cut down to {"A/"}. A mark on the root therefore goes
    // unchecked in all cases.
    for (auto it = seen.begin(); it != seen.end();) {
      it = (it->rfind("Probe", 0) == 0 || *it == "" || *it == "/") ? seen.erase(it) : ++it;
    }
    EXPECT_EQ(seen, c.marked);
  }
  // the new folder is an in-sync placeholder folder
  cf::OVCfPlaceholderInfo info;
  ASSERT_TRUE(cf::OVCloudFilter::getPlaceholderInfo(at("B/Made"), info));
  EXPECT_TRUE(info.inSync);
  module->stop(true);
}

TEST_F(PVSyncLocalWatcherListenerTest, TheListingReadsTheDisk) {
  local.writeFile("Sync/stray.txt", "a file in the root");
  local.writeFile("Sync/A/a.txt", "alpha");
  local.writeFile("Sync/A/.parvel", "ignored");
  local.makeDir("Sync/A/Sub");
  // Neither the link nor .parvel may show up: the listing of A below must hold a.txt as its single
  // file.
  fsys::create_symlink(at("A/a.txt"), at("A/link.txt"));

  ov::OVAutoPtr<pv::PVIDirectoryList> top = module->getDirectoryList(ov::fs::OVPath());
  EXPECT_TRUE(top->files().empty());  // files in the root are never listed
  ASSERT_EQ(top->directories().size(), 2u);
  for (const auto& entry : top->directories()) EXPECT_EQ(entry.second.collectionOwner, "__self__");
  // Read in two steps (the disk ahead of the full pass, the rest in it): the same listing.
  EXPECT_EQ(described(*module->completeDirectoryList(module->readDirectory(ov::fs::OVPath()))),
            described(*top));

  // a stored sibling folder lends its parent id to the entries listed beside it
  pv::PVFile sibling;
  // The stored rows carry the id X1 in path and the name A in pathOrig, so the parent id can be
  // told apart from the folder's name on the disk.
  sibling.isDirectory = true;
  sibling.path = "X1\\Stored\\";
  sibling.pathOrig = "A\\Stored\\";
  sibling.dir = "X1\\";
  sibling.dirOrig = "A\\";
  sibling.itemId = "Stored\\";
  sibling.displayName = "Stored";
  sibling.parentId = "X1\\";
  sibling.pathReverse = pv::PVFile::reversePath(sibling.path);
  pv::PVFile parent;
  parent.isDirectory = true;
  parent.path = "X1\\";
  parent.pathOrig = "A\\";
  parent.itemId = "X1\\";
  parent.displayName = "A";
  parent.pathReverse = pv::PVFile::reversePath(parent.path);
  context->files().add(parent);
  context->files().add(sibling);

  ov::OVAutoPtr<pv::PVIDirectoryList> listed = module->getDirectoryList(ov::fs::OVPath("A\\"));
  ASSERT_EQ(listed->files().size(), 1u);
  const pv::PVFile& file = listed->files().begin()->second;
  EXPECT_EQ(file.path, "A\\a.txt");
  EXPECT_EQ(file.size, 5);
  EXPECT_EQ(file.localUid, ov::fs::OVFile(at("A/a.txt")).getUID());
  ASSERT_EQ(listed->directories().size(), 1u);
  const pv::PVFile& folder = listed->directories().begin()->second;
  EXPECT_EQ(folder.path, "A\\Sub\\");
  EXPECT_EQ(folder.collectionOwner, "__self__");
  EXPECT_EQ(file.parentId, "X1\\");
  EXPECT_EQ(folder.parentId, "X1\\");
  ov::OVAutoPtr<pv::PVIDirectoryList> read = module->readDirectory(ov::fs::OVPath("A\\"));
  ASSERT_EQ(read->files().size(), 1u);
  // Checked before the list is handed on to completeDirectoryList, which brings in the stored
  // parent id.
  EXPECT_EQ(read->files().begin()->second.parentId, "A\\");  // the disk alone knows no other
  EXPECT_EQ(described(*module->completeDirectoryList(read)), described(*listed));
}

}  // namespace
}  // namespace pvtest
