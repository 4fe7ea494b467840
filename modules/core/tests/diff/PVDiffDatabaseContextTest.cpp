/*
 * Runs the diff database against a context's real state database instead of a lookup made by the
 * test. The records go into the context first, recordLookup connects the two, and the marked
 * folder is then listed through a local and a server lister. A file on both sides is reported when
 * the server's etag counter is ahead of the stored one.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "modules/core/src/PVContextInstance.h"
#include "modules/core/src/common/PVFile.h"
#include "modules/core/src/common/PVIDirectoryList.h"
#include "modules/core/src/diff/PVDiffDatabase.h"
#include "modules/core/tests/storage/PVTestSQLite.h"
#include "runtime/base/OVAutoPtr.h"
#include "runtime/fs/OVPath.h"
#include "runtime/tests/support/OVTempDir.h"

namespace {

using ov::fs::OVPath;
using std::chrono::microseconds;

class List : public pv::PVIDirectoryList {
 public:
  OVPath getDirectory() const override { return OVPath("d\\"); }
  OVPath getRoot() const override { return OVPath(""); }
};

pv::PVFile stored(const std::string& name, const std::string& etag, int32_t counter) {
  pv::PVFile file;
  // Stored and listed records are built by the same path conversion, so they meet under the same
  // key, here "d\" plus the name.
  file.setPath(OVPath(("/sync/d/" + name).c_str()), OVPath("/sync/"));
  file.etag.value = etag;
  file.etag.counter = counter;
  file.localState = pv::PVFile::ON_LOCAL;
  file.remoteState = pv::PVFile::ON_REMOTE;
  return file;
}

// The stored records come from the context's real state database.
TEST(PVDiffDatabaseContextTest, ComparesWithTheContextsStateDatabase) {
  pvtest::useSQLite();
  ov::test::TempDir folder;
  ov::OVAutoPtr<pv::PVContextInstance> context(
      new pv::PVContextInstance(OVPath((folder.native() + "/").c_str())));
  pv::PVFile folderRow;  // the view finds files through their folder's row
  folderRow.setDirectory(true);
  folderRow.setPath(OVPath("/sync/d/"), OVPath("/sync/"));
  context->files().add(folderRow);
  context->files().add(stored("moved-on.txt", "e", 1));
  context->files().add(stored("same.txt", "e", 4));
  context->files().add(stored("no-etag.txt", "", 0));

  ov::OVAutoPtr<pv::PVDiffDatabase> database(
      new pv::PVDiffDatabase(pv::PVContextInstance::recordLookup(context)));
  database->markChanged(OVPath("d/"), microseconds(7));
  auto local = [](const OVPath&) {
    ov::OVAutoPtr<pv::PVIDirectoryList> list(new List());
    for (const char* name : {"moved-on.txt", "same.txt", "no-etag.txt"})
      list->addFile(stored(name, "", 0));
    return list;
  };
  auto server = [](const OVPath&) {
    ov::OVAutoPtr<pv::PVIDirectoryList> list(new List());
    // Against the stored counters this is 2 over 1, then 4 over 4, then 3 over a row with an empty
    // etag; the first alone counts as a change.
    list->addFile(stored("moved-on.txt", "e", 2));
    list->addFile(stored("same.txt", "e", 4));
    list->addFile(stored("no-etag.txt", "e", 3));
    return list;
  };
  auto delta = database->collectDelta(local, server, microseconds(0));
  ASSERT_EQ(delta.entries.size(), 1u);
  EXPECT_EQ(delta.entries[0].first.toString(), "d\\moved-on.txt");
  EXPECT_EQ(delta.entries[0].second.etag.counter, 2);
  // The mark's time comes back as the point from which a next pass can start.
  EXPECT_EQ(delta.last, microseconds(7));
}

}  // namespace
