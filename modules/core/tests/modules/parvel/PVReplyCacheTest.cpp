/*
 * Checks a reply cache kept in the SQLite table pv_cache, where a row is found by id and key and
 * counts as fresh for a validity period given as text. Each test builds the cache on the fixture's
 * database file, writes and reads through it, and uses raw() to reach the same table behind its
 * back: to age rows, count them, or make statements fail. A read reports freshness in its return
 * value and the text in its out parameter, so the tests check both.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "modules/core/src/modules/parvel/PVReplyCache.h"
#include "modules/core/tests/storage/PVStorageTestSupport.h"
#include "runtime/database/sqlite/OVDBSessionProviderSQLite.h"

namespace {

using pvtest::StorageTest;

class ReplyCacheTest : public StorageTest {};

TEST_F(ReplyCacheTest, CreatesTheTableAsTheStateDatabaseHoldsIt) {
  pv::PVReplyCache cache(ov::fs::OVPath(databaseFile().c_str()), "1 hour");
  EXPECT_EQ(cache.validity(), "1 hour");
  // sqlite_master keeps the text of the creating statement, so even a change of spacing in it
  // fails this check.
  EXPECT_EQ(raw().text("SELECT sql FROM sqlite_master WHERE name = 'pv_cache'"),
            "CREATE TABLE pv_cache (id VARCHAR NOT NULL,key VARCHAR NOT NULL,value VARCHAR NOT "
            "NULL,modified DATETIME DEFAULT(STRFTIME('%Y-%m-%d %H:%M:%S', 'NOW')),PRIMARY KEY (id, "
            "key))");
  // a second service on the same file finds the table there
  pv::PVReplyCache again(ov::fs::OVPath(databaseFile().c_str()), "1 hour");
  // Starts non-empty, so the check below proves that a miss clears the caller's string.
  std::string value = "x";
  EXPECT_FALSE(again.getFromCache("alice@example.com", "avatar", value));
  EXPECT_EQ(value, "");
}

TEST_F(ReplyCacheTest, AnEntryIsFreshForTheValidityPeriod) {
  pv::PVReplyCache cache(ov::fs::OVPath(databaseFile().c_str()), "1 hour");
  struct Case {
    const char* name;
    int minutesAgo;  // -1: no row at all
    bool valid;
  };
  // 59 and 61 minutes sit on either side of the one-hour limit, with enough margin that the test's
  // own running time cannot tip a case over.
  const Case cases[] = {
      {"just written", 0, true},     {"59 minutes old", 59, true}, {"61 minutes old", 61, false},
      {"a day old", 24 * 60, false}, {"missing", -1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string id = std::string(c.name) + "@example.com";
    if (c.minutesAgo >= 0) {
      cache.setToCache(id, "quota", "7;100");
      // Moves the stamp back instead of waiting: for the 59-minute case the bound modifier is "-59
      // minutes", counted from now.
      raw().exec(
          "UPDATE pv_cache SET modified = STRFTIME('%Y-%m-%d %H:%M:%S', 'NOW', ?) "
          "WHERE id = ?",
          {"-" + std::to_string(c.minutesAgo) + " minutes", id});
    }
    std::string value = "untouched";
    EXPECT_EQ(cache.getFromCache(id, "quota", value), c.valid);
    // a stale value is still handed out
    EXPECT_EQ(value, c.minutesAgo >= 0 ? "7;100" : "");
  }
}

TEST_F(ReplyCacheTest, AWriteReplacesTheRowAndRenewsIt) {
  pv::PVReplyCache cache(ov::fs::OVPath(databaseFile().c_str()), "1 hour");
  cache.setToCache("bob@example.com", "avatar", "first");
  raw().exec("UPDATE pv_cache SET modified = '2000-01-01 00:00:00'");
  std::string value;
  EXPECT_FALSE(cache.getFromCache("bob@example.com", "avatar", value));
  // The column default fills modified only on insert, so a write that updated just the value would
  // keep the 2000 date and the next read would still be stale.
  cache.setToCache("bob@example.com", "avatar", "second");
  EXPECT_TRUE(cache.getFromCache("bob@example.com", "avatar", value));
  EXPECT_EQ(value, "second");
  EXPECT_EQ(raw().number("SELECT count(*) FROM pv_cache"), 1);
  EXPECT_EQ(raw().number("SELECT modified > '2000-01-01 00:00:00' FROM pv_cache"), 1);
  // the key is part of the row's identity
  cache.setToCache("bob@example.com", "account", "Bob Baker");
  EXPECT_EQ(raw().number("SELECT count(*) FROM pv_cache"), 2);
}

TEST_F(ReplyCacheTest, ValuesAreStoredAsGivenWhateverTheyHold) {
  pv::PVReplyCache cache(ov::fs::OVPath(databaseFile().c_str()), "1 hour");
  // Each text serves as both id and value, so quoting is tried in both places; the empty one must
  // still count as a hit.
  const std::string values[] = {
      "o'brien@example.com",
      "x'); DROP TABLE pv_cache; --",
      "",
      "Zoë \"Quote\" O'Neil",
  };
  for (const std::string& text : values) {
    SCOPED_TRACE(text);
    cache.setToCache(text, "account", text);
    std::string value;
    EXPECT_TRUE(cache.getFromCache(text, "account", value));
    EXPECT_EQ(value, text);
  }
  EXPECT_EQ(raw().number("SELECT count(*) FROM pv_cache"), 4);
}

TEST_F(ReplyCacheTest, AFailedWriteLeavesNoTransactionOpenOnTheFile) {
  pv::PVReplyCache cache(ov::fs::OVPath(databaseFile().c_str()), "1 hour");
  // Only the id 'refused' trips the trigger, so the same cache object can show later that it still
  // accepts writes.
  raw().exec(
      "CREATE TRIGGER refuse BEFORE INSERT ON pv_cache WHEN NEW.id = 'refused' "
      "BEGIN SELECT RAISE(ABORT, 'refused'); END");
  cache.setToCache("refused", "avatar", "x");  // logged, not thrown

  // Another connection to the file (the state database) can write at once: a lock
  // left by the failed write would keep it waiting until it gives up.
  ov::db::OVDBSessionProviderSQLite::setDefaultBusyWait([](std::chrono::milliseconds) {});
  pvtest::RawDatabase other(databaseFile());
  EXPECT_NO_THROW(other.exec("CREATE TABLE other (x INTEGER)"));
  EXPECT_NO_THROW(other.exec("INSERT INTO other VALUES (1)"));
  // The override is static and would otherwise carry over into later tests; the EXPECT checks
  // above let execution reach this line even when they fail.
  ov::db::OVDBSessionProviderSQLite::setDefaultBusyWait(nullptr);

  cache.setToCache("accepted", "avatar", "y");
  std::string value;
  EXPECT_TRUE(cache.getFromCache("accepted", "avatar", value));
  EXPECT_EQ(raw().number("SELECT count(*) FROM pv_cache WHERE id = 'refused'"), 0);
}

TEST_F(ReplyCacheTest, AReadOfABrokenDatabaseIsNotValidAndEmpty) {
  pv::PVReplyCache cache(ov::fs::OVPath(databaseFile().c_str()), "1 hour");
  cache.setToCache("a@example.com", "avatar", "x");
  raw().exec("DROP TABLE pv_cache");
  std::string value = "x";
  EXPECT_FALSE(cache.getFromCache("a@example.com", "avatar", value));
  EXPECT_EQ(value, "");
  cache.setToCache("a@example.com", "avatar", "x");  // logged, not thrown
}

}  // namespace
