/*
 * Tests how the diff database turns marked directories into a delta. markChanged notes a directory
 * with a time; collectDelta lists the directories marked after `since` on both sides, compares
 * their files and uses the stored-record lookup to judge those present on both. Side plays one
 * tree and logs its listings, and describe turns a delta into text to compare. The last test adds
 * threads to show that marking stays possible while a listing runs.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "modules/core/src/common/PVFile.h"
#include "modules/core/src/common/PVIDirectoryList.h"
#include "modules/core/src/diff/PVDiffDatabase.h"
#include "runtime/base/OVAutoPtr.h"
#include "runtime/base/OVException.h"
#include "runtime/fs/OVPath.h"
#include "runtime/tests/support/OVWait.h"

namespace {

using ov::fs::OVPath;
using std::chrono::microseconds;

class List : public pv::PVIDirectoryList {
 public:
  explicit List(OVPath directory) : _directory(std::move(directory)) {}
  OVPath getDirectory() const override { return _directory; }
  OVPath getRoot() const override { return OVPath(""); }

 private:
  OVPath _directory;
};

pv::PVFile directoryNamed(const std::string& path) {
  pv::PVFile record;
  // The path is taken as given and the flag is set apart from it, unlike in file(), where the
  // trailing backslash decides. This lets a directory carry the same path text as a file, "d\n".
  record.path = path;
  record.isDirectory = true;
  return record;
}

pv::PVFile file(const std::string& path, const std::string& etag = "", int32_t counter = 0) {
  pv::PVFile record;
  record.path = path;
  record.isDirectory = !path.empty() && path.back() == '\\';
  record.etag.value = etag;
  record.etag.counter = counter;
  return record;
}

// One side's tree: directory text -> records, and the order directories were listed.
struct Side {
  std::map<std::string, std::vector<pv::PVFile>> tree;
  std::vector<std::string> listed;

  pv::PVIDiffDatabase::Lister lister() {
    // The function holds a pointer to this Side, so the Side must outlive it. Its log and tree are
    // changed without a lock, which suits the tests that collect on one thread.
    return [this](const OVPath& directory) {
      listed.push_back(directory.toString());
      ov::OVAutoPtr<pv::PVIDirectoryList> list(new List(directory));
      // An unknown directory gets an empty entry from operator[], so the lister returns an empty
      // list, not a null one.
      for (const auto& record : tree[directory.toString()]) {
        if (record.isDirectory) {
          list->addDir(record);
        } else {
          list->addFile(record);
        }
      }
      return list;
    };
  }
};

std::vector<std::string> describe(const pv::PVDiffDelta& delta) {
  std::vector<std::string> out;
  for (const auto& entry : delta.entries) {
    // An entry whose record has no path stands for a file the server does not have, as in
    // "d\a.txt=(none)"; otherwise the text is etag and counter, as in "d\c.txt=e:5".
    out.push_back(entry.first.toString() + "=" +
                  (entry.second.path.empty() ? std::string("(none)")
                                             : entry.second.etag.value + ":" +
                                                   std::to_string(entry.second.etag.counter)));
  }
  return out;
}

TEST(PVDiffDatabaseTest, CollectDeltaCases) {
  struct Row {
    const char* name;
    std::vector<pv::PVFile> local;
    std::vector<pv::PVFile> server;
    std::vector<pv::PVFile> stored;
    std::vector<std::string> expected;
  };
  // For a file on both sides a change needs a stored record with a non-empty etag equal to the
  // server's and a lower counter: 5 against 4 is reported, 1 against 2 is not. A different etag
  // value is no advance, even at 9 against 1.
  const std::vector<Row> rows = {
      {"local only", {file("d\\a.txt")}, {}, {}, {"d\\a.txt=(none)"}},
      {"server only", {}, {file("d\\b.txt", "e", 3)}, {}, {"d\\b.txt=e:3"}},
      {"etag counter advanced",
       {file("d\\c.txt")},
       {file("d\\c.txt", "e", 5)},
       {file("d\\c.txt", "e", 4)},
       {"d\\c.txt=e:5"}},
      {"equal", {file("d\\c.txt")}, {file("d\\c.txt", "e", 4)}, {file("d\\c.txt", "e", 4)}, {}},
      {"stored etag empty",
       {file("d\\c.txt")},
       {file("d\\c.txt", "e", 9)},
       {file("d\\c.txt", "", 1)},
       {}},
      {"untracked", {file("d\\c.txt")}, {file("d\\c.txt", "e", 9)}, {}, {}},
      {"stored newer than server",
       {file("d\\c.txt")},
       {file("d\\c.txt", "e", 1)},
       {file("d\\c.txt", "e", 2)},
       {}},
      {"other etag",
       {file("d\\c.txt")},
       {file("d\\c.txt", "x", 9)},
       {file("d\\c.txt", "e", 1)},
       {}},
      // Present on the server as a directory of that path: not reported missing, and
      // the server's directory is not reported either.
      {"local file named like a server directory",
       {file("d\\n")},
       {directoryNamed("d\\n")},
       {},
       {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::map<std::string, pv::PVFile> stored;
    for (const auto& r : row.stored) stored[r.path] = r;
    ov::OVAutoPtr<pv::PVDiffDatabase> database(
        new pv::PVDiffDatabase([&stored](const pv::PVFile& probe, pv::PVFile& out) {
          auto it = stored.find(probe.path);
          if (it == stored.end()) return false;
          out = it->second;
          return true;
        }));
    Side local;
    Side server;
    local.tree["d\\"] = row.local;
    server.tree["d\\"] = row.server;
    database->markChanged(OVPath("d/"), microseconds(100));
    // The mark at 100 lies after 50, so the directory is listed, and `last` moves to 100 even in
    // rows with no entry.
    auto delta = database->collectDelta(local.lister(), server.lister(), microseconds(50));
    EXPECT_EQ(describe(delta), row.expected);
    EXPECT_EQ(delta.last, microseconds(100));
  }
}

TEST(PVDiffDatabaseTest, DriveLikeNamesAtTheTopArePlainNames) {
  // "a:b.txt" is a legal name on Linux and on the server; at the top of the sync
  // folder it must not read as a drive and stop the pass.
  ov::OVAutoPtr<pv::PVDiffDatabase> database(
      new pv::PVDiffDatabase([](const pv::PVFile&, pv::PVFile&) { return false; }));
  Side local;
  Side server;
  // The local "c:\" has no server counterpart, yet the expected delta holds the two files alone: a
  // directory inside a listing is not reported.
  local.tree[""] = {file("a:b.txt"), directoryNamed("c:\\")};
  server.tree[""] = {file("z:q.txt", "e", 1)};
  database->markChanged(OVPath(""), microseconds(10));
  pv::PVDiffDelta delta;
  ASSERT_NO_THROW(delta = database->collectDelta(local.lister(), server.lister(), microseconds(0)));
  EXPECT_EQ(describe(delta), (std::vector<std::string>{"a:b.txt=(none)", "z:q.txt=e:1"}));
  for (const auto& entry : delta.entries) {
    EXPECT_FALSE(entry.first.isAbsolute());
    EXPECT_EQ(entry.first.getDrive(), "");
  }
}

TEST(PVDiffDatabaseTest, MarksAreFilteredByTimeAndWalkedShallowFirst) {
  ov::OVAutoPtr<pv::PVDiffDatabase> database(
      new pv::PVDiffDatabase([](const pv::PVFile&, pv::PVFile&) { return false; }));
  database->markChanged(OVPath("a/b/c/"), microseconds(30));
  database->markChanged(OVPath("a/"), microseconds(20));
  database->markChanged(OVPath("x/"), microseconds(10));  // not after since
  database->markChanged(OVPath("a/b/"), microseconds(40));
  // A later call wins even with an earlier time: 40 becomes 5, which is not after 10, so "a\b\"
  // drops out of the pass.
  database->markChanged(OVPath("a\\b\\"), microseconds(5));  // the same directory: time replaced
  Side local;
  Side server;

  auto delta = database->collectDelta(local.lister(), server.lister(), microseconds(10));
  EXPECT_EQ(local.listed, (std::vector<std::string>{"a\\", "a\\b\\c\\"}));
  EXPECT_EQ(server.listed, local.listed);
  EXPECT_EQ(delta.last, microseconds(30));

  // Nothing newer than the newest mark: no listing, `last` stays.
  local.listed.clear();
  // The comparison is strict, so the mark at 30 is not collected twice when the previous `last` is
  // passed in as `since`.
  delta = database->collectDelta(local.lister(), server.lister(), microseconds(30));
  EXPECT_TRUE(local.listed.empty());
  EXPECT_TRUE(delta.entries.empty());
  EXPECT_EQ(delta.last, microseconds(30));
}

TEST(PVDiffDatabaseTest, MissingListerOrListThrows) {
  ov::OVAutoPtr<pv::PVDiffDatabase> database(
      new pv::PVDiffDatabase([](const pv::PVFile&, pv::PVFile&) { return false; }));
  // The mark matters here: without one no directory is listed, and the listers under test would
  // not be called.
  database->markChanged(OVPath("d/"), microseconds(2));
  Side side;
  EXPECT_THROW(database->collectDelta(nullptr, side.lister(), microseconds(0)),
               std::bad_function_call);
  auto empty = [](const OVPath&) { return ov::OVAutoPtr<pv::PVIDirectoryList>(); };
  EXPECT_THROW(database->collectDelta(side.lister(), empty, microseconds(0)),
               ov::OVNullPointerException);
}

TEST(PVDiffDatabaseTest, MarkingDoesNotWaitForAListing) {
  ov::OVAutoPtr<pv::PVDiffDatabase> database(
      new pv::PVDiffDatabase([](const pv::PVFile&, pv::PVFile&) { return false; }));
  database->markChanged(OVPath("slow/"), microseconds(2));
  std::atomic<bool> listing{false};
  std::atomic<bool> marked{false};
  auto slow = [&](const OVPath& directory) {
    // Set before the wait, so the marker thread starts while the pass is inside this listing. The
    // same function serves both sides; once `marked` is true a later call has nothing left to wait
    // for.
    listing = true;
    // The server answers only once the notification thread could mark meanwhile.
    ov::test::waitUntil([&] { return marked.load(); });
    return ov::OVAutoPtr<pv::PVIDirectoryList>(new List(directory));
  };
  std::thread collector([&] { database->collectDelta(slow, slow, microseconds(0)); });
  ASSERT_TRUE(ov::test::waitUntil([&] { return listing.load(); }));
  std::thread marker([&] {
    database->markChanged(OVPath("other/"), microseconds(3));
    marked = true;
  });
  // If marking needed a lock held during the listing, the marker would wait for the collector and
  // the collector for the marker; this bounded wait would then report it.
  EXPECT_TRUE(ov::test::waitUntil([&] { return marked.load(); }, std::chrono::seconds(5)));
  marker.join();
  collector.join();
}

}  // namespace
