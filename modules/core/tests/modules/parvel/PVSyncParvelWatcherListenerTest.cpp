/*
 * Feeds server push events to the watcher listener and checks which folders they mark for a
 * refresh. Events name folders by server ids, while the expected marks use display names, so the
 * rows stored by the fixture are what connects the two. Marks land in two places, the context's
 * file store and a change list, and the main test compares both, since some events treat them
 * differently. The marks in the store outlast a case and are cleared before the next, whereas the
 * change list and the listener are built anew.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "modules/core/src/PVContextInstance.h"
#include "modules/core/src/diff/PVDiffDatabase.h"
#include "modules/core/src/modules/parvel/PVSyncParvelWatcherListener.h"
#include "modules/core/src/storage/PVBlacklist.h"
#include "modules/core/src/storage/PVFileStorage.h"
#include "modules/core/tests/storage/PVTestSQLite.h"
#include "runtime/tests/support/OVTempDir.h"

using pv::PVFile;
using pv::sync::parvel::PVSyncParvelWatcherListener;
using Marks = std::vector<std::string>;

namespace pvtest {
namespace {

// A listing that only answers: the change list asks both sides for each mark.
class EmptyList : public pv::PVIDirectoryList {
 public:
  // Keeps the directory it was asked for and adds no entries, so collecting changes goes through
  // the marks without finding any content.
  explicit EmptyList(const ov::fs::OVPath& directory) : _directory(directory) {}
  ov::fs::OVPath getDirectory() const override { return _directory; }
  ov::fs::OVPath getRoot() const override { return ov::fs::OVPath(); }

 private:
  ov::fs::OVPath _directory;
};

class PVSyncParvelWatcherListenerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    useSQLite();
    context = ov::OVAutoPtr<pv::PVContextInstance>(
        new pv::PVContextInstance(ov::fs::OVPath((data.native() + "/").c_str())));
    // Stored under item ids that differ from the names shown: Docs (d1) holding Sub (s1).
    add("d1\\", "", "d1\\", "", "Docs");
    // The path holds the ids from the top down, the item id only the folder's own part, and dir
    // and parentId both name the parent. An event for d1/s1/ is thus expected as Docs\Sub\.
    add("d1\\s1\\", "d1\\", "s1\\", "d1\\", "Sub");
  }
  // Stores a folder that is present on both sides. The reversed path is derived from the same
  // path, so the two columns agree.
  void add(const std::string& path, const std::string& dir, const std::string& itemId,
           const std::string& parentId, const std::string& name) {
    PVFile row;
    row.isDirectory = true;
    row.path = path;
    row.dir = dir;
    row.itemId = itemId;
    row.parentId = parentId;
    row.displayName = name;
    row.pathReverse = PVFile::reversePath(path);
    row.localState = PVFile::ON_LOCAL;
    row.remoteState = PVFile::ON_REMOTE;
    context->files().add(row);
  }
  Marks storeMarks() {
    Marks out;
    // the store keeps its marks in the "/" form
    for (auto entry : context->files().getMemdb(0)) {
      for (char& c : entry.path) c = c == '/' ? '\\' : c;
      out.push_back(entry.path);
    }
    return out;
  }
  // Reads the marks indirectly: collecting asks a lister for each marked directory, and the second
  // lister writes down what it is asked for. The first one answers without recording, otherwise a
  // mark would be listed once per side.
  Marks changeListMarks(pv::PVDiffDatabase& changes) {
    Marks out;
    auto lister = [&out](const ov::fs::OVPath& path) {
      out.push_back(path.toString());
      return ov::OVAutoPtr<pv::PVIDirectoryList>(new EmptyList(path));
    };
    auto none = [](const ov::fs::OVPath& path) {
      return ov::OVAutoPtr<pv::PVIDirectoryList>(new EmptyList(path));
    };
    changes.collectDelta(none, lister, std::chrono::microseconds(0));
    return out;
  }

  ov::test::TempDir data;
  ov::OVAutoPtr<pv::PVContextInstance> context;
};

TEST_F(PVSyncParvelWatcherListenerTest, EachEventMarksItsDirectories) {
  using Event = std::function<void(PVSyncParvelWatcherListener&)>;
  // An empty list means that nothing was marked, while a list holding one empty string means that
  // the root was marked.
  struct Case {
    const char* name;
    Event event;
    Marks store;
    Marks changeList;
  };
  const Case cases[] = {
      {"folder created in a folder",
       [](auto& l) { l.onFolderCreated("alice", "d1/s1/new/"); },
       {"Docs\\Sub\\"},
       {"Docs\\"}},
      {"folder created at the top",
       [](auto& l) { l.onFolderCreated("alice", "top/"); },
       {""},
       {""}},
      {"folder updated",
       [](auto& l) { l.onFolderUpdated("alice", "d1/s1/", "d1/s1/"); },
       {"Docs\\"},
       {"Docs\\"}},
      {"folder deleted",
       [](auto& l) { l.onFolderDeleted("alice", "d1/s1/"); },
       {"Docs\\"},
       {"Docs\\"}},
      {"item added",
       [](auto& l) { l.onItemAdded("alice", "d1/x.txt", "d1/"); },
       {"Docs\\"},
       {"Docs\\"}},
      {"item added without folder", [](auto& l) { l.onItemAdded("alice", "x.txt", ""); }, {}, {}},
      {"item updated",
       [](auto& l) { l.onItemUpdated("alice", "x", "d1/s1"); },
       {"Docs\\Sub\\"},
       {}},
      {"item deleted at the top", [](auto& l) { l.onItemDeleted("alice", "x", ""); }, {""}, {""}},
      // another account's folder that sync mode 0 ignores: nothing, except an update
      {"ignored item", [](auto& l) { l.onItemAdded("~bob", "x", "d1/"); }, {}, {}},
      {"ignored folder", [](auto& l) { l.onFolderCreated("~bob", "d1/new/"); }, {}, {}},
      // a push names folders only through what the state database knows: names that
      // climb, separators or control characters never mark anything but a stored folder
      {"names that climb", [](auto& l) { l.onItemAdded("alice", "x", "d1/../../"); }, {""}, {""}},
      {"climbing out of a known folder",
       [](auto& l) { l.onFolderCreated("alice", "../d1/s1/../../new/"); },
       {""},
       {""}},
      {"control characters",
       [](auto& l) { l.onItemDeleted("alice", "x", std::string("d1/\x01\n\xff/")); },
       {""},
       {""}},
      {"update has no ignore test",
       [](auto& l) { l.onFolderUpdated("~bob", "", "d1/s1/"); },
       {"Docs\\"},
       {"Docs\\"}},
  };
  // sync mode 0: folders of other owners are ignored
  context->getBlacklist()->filter = [](const ov::fs::OVPath& path, const std::string& owner) {
    return path.isDirectory() && owner != "__self__" && owner != "alice";
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The context serves the whole table, so marks left by the previous case would otherwise be
    // counted for this one.
    context->files().clearMemdb();
    ov::OVAutoPtr<pv::PVDiffDatabase> changes(
        new pv::PVDiffDatabase(pv::PVContextInstance::recordLookup(context)));
    PVSyncParvelWatcherListener listener(ov::fs::OVPath("/webdav/alice/"), context, changes,
                                         nullptr);
    c.event(listener);
    EXPECT_EQ(storeMarks(), c.store);
    EXPECT_EQ(changeListMarks(*changes), c.changeList);
  }
}

// A folder whose server name occurs in another folder as well (d1/s1/ and o1/s1/) is
// found by its server path: the push for it marks that folder, not the root, whose
// refresh would never list it.
TEST_F(PVSyncParvelWatcherListenerTest, AFolderNameInTwoFoldersMarksTheNotifiedOne) {
  add("o1\\", "", "o1\\", "", "Other");
  // This row has the same item id, s1\, as Sub and differs in its parent. A lookup by the last
  // part of the path alone would find two rows.
  add("o1\\s1\\", "o1\\", "s1\\", "o1\\", "Deep");
  using Event = std::function<void(PVSyncParvelWatcherListener&)>;
  struct Case {
    const char* name;
    Event event;
    Marks store;
  };
  // The last case names a folder id that exists twice under a parent that does not exist. Neither
  // twin may be picked, so the mark goes to the root.
  const Case cases[] = {
      {"item added", [](auto& l) { l.onItemAdded("alice", "x", "d1/s1/"); }, {"Docs\\Sub\\"}},
      {"item updated", [](auto& l) { l.onItemUpdated("alice", "x", "o1/s1/"); }, {"Other\\Deep\\"}},
      {"item deleted", [](auto& l) { l.onItemDeleted("alice", "x", "o1/s1/"); }, {"Other\\Deep\\"}},
      {"folder created",
       [](auto& l) { l.onFolderCreated("alice", "o1/s1/new/"); },
       {"Other\\Deep\\"}},
      {"unknown folder under a twin name",
       [](auto& l) { l.onItemAdded("alice", "x", "z9/s1/"); },
       {""}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    context->files().clearMemdb();
    ov::OVAutoPtr<pv::PVDiffDatabase> changes(
        new pv::PVDiffDatabase(pv::PVContextInstance::recordLookup(context)));
    PVSyncParvelWatcherListener listener(ov::fs::OVPath("/webdav/alice/"), context, changes,
                                         nullptr);
    c.event(listener);
    EXPECT_EQ(storeMarks(), c.store);
  }
}

TEST_F(PVSyncParvelWatcherListenerTest, WithoutContextOrChangeListTheEventFails) {
  // Building a listener from null pointers is accepted; it is the first event that throws.
  PVSyncParvelWatcherListener noContext(ov::fs::OVPath(), ov::OVAutoPtr<pv::PVContextInstance>(),
                                        ov::OVAutoPtr<pv::PVDiffDatabase>(), nullptr);
  EXPECT_THROW(noContext.onItemDeleted("alice", "x", "d1/"), ov::OVNullPointerException);
  // With a valid context in place, the missing change list is enough to make the same event fail.
  PVSyncParvelWatcherListener noChanges(ov::fs::OVPath(), context,
                                        ov::OVAutoPtr<pv::PVDiffDatabase>(), nullptr);
  EXPECT_THROW(noChanges.onItemDeleted("alice", "x", "d1/"), ov::OVNullPointerException);
}

}  // namespace
}  // namespace pvtest
