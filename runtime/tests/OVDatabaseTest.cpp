/*
 * Exercises the database layer against real SQLite files, from connector registration to locking,
 * threads and schema set-up. The factory turns a connector name and a path into a session.
 * Streaming text into that session yields a statement, param adds bound values, into names the
 * targets, and now or execute() runs it. Tests of the SQLite fixture start from a new file holding
 * table t, while the others build their own sessions. Lock tests open two sessions on one file and
 * replace the busy wait with a callback, so retries are observed without sleeping.
 */
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <iomanip>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "runtime/base/OVException.h"
#include "runtime/base/OVLog.h"
#include "runtime/database/OVDBBinding.h"
#include "runtime/database/OVDBConnectionFactory.h"
#include "runtime/database/OVDBExtraction.h"
#include "runtime/database/OVDBSession.h"
#include "runtime/database/OVDBStatement.h"
#include "runtime/database/OVDBTypeHandler.h"
#include "runtime/database/sqlite/OVDBSQLiteConnector.h"
#include "runtime/database/sqlite/OVDBSQLiteHelper.h"
#include "runtime/database/sqlite/OVDBSQLiteUtils.h"
#include "runtime/database/sqlite/OVDBSessionProviderSQLite.h"
#include "runtime/database/sqlite/OVDBStatementSQLite.h"
#include "runtime/fs/OVPath.h"
#include "runtime/tests/support/OVTempDir.h"

namespace {

using namespace ov::db;
namespace fs = std::filesystem;
using ov::test::readAll;
using ov::test::TempDir;

// The factory is one instance shared by the whole process and refuses a second connector of the
// same name, so calling this at the start of every test leaves the first registration in place.
void registerSQLite() {
  OVDBConnectionFactory::instance().add(std::make_unique<OVDBSQLiteConnector>());
}

// Registers under its own name and opens real SQLite sessions, counting itself.
class CountingConnector : public OVIDBConnector {
 public:
  // Both pointers are borrowed and must outlive the connector, since its destructor still writes
  // through destroyed. A test that passes locals has to remove the connector from the factory
  // before it returns.
  CountingConnector(std::string name, int tag, std::atomic<int>* destroyed, int* lastUsed)
      : _name(std::move(name)), _tag(tag), _destroyed(destroyed), _lastUsed(lastUsed) {}
  ~CountingConnector() override { ++*_destroyed; }
  const std::string& name() const override { return _name; }
  ov::OVAutoPtr<OVIDBSessionProvider> createSession(const std::string& path,
                                                    uint64_t timeout) override {
    *_lastUsed = _tag;
    // The connector used here is a temporary that is gone when the call returns, so the session
    // provider must not depend on the connector that made it.
    return OVDBSQLiteConnector().createSession(path, timeout);
  }

 private:
  std::string _name;
  int _tag;
  std::atomic<int>* _destroyed;
  int* _lastUsed;
};

// Tags 1 and 2 tell the two connectors of one name apart: lastUsed shows which of them opened the
// session, and destroyed shows when each one was given up.
TEST(OVDBConnectionFactoryTest, RegistryRules) {
  TempDir dir;
  auto& factory = OVDBConnectionFactory::instance();
  std::atomic<int> destroyed{0};
  int lastUsed = 0;
  const std::string name = "counting-registry";

  factory.add(std::make_unique<CountingConnector>(name, 1, &destroyed, &lastUsed));
  // Still 0 here: the factory took ownership and keeps the first connector alive.
  EXPECT_EQ(destroyed, 0);
  // The second connector of the same name is refused and destroyed at once.
  factory.add(std::make_unique<CountingConnector>(name, 2, &destroyed, &lastUsed));
  EXPECT_EQ(destroyed, 1);

  OVDBSession session = factory.create(name, dir.nativeOf("a.db"), 0);
  // Tag 1 proves that the refused second connector did not replace the registered one.
  EXPECT_EQ(lastUsed, 1);
  ASSERT_NE(session.provider(), nullptr);
  EXPECT_TRUE(session.provider()->isConnected());
  EXPECT_EQ(session.provider()->getConnectionString(), dir.nativeOf("a.db"));

  // Removal destroys the registered connector, bringing the count from 1 to 2. It also has to
  // happen before the test ends, because the connector points at the locals destroyed and lastUsed
  // while the factory lives on.
  factory.remove(name);
  EXPECT_EQ(destroyed, 2);
  factory.remove(name);  // unknown now: nothing happens
  try {
    factory.create(name, "conn-string", 0);
    FAIL() << "expected an exception";
  } catch (const ov::OVException& e) {
    // The message has to carry both the connector name and the connection string, so a failed
    // create can be traced to its caller.
    EXPECT_EQ(std::string(e.what()).find("Unknown connector counting-registry: conn-string") !=
                  std::string::npos,
              true)
        << e.what();
    EXPECT_EQ(e.getCode(), 0);
  }
  // The session opened before removal stays usable.
  int one = 0;
  // The session owns its provider and does not go back to the connector, which was destroyed
  // above.
  session << "SELECT 1" << into(one) << now;
  EXPECT_EQ(one, 1);
}

// A default session has no provider and the handle wraps a null statement. Each use must end in an
// exception of its own type and not in a null dereference, and for the session this already
// happens when text is streamed in, before anything is executed.
TEST(OVDBSessionTest, EmptySessionAndHandleThrowNullPointer) {
  OVDBSession empty;
  EXPECT_EQ(empty.provider(), nullptr);
  EXPECT_THROW(empty.createStatement(), ov::OVNullPointerException);
  EXPECT_THROW(empty << "SELECT 1", ov::OVNullPointerException);
  OVDBStatement handle{ov::OVAutoPtr<OVIDBStatement>()};
  EXPECT_THROW(handle.execute(), ov::OVNullPointerException);
  EXPECT_THROW(handle << 1, ov::OVNullPointerException);
  EXPECT_THROW(handle.done(), ov::OVNullPointerException);
}

// Gives each test its own database file with an empty table t. The id column is the INTEGER
// PRIMARY KEY, so SQLite numbers the rows itself when an insert leaves id out.
class OVDBSQLiteTest : public ::testing::Test {
 protected:
  void SetUp() override {
    registerSQLite();
    session = OVDBSession(OVDBSQLiteConnector::NAME, dir.nativeOf("test.db"));
    session << "CREATE TABLE t (id INTEGER PRIMARY KEY, name TEXT, size INT64, flag BOOL)" << now;
  }

  // The table name is written into the SQL text because a placeholder can stand only for a value,
  // not for a table. The start value -1 cannot be a row count, so it would reveal that nothing was
  // extracted.
  int count(const std::string& table = "t") {
    int n = -1;
    session << "SELECT COUNT(*) FROM " << table << into(n) << now;
    return n;
  }

  // Members are destroyed in reverse order of declaration, so session goes before dir and lets go
  // of the database file first. Keep this order.
  TempDir dir;
  OVDBSession session;
};

TEST_F(OVDBSQLiteTest, ScalarVectorAndNullDefaults) {
  // Row 2 is NULL in every column but id. The size 5000000000 does not fit in 32 bits, and the
  // flag 2 checks that any nonzero number reads as true.
  session << "INSERT INTO t (id, name, size, flag) VALUES (1, 'a', 10, 1), (2, NULL, NULL, NULL),"
             " (3, 'c', 5000000000, 2)"
          << now;

  // A scalar takes the last row; NULL columns give the defaults.
  std::string name = "unset";
  int64_t size = 0;
  bool flag = false;
  // Calling execute() in place of now returns the number of rows handled. All 3 rows pass through
  // the same scalars, so the values of row 3 remain.
  uint64_t rows = (session << "SELECT name, size, flag FROM t ORDER BY id" << into(name)
                           << into(size, int64_t{-7}) << into(flag, true))
                      .execute();
  EXPECT_EQ(rows, 3u);
  EXPECT_EQ(name, "c");
  EXPECT_EQ(size, 5000000000);
  EXPECT_TRUE(flag);

  // The defaults differ from what the variables hold after the first query, except for flag, so an
  // untouched name or size would show up: name was "c" and must become "dflt", size was 5000000000
  // and must become -7.
  session << "SELECT name, size, flag FROM t WHERE id = 2" << into(name, std::string("dflt"))
          << into(size, int64_t{-7}) << into(flag, true) << now;
  EXPECT_EQ(name, "dflt");
  EXPECT_EQ(size, -7);
  EXPECT_TRUE(flag);

  // Containers append one element per row and keep the default element for NULL.
  std::vector<std::string> names;
  std::vector<uint64_t> sizes;
  session << "SELECT name, size FROM t ORDER BY id" << into(names, std::string("-"))
          << into(sizes, uint64_t{42}) << now;
  EXPECT_EQ(names, (std::vector<std::string>{"a", "-", "c"}));
  EXPECT_EQ(sizes, (std::vector<uint64_t>{10, 42, 5000000000u}));

  // A map uses up two columns per row, the first as key and the second as value. The id is an
  // integer in the table and arrives as text because the value type is a string.
  std::map<std::string, std::string> map;
  session << "SELECT name, id FROM t WHERE name IS NOT NULL" << into(map) << now;
  EXPECT_EQ(map, (std::map<std::string, std::string>{{"a", "1"}, {"c", "3"}}));

  // A query without rows leaves the target alone and handles 0 rows.
  int untouched = 99;
  EXPECT_EQ((session << "SELECT id FROM t WHERE id = 77" << into(untouched)).execute(), 0u);
  EXPECT_EQ(untouched, 99);
}

// The three rows separate a bound path, a NULL and an empty text. NULL takes the default path,
// while the empty text is a value of its own and gives an empty path, not the default.
TEST_F(OVDBSQLiteTest, PathsAreParsedAsWindowsText) {
  session << "INSERT INTO t (id, name) VALUES (1, ?), (2, NULL), (3, '')"
          << param(std::string("C:\\data\\it's\\file.txt")) << now;
  std::vector<ov::fs::OVPath> paths;
  session << "SELECT name FROM t ORDER BY id" << into(paths, ov::fs::OVPath("D:\\default\\"))
          << now;
  ASSERT_EQ(paths.size(), 3u);
  EXPECT_EQ(paths[0].toString(), "C:\\data\\it's\\file.txt");
  EXPECT_EQ(paths[0].getFileName(), "file.txt");
  EXPECT_EQ(paths[1].toString(), "D:\\default\\");
  EXPECT_TRUE(paths[2].isEmpty());
}

// A text read of every kind of value: NULL keeps the default, an empty text and an
// empty blob read as empty, a number as its text, a blob byte for byte.
TEST_F(OVDBSQLiteTest, TextReadOfEveryKindOfValue) {
  // Each SELECT yields one row with a different storage class, so a single vector collects every
  // case in order.
  std::vector<std::string> texts;
  session << "SELECT NULL UNION ALL SELECT '' UNION ALL SELECT X'' UNION ALL SELECT 42 "
             "UNION ALL SELECT X'610062'"
          << into(texts, std::string("default")) << now;
  // The length 3 is needed: built from the literal alone, the string would end at the zero byte
  // and hold just "a".
  const std::vector<std::string> expected = {"default", "", "", "42", std::string("a\0b", 3)};
  EXPECT_EQ(texts, expected);
}

// Drives a statement by hand through the steps that execute() otherwise covers, so that
// extractValue can be called directly on a row.
TEST_F(OVDBSQLiteTest, ExtractValueOfBool) {
  session << "INSERT INTO t (id, flag) VALUES (1, 7), (2, NULL), (3, 0)" << now;
  std::vector<bool> seen;
  for (int id : {1, 2, 3}) {
    ov::OVAutoPtr<OVIDBStatement> impl = session.createStatement();
    // The cast holds because the fixture opened its session through the SQLite connector, whose
    // statements have this type.
    auto* sqlite = static_cast<OVDBStatementSQLite*>(impl.get());
    sqlite->sqlStream() << "SELECT flag FROM t WHERE id = ?";
    sqlite->addBinding(param(id));
    // The order matters: the text and bindings are added first, then the statement is reset,
    // compiled and bound, and only after hasNext() has stepped to a row is there a value to
    // extract.
    sqlite->reset();
    sqlite->compileInternal();
    sqlite->bindInternal();
    ASSERT_TRUE(sqlite->hasNext());
    bool value = false;
    // Column positions count from 0. The default is true and value starts as false, so for id 2
    // the result true can come only from the default for NULL.
    extractValue(0, value, true, sqlite->extractor());
    seen.push_back(value);
  }
  EXPECT_EQ(seen, (std::vector<bool>{true, true, false}));
  bool value = false;
  EXPECT_THROW(extractValue(0, value, true, ov::OVSharedPtr<OVDBAbstractExtractor>()),
               ov::OVNullPointerException);
}

// Without an into target nothing consumes the rows, so execution ends at the first one and returns
// 1 although three exist. A DELETE yields no rows and returns 0: the result counts rows read, not
// rows changed.
TEST_F(OVDBSQLiteTest, NoExtractionStopsAfterFirstRow) {
  session << "INSERT INTO t (id) VALUES (1), (2), (3)" << now;
  EXPECT_EQ((session << "SELECT id FROM t").execute(), 1u);
  EXPECT_EQ((session << "SELECT id FROM t WHERE id > 5").execute(), 0u);
  EXPECT_EQ((session << "DELETE FROM t WHERE id = 3").execute(), 0u);
  EXPECT_EQ(count(), 2);
}

TEST_F(OVDBSQLiteTest, StatementRunsTwiceAndRecompiles) {
  // Without now the statement is built but not run. The 7 becomes part of the SQL text, and the
  // TEXT column turns it into the string "7", as the list of names below shows.
  OVDBStatement insert = session << "INSERT INTO t (name) VALUES (" << 7 << ")";
  EXPECT_TRUE(insert.initialized());
  insert.execute();
  EXPECT_TRUE(insert.done());
  insert.execute();
  EXPECT_EQ(count(), 2);

  // A text of several statements starts again from its first one.
  OVDBStatement multi =
      session << "INSERT INTO t (name) VALUES (?); INSERT INTO t (name) VALUES (?);" << param("x")
              << param("y");
  // Each run goes through both inserts and binds "x" and "y" anew, so two runs add x, y, x, y and
  // not a repeat of the second insert alone.
  multi.execute();
  multi.execute();
  std::vector<std::string> names;
  session << "SELECT name FROM t ORDER BY id" << into(names) << now;
  EXPECT_EQ(names, (std::vector<std::string>{"7", "7", "x", "y", "x", "y"}));

  // The copy shares the statement.
  OVDBStatement copy(insert);
  // Running the copy adds one more row: 2 from insert, 4 from multi and 1 here make 7.
  copy.execute();
  EXPECT_EQ(count(), 7);
}

// Texts, numbers and stream manipulators make up the SQL text in the order written,
// formatted as an output stream in the classic locale formats them.
TEST_F(OVDBSQLiteTest, SqlTextIsWrittenInOrderAsAStreamWritesIt) {
  // Each case writes into a fresh statement and compares the collected text. The cases are not
  // executed, so the text need not be valid SQL.
  struct Case {
    const char* name;
    std::function<void(OVDBStatement&)> write;
    std::string text;
  };
  const std::string name = "na'me";
  const Case cases[] = {
      {"texts only", [&](OVDBStatement& s) { s << "SELECT " << name << std::string(" x"); },
       "SELECT na'me x"},
      {"numbers between texts",
       [](OVDBStatement& s) { s << "a" << 1234567 << "b" << 2.5 << 'c' << -7L << "d"; },
       "a1234567b2.5c-7d"},
      {"a width applies to the next text",
       [](OVDBStatement& s) {
         // The width 4 pads "ab" to two blanks plus "ab" and is then used up, so "cd" follows
         // without padding and the result is "1  abcd".
         s << 1 << std::setw(4) << "ab"
           << "cd";
       },
       "1  abcd"},
      {"a width before anything", [](OVDBStatement& s) { s << std::setw(3) << "x" << 5; }, "  x5"},
      {"bytes after a zero byte", [](OVDBStatement& s) { s << std::string("a\0b", 3) << "c"; },
       std::string("a\0bc", 4)},
      {"nothing after a null text",
       [](OVDBStatement& s) { s << "a" << static_cast<const char*>(nullptr) << "b" << 1; }, "a"},
  };
  // toString() is compared with a std::string and not a C string, which lets the zero byte case
  // check all 4 bytes.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    OVDBStatement statement(session);
    c.write(statement);
    EXPECT_EQ(statement.toString(), c.text);
  }
  // Through the session as well, and the text runs as written.
  OVDBStatement insert = session << "INSERT INTO t (id, name) VALUES (" << 41 << ", '"
                                 << name.substr(0, 2) << "')";
  // substr(0, 2) cuts "na'me" before its quote. Streamed text goes into the SQL as it is, so a
  // quote inside it would end the literal early.
  EXPECT_EQ(insert.toString(), "INSERT INTO t (id, name) VALUES (41, 'na')");
  insert.execute();
  std::string back;
  session << "SELECT name FROM t WHERE id = " << 41 << into(back) << now;
  EXPECT_EQ(back, "na");
}

// The expected rows count what was read over the whole text, so the inserts add nothing and the
// SELECT without a target adds 1. The tableRows field shows whether every statement of the text
// really ran.
TEST_F(OVDBSQLiteTest, MultiStatementAndCommentTexts) {
  struct Case {
    const char* name;
    const char* sql;
    uint64_t rows;
    int tableRows;
  };
  const Case cases[] = {
      {"two inserts", "INSERT INTO t (id) VALUES (1); INSERT INTO t (id) VALUES (2)", 0, 2},
      {"insert then select", "INSERT INTO t (id) VALUES (1);SELECT id FROM t", 1, 1},
      {"comments only", "  -- nothing here\n /* nor here */ ", 0, 0},
      {"trailing blanks", "INSERT INTO t (id) VALUES (5);   \n ", 0, 1},
      {"empty statements between",
       "INSERT INTO t (id) VALUES (1);;; INSERT INTO t (id) VALUES (2);", 0, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears what the previous case left, since the cases reuse the same ids and would otherwise
    // violate the primary key.
    session << "DELETE FROM t" << now;
    OVDBStatement statement = session << c.sql;
    EXPECT_EQ(statement.execute(), c.rows);
    EXPECT_TRUE(statement.done());
    EXPECT_EQ(count(), c.tableRows);
  }

  // A text with no characters is an error, unlike the text above that holds only comments, which
  // runs as nothing and returns 0.
  try {
    session << "" << now;
    FAIL() << "expected an exception";
  } catch (const ov::OVException& e) {
    EXPECT_NE(std::string(e.what()).find("Empty statements are illegal"), std::string::npos);
  }
  try {
    session << "SELEC 1" << now;
    FAIL() << "expected an exception";
  } catch (const ov::OVException& e) {
    EXPECT_EQ(e.getCode(), SQLITE_ERROR);
  }
}

// Bound values never become part of the SQL text, so quotes, wildcards, comment signs and a zero
// byte need no escaping. Each name is stored with its byte length and then looked up by itself.
TEST_F(OVDBSQLiteTest, BoundValuesAreStoredByteExact) {
  const std::vector<std::string> names = {
      "it's 100%_done", "O''Brien", "a%b_c'", "x'); DROP TABLE t; --", std::string("nul\0byte", 8),
      "Ünïcödé ✓",      ""};
  for (const auto& name : names) {
    session << "INSERT INTO t (name, size) VALUES (?, ?)" << param(name)
            << param(static_cast<int64_t>(name.size())) << now;
  }
  EXPECT_EQ(count(), static_cast<int>(names.size()));
  for (const auto& name : names) {
    SCOPED_TRACE(name);
    std::string back = "unset";
    int64_t size = -1;
    int matches = 0;
    session << "SELECT name, size FROM t WHERE name = ?" << param(name) << into(back) << into(size)
            << now;
    // Exactly one match shows that the comparison sees the full value as well: a name cut at its
    // zero byte or altered on the way would not be found under the bound original.
    session << "SELECT COUNT(*) FROM t WHERE name = ?" << param(name) << into(matches) << now;
    EXPECT_EQ(back, name);
    EXPECT_EQ(size, static_cast<int64_t>(name.size()));
    EXPECT_EQ(matches, 1);
  }

  // Every kind of value round-trips.
  session << "CREATE TABLE v (i, r, s, b, n)" << now;
  // The largest uint64_t lies beyond the signed 64-bit range of SQLite integers, and it must still
  // come back as the same number.
  const uint64_t big = 18446744073709551615u;
  session << "INSERT INTO v VALUES (?, ?, ?, ?, ?)" << param(big) << param(2.5) << param(true)
          << paramBlob({0, 1, 2}) << param(std::optional<int>()) << now;
  uint64_t i = 0;
  bool s = false;
  int nIsNull = 0;
  std::string blob;
  // The query has five columns but four targets. Columns left over at the end are allowed, whereas
  // more targets than columns make the execution throw, as a later test checks.
  session << "SELECT i, s, b, n IS NULL, typeof(r) FROM v" << into(i) << into(s) << into(blob)
          << into(nIsNull) << now;
  EXPECT_EQ(i, big);
  EXPECT_TRUE(s);
  EXPECT_EQ(blob, std::string("\0\1\2", 3));
  EXPECT_EQ(nIsNull, 1);

  // Placeholders and values must match.
  EXPECT_THROW(session << "SELECT ?, ?" << param(1) << now, ov::OVException);
  // Too many values fail just as too few do, so a surplus param is reported and not silently
  // dropped.
  EXPECT_THROW(session << "SELECT ?" << param(1) << param(2) << now, ov::OVException);
  EXPECT_THROW(session << "SELECT 1" << param(1) << now, ov::OVException);
}

// Only the single quote is doubled, so "''" becomes four quotes while percent, underscore and
// double quote stay. Reading the escaped text back as a literal must return the input.
TEST_F(OVDBSQLiteTest, EscapeDoublesSingleQuotes) {
  struct Case {
    const char* in;
    const char* out;
  };
  const Case cases[] = {
      {"plain", "plain"}, {"it's", "it''s"}, {"''", "''''"}, {"", ""}, {"%_\"", "%_\""}};
  for (const auto& c : cases) {
    EXPECT_EQ(OVDBSQLiteConnector::escape(c.in), c.out) << c.in;
    std::string back;
    session << "SELECT '" << OVDBSQLiteConnector::escape(c.in) << "'" << into(back) << now;
    EXPECT_EQ(back, c.in);
  }
}

TEST_F(OVDBSQLiteTest, ClosedProviderAndStatementKeepingItAlive) {
  // This statement is built before the close but not yet executed, so no compiled statement stands
  // in the way of closing.
  OVDBStatement select = session << "SELECT COUNT(*) FROM t";
  session.provider()->close();
  try {
    select.execute();
    FAIL() << "expected an exception";
  } catch (const ov::OVException& e) {
    EXPECT_NE(std::string(e.what()).find(dir.nativeOf("test.db")), std::string::npos);
  }
  // A failed execution still leaves the handle done and not half-way, which is what lets it run
  // again after reconnect.
  EXPECT_TRUE(select.done());
  EXPECT_THROW(session << "SELECT 1", ov::OVException);
  session.provider()->reconnect();
  EXPECT_EQ(select.execute(), 1u);  // the same handle tries again

  // A statement keeps its connection: dropping every session does not close it.
  int n = -1;
  // The handle shares ownership of the connection. After session is replaced by an empty one, the
  // statement is the last thing here that keeps the database open, and it still reads 0 rows from
  // t.
  OVDBStatement orphan = session << "SELECT COUNT(*) FROM t" << into(n);
  session = OVDBSession();
  orphan.execute();
  EXPECT_EQ(n, 0);
}

TEST_F(OVDBSQLiteTest, FailedStatementCanBeRerun) {
  session << "INSERT INTO t (id) VALUES (1)" << now;
  // Building the insert does not run it, so the duplicate id shows up only in execute().
  OVDBStatement duplicate = session << "INSERT INTO t (id) VALUES (1)";
  for (int attempt = 0; attempt < 2; ++attempt) {
    SCOPED_TRACE(attempt);
    try {
      duplicate.execute();
      FAIL() << "expected an exception";
    } catch (const ov::OVException& e) {
      // The same failure again, not a statement stuck half-way.
      EXPECT_EQ(e.getCode() & 0xff, SQLITE_CONSTRAINT) << e.what();
    }
  }
  // With row 1 gone the same handle no longer breaks the constraint, so its third run succeeds and
  // puts the row back.
  session << "DELETE FROM t" << now;
  EXPECT_EQ(duplicate.execute(), 0u);
  EXPECT_TRUE(duplicate.done());
  EXPECT_EQ(count(), 1);
}

// A statement handle kept after an execution that stopped before the last row (rows
// nobody reads, or an extraction that failed) must not keep the file locked: another
// connection can still write.
TEST_F(OVDBSQLiteTest, StatementEndedEarlyLeavesNoLockBehind) {
  session << "INSERT INTO t (id) VALUES (1), (2), (3)" << now;
  OVDBSession writer(OVDBSQLiteConnector::NAME, dir.nativeOf("test.db"));
  // An empty wait lets the retries on a locked file pass at once, so a leftover lock would fail
  // the test without long pauses.
  static_cast<OVDBSessionProviderSQLite*>(writer.provider())
      ->setBusyWait([](std::chrono::milliseconds) {});
  int first = 0;
  int missing = 0;
  struct Case {
    const char* name;
    OVDBStatement statement;
    bool throws;
  };
  // Both handles live in this array until the test ends, so the writer is checked while they still
  // exist. The second case has two targets for one column, which fails after a row has already
  // been fetched.
  Case cases[] = {
      {"rows nobody reads", session << "SELECT id FROM t", false},
      {"extraction beyond the columns",
       session << "SELECT id FROM t" << into(first) << into(missing), true},
  };
  int64_t id = 10;
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.throws) {
      EXPECT_THROW(c.statement.execute(), ov::OVException);
    } else {
      EXPECT_EQ(c.statement.execute(), 1u);
    }
    // The ids 11 and 12 stay clear of the rows 1 to 3, so only a lock could make these inserts
    // fail. Together they give the 5 rows counted at the end.
    EXPECT_NO_THROW(writer << "INSERT INTO t (id) VALUES (?)" << param(++id) << now);
    // The handle still runs again.
    if (!c.throws) {
      EXPECT_EQ(c.statement.execute(), 1u);
    }
  }
  EXPECT_EQ(count(), 5);
}

// Values are counted against every placeholder of a text before any of it runs.
TEST_F(OVDBSQLiteTest, MultiStatementBindingIsCheckedBeforeRunning) {
  struct Case {
    const char* name;
    std::vector<int64_t> values;
    bool accepted;
  };
  const Case cases[] = {
      {"too few", {1}, false},
      {"as many", {1, 2}, true},
      {"too many", {1, 2, 3}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    session << "DELETE FROM t" << now;
    OVDBStatement statement = session
                              << "INSERT INTO t (id) VALUES (?); INSERT INTO t (id) VALUES (?)";
    // Values are added one at a time and a mismatch is not reported here: the count is known only
    // once execute() looks at the whole text.
    for (int64_t value : c.values) statement << param(value);
    if (c.accepted) {
      EXPECT_NO_THROW(statement.execute());
      EXPECT_EQ(count(), 2);
    } else {
      try {
        statement.execute();
        FAIL() << "expected an exception";
      } catch (const ov::OVException& e) {
        EXPECT_NE(std::string(e.what()).find("Statement needs 2 bound values"), std::string::npos)
            << e.what();
      }
      // Zero rows prove the check comes first. Had the statements been checked one by one, the
      // first insert would have stored id 1 before the second was found to lack a value.
      EXPECT_EQ(count(), 0) << "nothing ran";
    }
  }
  // A later statement on a table an earlier one creates is counted as it runs.
  session << "CREATE TABLE later (id INTEGER); INSERT INTO later VALUES (?)" << param(7) << now;
  int id = 0;
  session << "SELECT id FROM later" << into(id) << now;
  EXPECT_EQ(id, 7);
}

// An executed statement kept for later does not stop its connection from reopening;
// it compiles again on its next execution.
TEST_F(OVDBSQLiteTest, ReconnectWithExecutedStatementsAlive) {
  session << "INSERT INTO t (id) VALUES (1)" << now;
  int n = -1;
  // The target stays attached to the handle, so a later run writes into n again. That is why n is
  // set back to -1 before the second run.
  OVDBStatement select = session << "SELECT COUNT(*) FROM t" << into(n);
  select.execute();
  OVDBStatement several = session << "SELECT 1; SELECT COUNT(*) FROM t";
  several.execute();
  // reconnect() works although both handles have been executed, whereas a plain close() throws in
  // that situation, as OpenRules checks.
  ASSERT_NO_THROW(session.provider()->reconnect());
  EXPECT_TRUE(session.provider()->isConnected());
  session << "INSERT INTO t (id) VALUES (2)" << now;
  n = -1;
  // The result 2 includes the row added after the reconnect, so the statement really ran on the
  // reopened connection.
  select.execute();
  EXPECT_EQ(n, 2);
  EXPECT_NO_THROW(several.execute());
}

TEST_F(OVDBSQLiteTest, ThreadsShareOneConnection) {
  // The file store runs statements of one connection on several threads at once.
  constexpr int kThreads = 4;
  constexpr int kRows = 100;
  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([this, t, &failures] {
      // The copy shares the provider with the fixture's session, so all threads work on one
      // connection while each has a session object of its own.
      OVDBSession shared = session;
      for (int i = 0; i < kRows; ++i) {
        try {
          shared << "INSERT INTO t (name, size) VALUES (?, ?)"
                 << param("thread " + std::to_string(t)) << param(i) << now;
        } catch (...) {
          // An exception that left the thread function would end the whole process, so every
          // failure is caught here and counted in an atomic.
          ++failures;
        }
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(failures, 0);
  // 4 threads with 100 rows each must give 400. Counting "thread 2" separately shows that no
  // thread stored its values under another one's name.
  EXPECT_EQ(count(), kThreads * kRows);
  int perThread = 0;
  session << "SELECT COUNT(*) FROM t WHERE name = ?" << param("thread 2") << into(perThread) << now;
  EXPECT_EQ(perThread, kRows);
}

// A statement failing on a connection that other threads use at the same time
// reports its own error, not the message of another thread's statement.
TEST_F(OVDBSQLiteTest, ErrorsOnASharedConnectionKeepTheirMessage) {
  session << "INSERT INTO t (id) VALUES (1)" << now;
  constexpr int kRounds = 500;
  std::atomic<int> failures{0};
  std::mutex mutex;
  std::map<std::string, int> wrong;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      OVDBSession shared = session;
      for (int i = 0; i < kRounds; ++i) {
        try {
          // Even threads break the primary key in each round while odd threads run valid queries,
          // so successful and failing calls keep overlapping on the same connection.
          if (t % 2 == 0) {
            shared << "INSERT INTO t (id) VALUES (1)" << now;
          } else {
            int n = 0;
            shared << "SELECT COUNT(*) FROM t WHERE id = ?" << param(i) << into(n) << now;
          }
        } catch (const ov::OVException& e) {
          ++failures;
          if (std::string(e.what()) != "UNIQUE constraint failed: t.id") {
            // A std::map does not allow concurrent writes, so the threads take the mutex here.
            // After the joins the test reads the map without it.
            std::lock_guard<std::mutex> lock(mutex);
            ++wrong[e.what()];
          }
        }
      }
    });
  }
  for (auto& thread : threads) thread.join();
  // Two of the four threads fail 500 times each, giving 1000. A failure of a reading thread is
  // counted too and would break the equality.
  EXPECT_EQ(failures, 2 * kRounds);
  EXPECT_EQ(wrong, (std::map<std::string, int>{})) << "messages of other statements";
}

// Opening creates the database file but not its folders. Opening the path that is already open
// changes nothing, while another path is refused until the provider has been closed.
TEST(OVDBSQLiteOpenTest, OpenRules) {
  registerSQLite();
  TempDir dir;
  try {
    OVDBSession(OVDBSQLiteConnector::NAME, dir.nativeOf("missing/folder/x.db"));
    FAIL() << "expected an exception";
  } catch (const ov::OVException& e) {
    EXPECT_NE(std::string(e.what()).find("Cannot connect to SQLite database!"), std::string::npos);
  }
  OVDBSession session(OVDBSQLiteConnector::NAME, dir.nativeOf("new.db"));
  EXPECT_TRUE(fs::exists(dir.nativeOf("new.db")));
  auto* provider = session.provider();
  EXPECT_NO_THROW(provider->open(dir.nativeOf("new.db")));
  try {
    provider->open(dir.nativeOf("other.db"));
    FAIL() << "expected an exception";
  } catch (const ov::OVException& e) {
    EXPECT_NE(std::string(e.what()).find("SQLite session already exists!"), std::string::npos);
  }
  // A live statement makes SQLite refuse the close; the connection stays open.
  {
    // The inner block limits the life of this statement: once it ends, the compiled statement is
    // gone and the close that follows can succeed.
    OVDBStatement pending = session << "SELECT 1";
    pending.execute();
    // compiled statements are finalized only when the statement goes.
    EXPECT_THROW(provider->close(), ov::OVException);
    EXPECT_TRUE(provider->isConnected());
  }
  EXPECT_NO_THROW(provider->close());
  EXPECT_FALSE(provider->isConnected());
  // The same provider object can be opened on a different file after a close, and its connection
  // string follows.
  provider->open(dir.nativeOf("other.db"));
  EXPECT_EQ(provider->getConnectionString(), dir.nativeOf("other.db"));
}

// Column types come from the CREATE TABLE text and not from values, so the empty table is enough.
// The expression 1 + 1 has no declared type and gets the same number, 11, as the unknown type name
// "mystery".
TEST_F(OVDBSQLiteTest, DeclaredColumnTypes) {
  session << "CREATE TABLE types (a VARCHAR(40) NOT NULL, b int8, c INTEGER PRIMARY KEY,"
             " d ULONG, e UINT64, f BLOB, g DATETIME, h bool, i double precision, j mystery)"
          << now;
  OVDBStatement select = session << "SELECT a, b, c, d, e, f, g, h, i, j, 1 + 1 FROM types";
  select.execute();
  auto* sqlite = static_cast<OVDBStatementSQLite*>(select.impl());
  const std::vector<int> expected = {11, 1, 5, 7, 8, 13, 17, 0, 10, 11, 11};
  ASSERT_EQ(sqlite->columns().size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(sqlite->columns()[i].type, expected[i]) << sqlite->columns()[i].name;
    EXPECT_EQ(sqlite->columns()[i].position, i);
  }
  EXPECT_TRUE(OVDBSQLiteUtils::columnExists("types", "g", session));
  EXPECT_FALSE(OVDBSQLiteUtils::columnExists("types", "zz", session));
  // The quote in the table name must lead to a plain false, not to an SQL error.
  EXPECT_FALSE(OVDBSQLiteUtils::columnExists("no'table", "a", session));
}

// Counts the "Database locked, retry {n}x" lines of a log file.
std::vector<int> retryLines(const std::string& log) {
  std::vector<int> retries;
  std::istringstream in(readAll(log));
  std::string line;
  const std::string marker = "Database locked, retry ";
  while (std::getline(in, line)) {
    auto at = line.find(marker);
    // std::stoi reads the leading digits and stops at the "x", so "Database locked, retry 3x"
    // gives 3. The numbers are returned in the order of the log, which lets callers check the
    // sequence as well as the count.
    if (at != std::string::npos) retries.push_back(std::stoi(line.substr(at + marker.size())));
  }
  return retries;
}

// Two sessions on one file, both on this thread: holder takes the lock and waiter runs into it.
// The log and the recorded waits are two independent views of the same retries.
TEST(OVDBSQLiteBusyTest, LockedDatabaseRetriesThenFailsOrSucceeds) {
  registerSQLite();
  TempDir dir;
  const std::string log = dir.nativeOf("busy.log");
  ov::internal::OVLogWin::setFile(log);

  OVDBSession holder(OVDBSQLiteConnector::NAME, dir.nativeOf("busy.db"));
  holder << "CREATE TABLE t (id INTEGER)" << now;
  OVDBSession waiter(OVDBSQLiteConnector::NAME, dir.nativeOf("busy.db"));
  auto* provider = static_cast<OVDBSessionProviderSQLite*>(waiter.provider());

  std::vector<std::chrono::milliseconds> waits;
  // Recording the wait in place of sleeping keeps the test short: the 10 waits of 1000
  // milliseconds would otherwise take ten seconds.
  provider->setBusyWait([&waits](std::chrono::milliseconds wait) { waits.push_back(wait); });
  // An exclusive transaction also shuts out readers in the default journal mode, so even a SELECT
  // of the other session gets SQLITE_BUSY.
  holder << "BEGIN EXCLUSIVE" << now;
  try {
    waiter << "SELECT COUNT(*) FROM t" << now;
    FAIL() << "expected an exception";
  } catch (const ov::OVException& e) {
    EXPECT_EQ(e.getCode(), SQLITE_BUSY);
  }
  EXPECT_EQ(retryLines(log), (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}));
  EXPECT_EQ(waits, std::vector<std::chrono::milliseconds>(10, std::chrono::milliseconds(1000)));

  // The holder lets go during the third wait: the statement then succeeds.
  ov::internal::OVLogWin::setFile("");
  // Removing the old log makes the next check see only the new retries and not the ten from above.
  fs::remove(log);
  ov::internal::OVLogWin::setFile(log);
  int calls = 0;
  provider->setBusyWait([&](std::chrono::milliseconds) {
    // The callback runs inside the waiter's execution, so this COMMIT frees the file between two
    // attempts. Releasing it in the third wait leaves the retries 0, 1 and 2 in the log.
    if (++calls == 3) holder << "COMMIT" << now;
  });
  int n = -1;
  waiter << "SELECT COUNT(*) FROM t" << into(n) << now;
  EXPECT_EQ(n, 0);
  EXPECT_EQ(retryLines(log), (std::vector<int>{0, 1, 2}));
  ov::internal::OVLogWin::setFile("");
}

// A statement that gave up on a lock runs again once the lock is gone.
TEST(OVDBSQLiteBusyTest, StatementRunsAgainAfterTheLockIsGone) {
  registerSQLite();
  TempDir dir;
  OVDBSession holder(OVDBSQLiteConnector::NAME, dir.nativeOf("busy.db"));
  holder << "CREATE TABLE t (id INTEGER)" << now;
  OVDBSession waiter(OVDBSQLiteConnector::NAME, dir.nativeOf("busy.db"));
  static_cast<OVDBSessionProviderSQLite*>(waiter.provider())
      ->setBusyWait([](std::chrono::milliseconds) {});

  // Covers a read and a write, as both can be refused by the lock. The statement is built before
  // the lock is taken, and the same handle is executed again after the COMMIT.
  for (const char* sql : {"SELECT COUNT(*) FROM t", "INSERT INTO t VALUES (1)"}) {
    SCOPED_TRACE(sql);
    OVDBStatement statement = waiter << sql;
    holder << "BEGIN EXCLUSIVE" << now;
    try {
      statement.execute();
      FAIL() << "expected an exception";
    } catch (const ov::OVException& e) {
      EXPECT_EQ(e.getCode(), SQLITE_BUSY) << e.what();
    }
    holder << "COMMIT" << now;
    EXPECT_NO_THROW(statement.execute());
    EXPECT_TRUE(statement.done());
  }
  int n = -1;
  holder << "SELECT COUNT(*) FROM t" << into(n) << now;
  // One row shows that the refused attempt of the insert left nothing behind and only its second
  // run stored a value.
  EXPECT_EQ(n, 1);
}

// Counts how often the helper calls its hooks and can make either schema step throw. The flags are
// public so that a test can set them before getDatabase() triggers the hooks.
class TestHelper : public OVDBSQLiteHelper {
 public:
  using OVDBSQLiteHelper::OVDBSQLiteHelper;
  bool failCreate = false;
  bool failUpgrade = false;
  int configured = 0;
  int created = 0;
  int opened = 0;

 protected:
  void onConfigure(OVDBSession& session) override {
    ++configured;
    // SQLite does not switch to WAL inside a transaction, so this statement would not work in a
    // schema step, which runs within one.
    session << "PRAGMA journal_mode=WAL" << now;
  }
  void onOpen(OVDBSession&) override { ++opened; }
  void createSchema(OVDBSession& session) override {
    ++created;
    session << "CREATE TABLE IF NOT EXISTS base (id INTEGER)" << now;
    // Throws after the table has been created, so that there is a change for the rollback to undo.
    if (failCreate) throw ov::OVException("create broke", 3);
  }
  void upgradeSchema(OVDBSession& session) override {
    session << "CREATE TABLE IF NOT EXISTS extra (id INTEGER)" << now;
    // A plain std::runtime_error, unlike the OVException in createSchema, checks that the helper
    // also handles exceptions from outside its own hierarchy.
    if (failUpgrade) throw std::runtime_error("upgrade broke");
  }
};

// Reads the catalogue of the file and counts tables only, so indexes or triggers would not change
// the result.
int tableCount(OVDBSession& session) {
  int n = -1;
  session << "SELECT COUNT(*) FROM sqlite_master WHERE type = 'table'" << into(n) << now;
  return n;
}

// A failing schema step must not reach the caller: getDatabase() still returns a connected
// session, the changes are undone and the reason goes to the log. Each case uses its own folder,
// so neither the database nor the log carries over.
TEST(OVDBSQLiteHelperTest, SchemaFailureIsRolledBackLoggedAndSessionReturned) {
  registerSQLite();
  struct Case {
    const char* name;
    bool failCreate;
    bool failUpgrade;
    const char* logged;
  };
  const Case cases[] = {
      {"createSchema throws", true, false, "OVException[3]: create broke"},
      {"upgradeSchema throws", false, true, "upgrade broke"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string log = dir.nativeOf("helper.log");
    ov::internal::OVLogWin::setFile(log);

    TestHelper helper(dir.nativeOf("helper.db"));
    helper.close();  // never opened: nothing happens
    helper.failCreate = c.failCreate;
    helper.failUpgrade = c.failUpgrade;
    OVDBSession& session = helper.getDatabase();
    ASSERT_NE(session.provider(), nullptr);
    EXPECT_TRUE(session.provider()->isConnected());
    // onOpen runs even though the schema step failed.
    EXPECT_EQ(helper.opened, 1);
    EXPECT_EQ(tableCount(session), 0);  // everything of the transaction rolled back
    const std::string text = readAll(log);
    EXPECT_NE(
        text.find("Cannot create or upgrade the database schema of " + dir.nativeOf("helper.db")),
        std::string::npos)
        << text;
    EXPECT_NE(text.find(c.logged), std::string::npos) << text;

    // The same session is handed out while it is open.
    EXPECT_EQ(&helper.getDatabase(), &session);
    // Still 1 after a second getDatabase(), so the hooks run once per opening and not once per
    // call.
    EXPECT_EQ(helper.configured, 1);

    // After close the next call reopens and runs the schema steps again.
    helper.failCreate = helper.failUpgrade = false;
    helper.close();
    OVDBSession& reopened = helper.getDatabase();
    EXPECT_EQ(helper.configured, 2);
    // The first call came from the failed opening, or from the one whose upgrade failed, and the
    // second from this reopening.
    EXPECT_EQ(helper.created, 2);
    EXPECT_EQ(tableCount(reopened), 2);
    helper.close();
    // Opening again runs the schema steps on tables that already exist. IF NOT EXISTS keeps them
    // harmless, and the count stays at base and extra.
    EXPECT_EQ(tableCount(helper.getDatabase()), 2);
    ov::internal::OVLogWin::setFile("");
  }
}

}  // namespace

namespace {

TEST_F(OVDBSQLiteTest, CompiledStatementsAreKeptForTheNextRunOfTheSameText) {
  const std::string insert = "INSERT INTO t (name, size) VALUES (?, ?)";
  // The text is identical in all three rounds and only the bound values change, which is the case
  // where a compiled statement can be used again.
  for (int i = 0; i < 3; ++i)
    session << insert << param("n" + std::to_string(i)) << param(i) << now;
  std::vector<std::string> names;
  session << "SELECT name FROM t WHERE size >= ? ORDER BY size" << param(1) << into(names) << now;
  EXPECT_EQ(names, (std::vector<std::string>{"n1", "n2"}));
  // Each run binds its own values; none of the previous run's are left over.
  std::string name = "unchanged";
  session << "SELECT name FROM t WHERE size = ?" << param(2) << into(name) << now;
  EXPECT_EQ(name, "n2");
  // No row has size 7, so the target is not written and name keeps the value of the query before.
  session << "SELECT name FROM t WHERE size = ?" << param(7) << into(name) << now;
  EXPECT_EQ(name, "n2");

  // A kept statement follows a change of the schema.
  session << "ALTER TABLE t ADD COLUMN extra TEXT DEFAULT 'x'" << now;
  OVDBStatement all = session << "SELECT * FROM t WHERE size = ?" << param(0);
  all.execute();
  auto* sqlite = dynamic_cast<OVDBStatementSQLite*>(all.impl());
  ASSERT_NE(sqlite, nullptr);
  // Table t has four columns and ALTER TABLE adds a fifth. Seeing 5 shows that SELECT * was
  // resolved against the new schema.
  EXPECT_EQ(sqlite->columns().size(), 5u);

  // A text that does not compile fails every time.
  for (int i = 0; i < 2; ++i) EXPECT_THROW(session << "SELEC 1" << now, ov::OVException);

  // Kept statements never hold the connection open.
  all = OVDBStatement(session);
  // Assigning a new statement to all has dropped the executed SELECT. A live handle with a
  // compiled statement would make close() throw, so what is checked here is only what the
  // connection itself keeps.
  EXPECT_NO_THROW(session.provider()->close());
  EXPECT_FALSE(session.provider()->isConnected());
}

TEST(OVDBSQLiteOpenTest, NewDatabaseFileIsTheOwnersAlone) {
  registerSQLite();
  TempDir dir;
  OVDBSession session(OVDBSQLiteConnector::NAME, dir.nativeOf("private.db"));
  session << "CREATE TABLE t (x)" << now;
  // The mask holds every permission bit of group and others. The owner's bits are left out, so the
  // check does not depend on them.
  const fs::perms others = fs::perms::group_all | fs::perms::others_all;
  EXPECT_EQ(fs::status(dir.nativeOf("private.db")).permissions() & others, fs::perms::none);
}

}  // namespace

// The triggers of the file can be switched off for one connection: a kept
// statement compiled with them runs without them afterwards (and the other way
// round), while another connection on the same file keeps firing them.
TEST_F(OVDBSQLiteTest, TriggersSwitchedOffForOneConnectionOnly) {
  session << "CREATE TABLE noted (id INTEGER)" << now;
  session << "CREATE TRIGGER t_noted AFTER INSERT ON t BEGIN INSERT INTO noted VALUES (new.id); "
             "END"
          << now;
  // A borrowed pointer: session keeps the provider alive, so connection stays valid to the end of
  // the test, even after the close.
  auto* connection = dynamic_cast<OVDBSessionProviderSQLite*>(session.provider());
  ASSERT_NE(connection, nullptr);
  const std::string insert = "INSERT INTO t (name) VALUES (?)";
  struct Step {
    const char* name;
    bool enabled;
    int notedAfter;
  };
  // The table is never cleared, so notedAfter is a running total: it rises to 1, stays there for
  // both steps with triggers off, and reaches 2 when they are on again.
  const Step steps[] = {
      {"on", true, 1}, {"off", false, 1}, {"off again", false, 1}, {"on again", true, 2}};
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    connection->setTriggersEnabled(step.enabled);
    session << insert << param(std::string(step.name)) << now;
    // Rows of t are numbered from 1 without gaps, so the last id equals the row count. The
    // trigger's own insert must not show through: in the last step t is at 4 while noted is at 2,
    // and 4 is expected.
    EXPECT_EQ(connection->lastInsertRowid(), count());
    EXPECT_EQ(count("noted"), step.notedAfter);
  }

  connection->setTriggersEnabled(false);
  OVDBSession other(OVDBSQLiteConnector::NAME, dir.nativeOf("test.db"));
  other << "INSERT INTO t (name) VALUES ('other')" << now;
  // The insert through the other session fires the trigger, raising noted from 2 to 3, although
  // the first connection has its triggers off.
  EXPECT_EQ(count("noted"), 3);

  session.provider()->close();
  EXPECT_THROW(connection->setTriggersEnabled(true), ov::OVException);
  // Asking a closed connection for the last row id gives 0, whereas changing the trigger setting
  // on it throws.
  EXPECT_EQ(connection->lastInsertRowid(), 0);
}
