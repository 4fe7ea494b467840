/*
 * Checks two small tables kept in the same database file: the folder map, where each uid has one
 * path, and the name/value metadata. Map changes are read back at once through a raw connection.
 * Metadata works on a copy in memory, so the tests follow when its pairs actually reach the table.
 */
#include <gtest/gtest.h>

#include "modules/core/src/storage/OVTableMetadata.h"
#include "modules/core/src/storage/PVMapStorage.h"
#include "modules/core/tests/storage/PVStorageTestSupport.h"

namespace {

using pvtest::StorageTest;

TEST_F(StorageTest, FolderMapReplacesByUidAndKeepsQuotes) {
  ov::OVAutoPtr<pv::PVMapStorage> map(new pv::PVMapStorage(ov::fs::OVPath(databaseFile().c_str())));
  map->setMap("u1", "A\\it's\\");
  map->setMap("u'2", "B\\50%_x\\");
  map->setMap("u1", "C\\");
  auto db = raw();
  EXPECT_EQ(db.texts("SELECT uid || '=' || path || '|' || ignore || '|' || type FROM folders_map "
                     "ORDER BY uid"),
            (std::vector<std::string>{"u'2=B\\50%_x\\|0|0", "u1=C\\|0|0"}));

  // The copy starts with a reference count of its own, yet works on the same table: clearing it
  // through the copy empties what the original wrote.
  pv::PVMapStorage copy(*map);
  EXPECT_EQ(copy.getReferenceCount(), 1u);
  copy.removeAll();
  EXPECT_EQ(db.number("SELECT count(*) FROM folders_map"), 0);
}

TEST_F(StorageTest, MetadataReadsWritesAndKeepsTheMapAsWorkingCopy) {
  pv::OVTableMetadata meta;
  ASSERT_TRUE(meta.init(ov::fs::OVPath(databaseFile().c_str())));
  EXPECT_EQ(meta.get("absent", "fallback"), "fallback");
  EXPECT_TRUE(meta.values().empty());

  meta.commit();  // nothing held, nothing written
  auto db = raw();
  EXPECT_EQ(db.number("SELECT count(*) FROM ovmeta"), 0);

  meta.set("a", "it's");
  EXPECT_EQ(db.number("SELECT count(*) FROM ovmeta"), 0);  // set is in memory only
  // createIfNotExists writes every pair held, not only the new one.
  EXPECT_EQ(meta.createIfNotExists("b", "2"), "2");
  // An existing name keeps its value: the call returns "2" and ignores the "3".
  EXPECT_EQ(meta.createIfNotExists("b", "3"), "2");
  EXPECT_EQ(db.texts("SELECT name || '=' || value FROM ovmeta ORDER BY name"),
            (std::vector<std::string>{"a=it's", "b=2"}));

  pv::OVTableMetadata again;
  ASSERT_TRUE(again.init(ov::fs::OVPath(databaseFile().c_str())));
  EXPECT_EQ(again.get("a", ""), "it's");

  pv::OVTableMetadata broken;
  // SQLite creates a missing database file but not a missing folder, so opening fails and init
  // answers false.
  std::string missing = _folder.nativeOf("no-such-folder/filecache.db");
  EXPECT_FALSE(broken.init(ov::fs::OVPath(missing.c_str())));
  EXPECT_TRUE(broken.values().empty());
}

}  // namespace
