#include "modules/core/src/storage/PVFileStorage.h"

#include <algorithm>
#include <array>
#include <limits>
#include <map>
#include <set>
#include <utility>

#include "modules/core/src/common/PVHashBytesToString.h"
#include "modules/core/src/storage/PVFileExtraction.h"
#include "modules/core/src/storage/PVFileStorageList.h"
#include "modules/core/src/storage/PVFileStorageSchema.h"
#include "modules/core/src/storage/PVFirstRowMapExtraction.h"
#include "modules/core/src/storage/PVLookupKeyRepair.h"
#include "runtime/base/OVException.h"
#include "runtime/base/OVLog.h"
#include "runtime/crypto/OVDigest.h"
#include "runtime/crypto/OVHash.h"
#include "runtime/database/sqlite/OVDBSQLiteConnector.h"
#include "runtime/database/sqlite/OVDBSessionProviderSQLite.h"

namespace pv {

namespace {

using Schema = PVFileStorageSchema;

const char* const IDENTITY_KEY = "uuid";
const char* const ALTER_PREFIX = "ALTER TABLE files_journal ADD COLUMN ";
// The migrations that stamp updated and created of every row.
const std::size_t STAMP_UPDATED = 5;
const std::size_t STAMP_CREATED = 7;

// The record reader takes 25 columns. A list without the placeholder flag gets a
// NULL in its place, so those records keep the default flag (0).
std::string selectFrom(const char* columns, const std::string& rest) {
  std::string sql = std::string("SELECT ") + columns;
  if (columns != Schema::RECORD_COLUMNS_PLACEHOLDER) sql += ", NULL";
  return sql + " " + rest;
}

std::string trimmed(const std::string& text) {
  const char* blanks = " \t\r\n";
  std::size_t first = text.find_first_not_of(blanks);
  if (first == std::string::npos) return std::string();
  std::size_t last = text.find_last_not_of(blanks);
  return text.substr(first, last - first + 1);
}

// The statements of one migration text, without their separators and blanks.
std::vector<std::string> splitStatements(const std::string& text) {
  std::vector<std::string> statements;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find(';', start);
    if (end == std::string::npos) end = text.size();
    std::string statement = trimmed(text.substr(start, end - start));
    if (!statement.empty()) statements.push_back(statement);
    start = end + 1;
  }
  return statements;
}

// The text an identity is made of: a version-4 UUID, 36 characters.
std::string makeIdentity() {
  return hashBytesToString([](ov::crypto::OVHash& hash) { return ov::crypto::uuid(hash); });
}

// The record of an empty path, the answer of the "exactly one" queries when none or
// several rows match.
PVFile emptyPathRecord() { return PVFile(ov::fs::OVPath()); }

// The SQLite connection behind the store's session.
ov::db::OVDBSessionProviderSQLite& sqliteConnection(ov::db::OVDBSession& session) {
  auto* connection = dynamic_cast<ov::db::OVDBSessionProviderSQLite*>(session.provider());
  if (!connection) throw ov::OVNullPointerException("The store has no SQLite connection", 0);
  return *connection;
}

int64_t stateValue(PVFile::State state) { return static_cast<int32_t>(state); }

// Conditions on "files_view_indexed" written so that its indexes serve them. Paths
// are indexed without regard to ASCII case; the display and rename columns only
// where they differ from the identifier path (see PVFileStorageSchema).

// path = ? (the value twice).
std::string identifierPathIs() { return "(path = ? COLLATE NOCASE AND path = ?)"; }
// pathOrig = ? (the value four times).
std::string displayPathIs() {
  return "((path = ? COLLATE NOCASE AND path = ? AND pathOrig = path) OR "
         "(pathOrig = ? COLLATE NOCASE AND pathOrig = ? AND pathOrig != path))";
}
// pathOrig LIKE ? without wildcards: equal without regard to ASCII case (the value
// twice).
std::string displayPathLike() {
  return "((path = ? COLLATE NOCASE AND pathOrig = path) OR "
         "(pathOrig = ? COLLATE NOCASE AND pathOrig != path))";
}
// dir = ? OR dirOrig = ? (the value twice).
std::string inFolder() { return "(dir = ? OR (dirOrig = ? AND dirOrig != dir))"; }

// Whether `sql` is a statement that changes no row: a read or a transaction
// statement. Any other may change a display path.
bool leavesRowsAlone(const std::string& sql) {
  for (const char* prefix : {"SELECT", "BEGIN", "COMMIT", "commit", "SAVEPOINT", "RELEASE"}) {
    if (sql.compare(0, std::char_traits<char>::length(prefix), prefix) == 0) return true;
  }
  return false;
}

// Rows of two text columns, in their order. A NULL in either column sets `nulls`.
class TextPairsExtraction : public ov::db::OVDBAbstractExtraction {
 public:
  TextPairsExtraction(std::vector<std::pair<std::string, std::string>>& rows, bool& nulls)
      : _rows(&rows), _nulls(&nulls) {}
  uint64_t columnsUsed() const override { return 2; }
  uint64_t rowsExtracted() override { return _rows->size(); }
  uint64_t rowCapacity() override { return 2147483647; }
  uint64_t extractRow(uint64_t pos) override {
    if (!_extractor) throw ov::OVNullPointerException(0);
    std::pair<std::string, std::string> row;
    if (!_extractor->readString(pos, row.first) || !_extractor->readString(pos + 1, row.second)) {
      *_nulls = true;
    }
    _rows->push_back(std::move(row));
    return 1;
  }

 private:
  std::vector<std::pair<std::string, std::string>>* _rows;
  bool* _nulls;
};

// Rows getDisplayPathInFolder reads of one folder at most; a larger folder is looked
// up path by path.
constexpr int64_t kFolderReadRows = 2000;

int64_t nowMicroseconds() {
  // Ticks of 100 ns divided by 10, as every mark of the system is stamped.
  auto ticks = std::chrono::duration_cast<std::chrono::duration<int64_t, std::ratio<1, 10000000>>>(
      std::chrono::system_clock::now().time_since_epoch());
  return ticks.count() / 10;
}

}  // namespace

PVFileStorage::PVFileStorage(const ov::fs::OVPath& databaseFile) { open(databaseFile); }

PVFileStorage::~PVFileStorage() = default;

OVTableMetadata& PVFileStorage::metadata() { return _metadata; }

void PVFileStorage::open(const ov::fs::OVPath& databaseFile) {
  _databaseFile = databaseFile;
  _session = ov::db::OVDBSession(ov::db::OVDBSQLiteConnector::NAME, databaseFile.toString(), 0);
  configure();
  exec(Schema::CREATE_FILES_JOURNAL);

  // The identity must never be replaced by accident: when the table cannot be read
  // (a busy file, a damaged one) the opening fails instead of writing a new one.
  if (!_metadata.init(databaseFile)) {
    throw ov::OVException("Cannot read the metadata of " + databaseFile.toString(), 0);
  }
  std::string identity = newIdentity();
  if (_metadata.get(IDENTITY_KEY, std::string()).empty()) {
    _metadata.set(IDENTITY_KEY, identity);
    _metadata.commit();
  }

  runMigrations();
  {
    std::lock_guard<std::recursive_mutex> lock(_sqlMutex);
    PVLookupKeyRepair::run(_session);
  }
  for (const std::string& index : Schema::journalIndexes()) exec(index);
  // While the indexed rows are kept by their triggers, the fill-in and the clean-up
  // below update them like any other write. Otherwise they are built afresh once
  // the journal is complete.
  const bool indexed = indexedRowsCurrent();
  if (!indexed) dropIndexedRows();
  exec(Schema::FILL_IDENTIFIERS);
  exec(Schema::CLEAN_RENAMES);
  exec(Schema::CREATE_VIEW);
  if (!indexed) buildIndexedRows();
  // Rows another connection inserted since (a tool, an older program) are joined
  // now; the store's own inserts are joined before its next statement.
  {
    std::lock_guard<std::recursive_mutex> lock(_sqlMutex);
    _rowsInserted = true;
    joinPendingRows();
  }
  exec(Schema::CREATE_INDEXED_VIEW);
  exec(
      "CREATE TABLE IF NOT EXISTS files_hash_cache (identity TEXT NOT NULL, device INTEGER NOT "
      "NULL, size INTEGER NOT NULL, modifiedNs INTEGER NOT NULL, changedNs INTEGER NOT NULL, "
      "hash TEXT NOT NULL, PRIMARY KEY (identity, device))");
}

void PVFileStorage::configure() {
  // WAL: readers never wait for the writer, and a commit writes only the log. With
  // synchronous=NORMAL a commit is not flushed to the disk at once: a crash of the
  // program loses nothing, a crash of the machine may lose the last commits but
  // leaves the file consistent. Another connection of the program holding the
  // write lock (ignore list, folder map, metadata) is waited for.
  exec("PRAGMA journal_mode=WAL");
  exec("PRAGMA synchronous=NORMAL");
  exec("PRAGMA busy_timeout=" + std::to_string(BUSY_TIMEOUT_MS));
  // A write inside a transaction whose triggers change further rows keeps the
  // pages it touched in a statement journal, so that a failing statement can be
  // undone alone. On disk that journal is a new temporary file for nearly every
  // such write (created, written and deleted again); in memory it costs a copy of
  // the pages.
  exec("PRAGMA temp_store=MEMORY");
  // The journal's rows and their many indexes outgrow SQLite's default page cache
  // (2 MiB) in a large batch, which then writes pages out to the log and reads them
  // back while the batch runs.
  exec("PRAGMA cache_size=-16384");
}

bool PVFileStorage::indexedRowsCurrent() {
  // The rows can be trusted only when the table and every trigger are exactly the
  // ones this program keeps them with; the triggers live in the file, so every
  // writer of it (also an older program) keeps the rows in step.
  std::map<std::string, std::string> stored;
  ov::OVSharedPtr<ov::db::OVDBAbstractExtraction> extraction(new PVFirstRowMapExtraction(stored));
  {
    std::lock_guard<std::recursive_mutex> lock(_sqlMutex);
    PVSqlRunner::run(_session,
                     "SELECT name, sql FROM sqlite_master WHERE (type = 'table' AND name = ?) OR "
                     "(type = 'trigger' AND tbl_name = 'files_journal')",
                     {std::string(Schema::INDEXED_ROWS)}, extraction);
  }
  auto found = stored.find(Schema::INDEXED_ROWS);
  if (found == stored.end() ||
      found->second.find(Schema::CREATE_INDEXED_ROWS +
                         std::char_traits<char>::length("CREATE TABLE IF NOT EXISTS ")) ==
          std::string::npos) {
    return false;
  }
  const std::vector<std::string>& names = Schema::indexedRowTriggerNames();
  const std::vector<std::string>& triggers = Schema::indexedRowTriggers();
  for (std::size_t i = 0; i < names.size(); ++i) {
    auto trigger = stored.find(names[i]);
    if (trigger == stored.end() || trigger->second != triggers[i]) return false;
  }
  for (const std::string& name : Schema::retiredTriggerNames()) {
    if (stored.count(name) != 0) return false;
  }
  return true;
}

void PVFileStorage::dropIndexedRows() {
  for (const std::string& name : Schema::indexedRowTriggerNames()) {
    exec("DROP TRIGGER IF EXISTS " + name);
  }
  for (const std::string& name : Schema::retiredTriggerNames()) {
    exec("DROP TRIGGER IF EXISTS " + name);
  }
  exec(std::string("DROP VIEW IF EXISTS ") + Schema::INDEXED_VIEW);
  exec(std::string("DROP TABLE IF EXISTS ") + Schema::INDEXED_ROWS);
  exec("DROP TABLE IF EXISTS files_view_inserted");
}

void PVFileStorage::buildIndexedRows() {
  // One transaction: either the rows, their indexes and their triggers are all
  // there, or none is and the next opening builds them again.
  std::lock_guard<std::recursive_mutex> lock(_sqlMutex);
  exec("BEGIN IMMEDIATE");
  try {
    exec(Schema::CREATE_INDEXED_ROWS);
    exec(Schema::CREATE_INSERTED_ROWS);
    exec("DELETE FROM files_view_inserted");
    exec(Schema::fillIndexedRows());
    for (const std::string& index : Schema::indexedRowIndexes()) exec(index);
    for (const std::string& trigger : Schema::indexedRowTriggers()) exec(trigger);
    exec("COMMIT");
  } catch (...) {
    try {
      exec("ROLLBACK");
    } catch (...) {
    }
    throw;
  }
}

std::string PVFileStorage::newIdentity() const { return makeIdentity(); }

void PVFileStorage::runMigrations() {
  // Every migration runs at every opening, in order. A column that is already
  // there is not added again. The two UPDATE migrations give every row's updated
  // and created the time of the opening; the views read them so from one stamp
  // (see stampRows).
  std::set<std::string> columns;
  for (const std::string& name :
       queryTexts("SELECT name FROM pragma_table_info('files_journal')", {})) {
    columns.insert(name);
  }
  for (std::size_t index = 1; index < Schema::MIGRATION_COUNT; ++index) {
    // The two stamps are kept below, once every column is there, without
    // writing the rows.
    if (index == STAMP_UPDATED || index == STAMP_CREATED) continue;
    for (const std::string& statement : splitStatements(Schema::MIGRATIONS[index])) {
      std::string column;
      if (statement.compare(0, std::char_traits<char>::length(ALTER_PREFIX), ALTER_PREFIX) == 0) {
        std::string rest = statement.substr(std::char_traits<char>::length(ALTER_PREFIX));
        column = rest.substr(0, rest.find(' '));
        if (columns.count(column) != 0) continue;
      }
      try {
        exec(statement);
        if (!column.empty()) columns.insert(column);
      } catch (const ov::OVException& error) {
        OV_LOG(ov::OV_LOG_INFO, "Ignored exception: {0}:{1}\n", __FILE__, __LINE__);
        OV_LOG(ov::OV_LOG_ERROR, "Migration {0} failed: {1}\n", index, error.message());
      } catch (...) {
        OV_LOG(ov::OV_LOG_INFO, "Ignored exception: {0}:{1}\n", __FILE__, __LINE__);
      }
    }
  }
  try {
    stampRows();
  } catch (const ov::OVException& error) {
    OV_LOG(ov::OV_LOG_INFO, "Ignored exception: {0}:{1}\n", __FILE__, __LINE__);
    OV_LOG(ov::OV_LOG_ERROR, "Stamping the rows failed: {0}\n", error.message());
  }
  if (_openedStamp.empty()) {
    // The views still read the stamp of an earlier opening, if one is kept.
    try {
      const std::vector<std::string> opened =
          queryTexts("SELECT value FROM ovmeta WHERE name = ?", {std::string(Schema::OPENED_KEY)});
      if (!opened.empty()) _openedStamp = opened.front();
    } catch (...) {
      OV_LOG(ov::OV_LOG_INFO, "Ignored exception: {0}:{1}\n", __FILE__, __LINE__);
    }
  }
}

void PVFileStorage::stampRows() {
  // Every row's updated and created read as the time of this opening (or as its
  // own later time): the time is written once, under the metadata, and the views
  // take the later of the two. A row whose time lies after the opening (a clock
  // set back since it was written) gets the time of the opening written, as it
  // would have been; the index by change time finds those few at once, without
  // reading the others. One transaction: a failure leaves the rows and the stamp as
  // they were.
  std::lock_guard<std::recursive_mutex> lock(_sqlMutex);
  exec("BEGIN IMMEDIATE");
  try {
    const std::vector<std::string> now = queryTexts("SELECT CURRENT_TIMESTAMP", {});
    const std::string stamp = now.empty() ? std::string() : now.front();
    // A row is created with its updated, which later writes only move forward, so
    // a created after the opening comes with an updated after it: both are found
    // through the index by change time, created first.
    exec("UPDATE files_journal SET created = ? WHERE updated > ? AND created > ?",
         {stamp, stamp, stamp});
    exec("UPDATE files_journal SET updated = ? WHERE updated > ?", {stamp, stamp});
    exec("INSERT OR REPLACE INTO ovmeta (name, value) VALUES (?, ?)",
         {std::string(Schema::OPENED_KEY), stamp});
    exec("COMMIT");
    // A later commit of the metadata writes the same value again.
    _metadata.set(Schema::OPENED_KEY, stamp);
    _openedStamp = stamp;
  } catch (...) {
    try {
      exec("ROLLBACK");
    } catch (...) {
    }
    throw;
  }
}

void PVFileStorage::startTransaction() {
  // The statement lock is always taken before the transaction mutex (add holds the
  // first while it asks the second): the begin waits for another thread's transaction
  // holding the mutex alone, then takes both in that order and looks again.
  std::unique_lock<std::mutex> lock(_transactionMutex);
  const std::thread::id self = std::this_thread::get_id();
  for (;;) {
    if (!(_transactionOpen && _transactionOwner == self)) {
      // Another thread's transaction: wait for its end instead of failing, so that
      // this thread's batch is neither lost nor committed half-way by the other.
      _transactionEnded.wait(lock, [this] { return !_transactionOpen; });
    }
    lock.unlock();
    std::lock_guard<std::recursive_mutex> statements(_sqlMutex);
    lock.lock();
    // Another thread began its own in between: wait for it again.
    if (_transactionOpen && _transactionOwner != self) continue;
    // On the owner's own thread this fails the way SQLite refuses a nested begin.
    // The write lock is taken at the begin, where a writer on another connection of the
    // program (reply cache, ignore list, folder map, metadata) is waited for. A deferred
    // begin would start reading first: a write after another connection's commit (or
    // while that connection writes) then fails at once with "database is locked", as
    // SQLite calls no busy handler for a transaction that already holds a read snapshot.
    exec("BEGIN IMMEDIATE");
    _transactionOpen = true;
    _transactionOwner = self;
    _changesAtBegin = journalChanges();
    return;
  }
}

void PVFileStorage::endTransaction() {
  exec("commit transaction");
  {
    std::lock_guard<std::mutex> lock(_transactionMutex);
    _transactionOpen = false;
    _transactionOwner = std::thread::id();
  }
  _transactionEnded.notify_all();
}

// --- Listings read beside the store's connection -----------------------------------

int64_t PVFileStorage::journalChanges() {
  return sqliteConnection(_session).totalChanges() - _hashCacheChanges;
}

PVFileStorage::ListingMark PVFileStorage::listingMark() {
  std::lock_guard<std::recursive_mutex> lock(_sqlMutex);
  ov::db::OVDBSessionProviderSQLite& connection = sqliteConnection(_session);
  ListingMark mark;
  mark.changes = journalChanges();
  mark.dataVersion = connection.dataVersion();
  // Every statement of the store runs under the statement lock, and every transaction
  // but startTransaction's is opened and ended within one hold of it (add's and
  // deleteAll's savepoints, the opening's): holding it, an open transaction that is not
  // startTransaction's is unknown, and taken for uncommitted changes.
  bool ours = false;
  {
    std::lock_guard<std::mutex> transaction(_transactionMutex);
    ours = _transactionOpen;
  }
  mark.committed =
      !_rowsInserted && (!connection.inTransaction() || (ours && mark.changes == _changesAtBegin));
  return mark;
}

bool PVFileStorage::listingUnchangedSince(const ListingMark& mark) {
  std::lock_guard<std::recursive_mutex> lock(_sqlMutex);
  // Every change of the store's connection counts in journalChanges when it is made
  // (a row a trigger changes too), and stays counted when a rollback undoes it; the
  // hash cache's are left out, as no listing reads that table. So with the count
  // unchanged, and nothing uncommitted at the mark, the connection's own view of the
  // listed tables is what was committed at the mark plus what others committed since,
  // which data_version rules out.
  if (!mark.committed || _rowsInserted || journalChanges() != mark.changes) return false;
  try {
    return sqliteConnection(_session).dataVersion() == mark.dataVersion;
  } catch (const ov::OVException&) {
    return false;
  }
}

ov::db::OVDBSession PVFileStorage::openReadOnly() const {
  ov::db::OVDBSession session(
      ov::OVAutoPtr<ov::db::OVIDBSessionProvider>(new ov::db::OVDBSessionProviderSQLite(
          _databaseFile.toString(), 0, ov::db::OVDBSessionProviderSQLite::Access::ReadOnly)));
  // Without WAL (a file system that refuses it) a reader would wait for the store's
  // commits instead of reading beside them.
  std::string mode;
  PVSqlRunner::run(session, "PRAGMA journal_mode", {}, ov::db::into(mode));
  if (mode != "wal") throw ov::OVException("The store's file is not in WAL mode: " + mode, 0);
  // The page cache of the store's own connection (see configure).
  PVSqlRunner::run(session, "PRAGMA cache_size=-16384", {});
  return session;
}

// --- Statement helpers -----------------------------------------------------------

uint64_t PVFileStorage::exec(const std::string& sql, const PVSqlValues& values) {
  std::lock_guard<std::recursive_mutex> lock(_sqlMutex);
  beforeStatement(sql);
  return PVSqlRunner::run(_session, sql, values);
}

void PVFileStorage::beforeStatement(const std::string& sql) {
  joinPendingRows();
  if (!leavesRowsAlone(sql)) ++_pathWrites;
  // A statement that changes the journal names it, and needs the triggers that keep
  // the indexed rows in step with its updates and deletes. Reads, the transaction
  // statements and the store's own inserts do not.
  if (!_triggersOff || sql.compare(0, 6, "SELECT") == 0 ||
      sql.find("files_journal") == std::string::npos) {
    return;
  }
  sqliteConnection(_session).setTriggersEnabled(true);
  _triggersOff = false;
}

void PVFileStorage::joinPendingRows() {
  // Called with the statement lock held, before every statement: no statement
  // ever sees (or changes) the journal while inserted rows wait for their chains.
  if (!_rowsInserted || _joiningPendingRows) return;
  _joiningPendingRows = true;
  ++_pathWrites;
  try {
    if (_insertedRows.size() == 1) {
      // A single row of this store's own (every add outside a transaction) is
      // joined by its rowid: a list costs the statement its ephemeral tables, and
      // noting the row in the file's table costs the commit a page. Rows the trigger
      // noted for other connections are joined after it; joined in two steps they
      // give the rows they give joined together.
      PVSqlRunner::run(_session, Schema::insertedRowChains(), {_insertedRows.front()});
      _insertedRows.clear();
      if (!queryTexts("SELECT 1 FROM files_view_inserted LIMIT 1", {}).empty()) {
        PVSqlRunner::run(_session, Schema::insertedChains(), {});
      }
    } else {
      if (!_insertedRows.empty()) {
        // This store's own rows join those the trigger noted for other connections.
        std::string list;
        for (int64_t jid : _insertedRows) list += (list.empty() ? "[" : ",") + std::to_string(jid);
        list += "]";
        PVSqlRunner::run(_session,
                         "INSERT OR IGNORE INTO files_view_inserted (jid) SELECT value FROM "
                         "json_each(?)",
                         {list});
        _insertedRows.clear();
      }
      PVSqlRunner::run(_session, Schema::insertedChains(), {});
    }
  } catch (...) {
    _joiningPendingRows = false;
    throw;
  }
  _joiningPendingRows = false;
  _rowsInserted = false;
}

std::vector<PVFile> PVFileStorage::queryRecords(const std::string& sql, const PVSqlValues& values) {
  std::vector<PVFile> records;
  ov::OVSharedPtr<ov::db::OVDBAbstractExtraction> extraction(
      new ov::db::OVDBExtraction<std::vector<PVFile>>(&records));
  std::lock_guard<std::recursive_mutex> lock(_sqlMutex);
  beforeStatement(sql);
  PVSqlRunner::run(_session, sql, values, extraction);
  return records;
}

uint64_t PVFileStorage::queryRecord(const std::string& sql, const PVSqlValues& values,
                                    PVFile& out) {
  auto* typed = new ov::db::OVDBExtraction<PVFile>(&out);
  ov::OVSharedPtr<ov::db::OVDBAbstractExtraction> extraction(typed);
  std::lock_guard<std::recursive_mutex> lock(_sqlMutex);
  beforeStatement(sql);
  PVSqlRunner::run(_session, sql, values, extraction);
  return typed->rowsExtracted();
}

PVFile PVFileStorage::queryExactlyOne(const std::string& sql, const PVSqlValues& values) {
  std::vector<PVFile> records = queryRecords(sql, values);
  if (records.size() == 1) return records.front();
  return emptyPathRecord();
}

std::vector<std::string> PVFileStorage::queryTexts(const std::string& sql,
                                                   const PVSqlValues& values) {
  std::vector<std::string> texts;
  ov::OVSharedPtr<ov::db::OVDBAbstractExtraction> extraction(
      new ov::db::OVDBExtraction<std::vector<std::string>>(&texts));
  std::lock_guard<std::recursive_mutex> lock(_sqlMutex);
  beforeStatement(sql);
  PVSqlRunner::run(_session, sql, values, extraction);
  return texts;
}

// --- Writes ----------------------------------------------------------------------

namespace {

// The time a write stores as modified: a file's own non-empty time, otherwise now.
std::string modificationTime(const PVFile& record) {
  if (!record.isDirectory && !record.modified.empty()) return record.modified;
  return "NOW";
}

// One column of a record's row that both the insert and the update write: its name,
// the SQL that takes its value, and the value. A column the row gains is added here
// once, so neither statement can leave it out or bind it differently.
struct RowColumn {
  const char* name;
  // How the column takes its value in SQL.
  const char* takes;
  PVSqlValue value;
  // Display name and identifiers: the update leaves them out when they stay.
  bool identifies;
};

std::vector<RowColumn> rowColumns(const PVFile& record) {
  static const std::string date = std::string("STRFTIME('") + Schema::DATE_FORMAT + "', ?)";
  // Built in place: each value is copied from the record once.
  std::vector<RowColumn> columns;
  columns.reserve(16);
  auto column = [&columns](const char* name, const char* takes, PVSqlValue value, bool identifies) {
    columns.push_back(RowColumn{name, takes, std::move(value), identifies});
  };
  column("hash", "?", record.hash.packedHash(), false);
  column("localState", "?", int64_t{static_cast<int32_t>(record.localState)}, false);
  column("etag", "?", record.etag.packedHash(), false);
  column("size", "?", int64_t{record.size}, false);
  column("remoteState", "?", int64_t{static_cast<int32_t>(record.remoteState)}, false);
  column("modified", date.c_str(), modificationTime(record), false);
  column("storeState", "?", int64_t{static_cast<int32_t>(record.storeState)}, false);
  column("collectionOwner", "?", record.collectionOwner, false);
  column("collectionId", "?", record.collectionId, false);
  column("shareLink", "?", record.shareLink, false);
  column("displayName", "?", record.displayName, true);
  column("displayNameRename", "?", record.displayNameRename, false);
  column("resourceType", "?", record.resourceType, false);
  column("parentId", "?", record.parentId, true);
  column("itemId", "?", record.itemId, true);
  column("pathRename", "?", record.pathRename, false);
  return columns;
}

// A directory path with its separator, so that a prefix match never reaches a
// sibling whose name merely begins the same way ("a\" against "ab\").
std::string directoryPrefix(std::string path) {
  if (!path.empty() && path.back() != '\\') path.push_back('\\');
  return path;
}

// The first text after every text that begins with `prefix`, in byte order: the
// upper end of an index range (`column >= prefix AND column < end`). No valid UTF-8
// text holds the byte 0xFF.
std::string prefixEnd(const std::string& prefix) { return prefix + "\xFF"; }

}  // namespace

void PVFileStorage::add(const PVFile& record) {
  // The new row's chains in the indexed rows are joined with the next statement on
  // the connection (at the latest the commit) inside a transaction, so that a batch
  // of inserts joins them in a few statements; outside one, at once, and the row
  // and its chains are written together or not at all.
  std::lock_guard<std::recursive_mutex> lock(_sqlMutex);
  bool batched = false;
  {
    std::lock_guard<std::mutex> transaction(_transactionMutex);
    batched = _transactionOpen;
  }
  if (batched) {
    insertRow(record);
    return;
  }
  exec("SAVEPOINT add_row");
  try {
    insertRow(record);
    joinPendingRows();
    exec("RELEASE add_row");
  } catch (...) {
    _rowsInserted = false;
    _insertedRows.clear();
    try {
      exec("ROLLBACK TO add_row");
      exec("RELEASE add_row");
    } catch (...) {
    }
    throw;
  }
}

void PVFileStorage::insertRow(const PVFile& record) {
  // The text names the columns and how each takes its value, never a value: the
  // same for every record, so it is written once.
  static const std::string sql = [] {
    std::string columns = "pathReverse, path, dir, isDirectory, localUid, updated, created";
    std::string takes = "?, ?, ?, ?, ?, CURRENT_TIMESTAMP, CURRENT_TIMESTAMP";
    for (const RowColumn& column : rowColumns(PVFile())) {
      columns += std::string(", ") + column.name;
      takes += std::string(", ") + column.takes;
    }
    return "INSERT INTO files_journal (" + columns + ") VALUES (" + takes + ")";
  }();
  std::vector<RowColumn> columns = rowColumns(record);
  PVSqlValues values;
  values.reserve(5 + columns.size());
  values.insert(values.end(), {record.pathReverse, record.path, record.dir,
                               int64_t{record.isDirectory ? 1 : 0}, record.localUid});
  for (RowColumn& column : columns) values.push_back(std::move(column.value));
  // The file's trigger on inserts notes the rows of other connections for the join;
  // this store notes its own, and inserts without the file's triggers: compiled into
  // the insert they cost a trigger program and a statement journal per row. They are
  // switched on again before the next statement that changes the journal.
  if (!_triggersOff) {
    sqliteConnection(_session).setTriggersEnabled(false);
    _triggersOff = true;
  }
  // Rows waiting for their chains stay waiting: inserts joined together give the
  // rows they give one by one.
  ov::db::OVDBSessionProviderSQLite& connection = sqliteConnection(_session);
  PVSqlRunner::run(_session, sql, std::move(values));
  ++_pathWrites;
  // Read under the statement lock, right after the insert that set it.
  _insertedRows.push_back(connection.lastInsertRowid());
  _rowsInserted = true;
}

void PVFileStorage::remove(const PVFile& record) {
  // Only this record's row: the one at its path, or the one with its identifiers
  // in its own folder. Identifiers alone are not unique (two folders of the same
  // name may each hold a file of the same name).
  exec("DELETE FROM files_journal WHERE path = ? OR (itemId = ? AND parentId = ? AND dir = ?)",
       {record.path, record.itemId, record.parentId, record.dir});
}

void PVFileStorage::removeDirectory(const PVFile& record) {
  // An empty path would be the prefix of every row.
  if (record.path.empty()) return;
  std::string prefix = directoryPrefix(record.path);
  exec(
      "DELETE FROM files_journal WHERE path = ? OR (path >= ? AND path < ? AND "
      "substr(path, 1, length(?)) = ?)",
      {record.path, prefix, prefixEnd(prefix), prefix, prefix});
}

void PVFileStorage::setDeletedFile(const PVFile& record, bool local) {
  exec(std::string("UPDATE OR IGNORE files_journal set updated = CURRENT_TIMESTAMP, ") +
           (local ? "localState" : "remoteState") + " = 4 WHERE path = ?",
       {record.path});
}

void PVFileStorage::setDeletedDirectory(const PVFile& record, bool local) {
  exec(std::string("UPDATE OR IGNORE files_journal SET updated = CURRENT_TIMESTAMP, ") +
           (local ? "localState" : "remoteState") +
           " = 4 WHERE path = (SELECT path FROM files_view_indexed WHERE " + displayPathIs() + ")",
       {record.pathOrig, record.pathOrig, record.pathOrig, record.pathOrig});
}

void PVFileStorage::setFixNameFolder(const std::string& path, PVFile::State state) {
  exec(
      "UPDATE OR IGNORE files_journal SET localState = ?, pathRename = '' "
      "WHERE (itemId, parentId) = (SELECT itemId, parentId FROM files_view_indexed "
      "WHERE " +
          identifierPathIs() + ")",
      {int64_t{static_cast<int32_t>(state)}, path, path});
}

PVFile PVFileStorage::update(const PVFile& record, Mutator mutator, bool touch) {
  return updateRow(record, mutator, touch, nullptr);
}

PVFile PVFileStorage::updateWithUID(const PVFile& record, Mutator mutator, bool touch,
                                    const std::string& uid) {
  return updateRow(record, mutator, touch, &uid);
}

PVFile PVFileStorage::updateRow(const PVFile& record, const Mutator& mutator, bool touch,
                                const std::string* uid) {
  // The read and the write are one step: no other thread's statement on the
  // connection comes between them, so no change of theirs is overwritten.
  std::lock_guard<std::recursive_mutex> lock(_sqlMutex);
  PVFile result;
  if (!tryGetRecord(record, result)) {
    result = record;
    mutator(result);
    if (!result.itemId.empty()) add(result);
    if (uid) updateUID(*uid, result);
    return result;
  }

  const auto storedLocalState = result.localState;
  const PVFile stored = result;
  mutator(result);
  // A local state of 5 is only left through the statements that name it directly.
  if (static_cast<int32_t>(storedLocalState) == 5) result.localState = storedLocalState;

  // The statement's SET list over the row's columns (without the display name and the
  // identifiers unless `identities`), its values appended to `values`.
  const std::vector<RowColumn> columns = rowColumns(result);
  // Both statements below write every row at the path, the rows updateUID writes: the
  // identity joins their SET list. No column of the row can refuse its value (none is
  // unique or checked, and no value bound is NULL), so OR IGNORE drops no row that the
  // separate write of the identity would have reached.
  auto assignments = [&](bool identities, PVSqlValues& values) {
    std::string sql = "UPDATE OR IGNORE files_journal SET ";
    if (touch) sql += "updated = CURRENT_TIMESTAMP, ";
    if (uid) {
      sql += "localUid = ?, ";
      values.push_back(*uid);
    }
    for (const RowColumn& column : columns) {
      if (column.identifies && !identities) continue;
      sql += std::string(column.name) + " = " + column.takes + ", ";
      values.push_back(column.value);
    }
    values.push_back(int64_t{result.isPlaceholder});
    return sql + "isPlaceholder = ? ";
  };
  if (result.displayName == stored.displayName && result.parentId == stored.parentId &&
      result.itemId == stored.itemId) {
    // Writing a column again rewrites its index entries and wakes the triggers on
    // it even when the value stays. When every row at the path already holds the
    // display name and both identifiers, those three are left out; otherwise (a
    // row at the path that is not the one read) nothing is written here and the
    // whole statement below runs.
    // Whether it wrote is read from the connection's count of changed rows, under the
    // statement lock held since the read: a RETURNING clause would cost the statement
    // a temporary table for its rows.
    PVSqlValues guarded;
    const std::string set = assignments(false, guarded);
    guarded.insert(guarded.end(),
                   {result.path, result.path, result.displayName, result.parentId, result.itemId});
    ov::db::OVDBSessionProviderSQLite& connection = sqliteConnection(_session);
    joinPendingRows();
    const uint64_t pathWrites = _pathWrites;
    const int64_t totalChanges = connection.totalChanges();
    exec(set +
             "WHERE path = ? AND NOT EXISTS (SELECT 1 FROM files_journal WHERE path = ? "
             "AND (displayName IS NOT ? OR parentId IS NOT ? OR itemId IS NOT ?))",
         guarded);
    const int64_t changed = connection.lastChanges();
    // The statement sets no column a display path is made of but the pending rename,
    // whose change rewrites the indexed rows through the trigger: when no row beside
    // those it wrote itself changed, every display path is as it was.
    if (connection.totalChanges() - totalChanges == changed) _pathWrites = pathWrites;
    if (changed != 0) return result;
  }
  PVSqlValues values;
  const std::string set = assignments(true, values);
  values.push_back(result.path);
  exec(set + "WHERE path = ?", values);
  return result;
}

void PVFileStorage::updateChildrenPaths(const ov::fs::OVPath& oldPath,
                                        const ov::fs::OVPath& newPath) {
  const std::string o = oldPath.toString();
  const std::string n = newPath.toString();
  if (o.empty()) return;
  PVFile probe;
  probe.path = n;
  const std::string rn = PVFile::generateLookupKey(probe);

  ov::fs::OVPath newParent(newPath);
  if (newPath.isDirectory()) {
    newParent.removeLastDir();
  } else {
    newParent.setFileName("");
  }
  const std::string np = newParent.toString();

  // Only the leading old path changes; the same text deeper in a path stays. The
  // reversed path ends with the reversed old path, and is cut by bytes so that the
  // byte order of its characters does not matter.
  std::string sql =
      "UPDATE OR IGNORE files_journal SET "
      "dir = CASE WHEN path = ? THEN ? ELSE ? || substr(dir, length(?) + 1) END, ";
  PVSqlValues values{o, np, n, o};
  if (newPath.isDirectory()) {
    sql +=
        "collectionId = CASE WHEN substr(collectionId, 1, length(?)) = ? "
        "THEN ? || substr(collectionId, length(?) + 1) ELSE collectionId END, ";
    values.insert(values.end(), {o, o, n, o});
  }
  sql +=
      "pathReverse = CAST(substr(CAST(pathReverse AS BLOB), 1, "
      "length(CAST(pathReverse AS BLOB)) - length(CAST(? AS BLOB))) AS TEXT) || ?, "
      "path = ? || substr(path, length(?) + 1) ";
  values.insert(values.end(), {o, rn, n, o});
  if (oldPath.isDirectory()) {
    sql += "WHERE path >= ? AND path < ? AND substr(path, 1, length(?)) = ?";
    values.insert(values.end(), {o, prefixEnd(o), o, o});
  } else {
    sql += "WHERE path = ?";
    values.push_back(o);
  }
  exec(sql, values);
}

void PVFileStorage::updateDirectory(const PVFile& record, Mutator mutator, bool touch) {
  std::lock_guard<std::recursive_mutex> lock(_sqlMutex);
  PVFile stored;
  if (!tryGetRecord(record, stored)) return;
  mutator(stored);
  // The states go to the folder and everything below it; the display name only to
  // the folder's own row.
  const std::string& path = stored.path.empty() ? record.path : stored.path;
  if (path.empty()) return;
  std::string prefix = directoryPrefix(path);
  exec(std::string("UPDATE OR IGNORE files_journal SET modified = STRFTIME('") +
           Schema::DATE_FORMAT + "', 'NOW'), " + (touch ? "updated = CURRENT_TIMESTAMP, " : "") +
           "localState = ?, remoteState = ?, "
           "displayName = CASE WHEN path = ? THEN ? ELSE displayName END "
           "WHERE path = ? OR (dir >= ? AND dir < ? AND substr(dir, 1, length(?)) = ?)",
       {int64_t{static_cast<int32_t>(stored.localState)},
        int64_t{static_cast<int32_t>(stored.remoteState)}, path, stored.displayName, path, prefix,
        prefixEnd(prefix), prefix, prefix});
}

void PVFileStorage::updateParent(const std::string& displayName, const std::string& oldParentId,
                                 const std::string& newParentId) {
  exec(
      "UPDATE OR IGNORE files_journal SET localState = 6, updated = CURRENT_TIMESTAMP, "
      "parentId = ? WHERE displayName = ? AND parentId = ?",
      {newParentId, displayName, oldParentId});
}

void PVFileStorage::updateUID(const std::string& uid, const PVFile& record) {
  exec("UPDATE OR IGNORE files_journal SET localUid = ? WHERE path = ?;", {uid, record.path});
}

void PVFileStorage::setPlaceholder(const PVFile& record) {
  exec("UPDATE OR IGNORE files_journal SET isPlaceholder = 1 WHERE path = ?;", {record.path});
}

void PVFileStorage::deleteAll() {
  {
    // Emptied first in the same transaction, the indexed rows leave the journal's
    // delete triggers nothing to look for.
    std::lock_guard<std::recursive_mutex> lock(_sqlMutex);
    exec("SAVEPOINT delete_all");
    try {
      exec(std::string("DELETE FROM ") + Schema::INDEXED_ROWS);
      exec("DELETE FROM files_journal");
      exec("DELETE FROM files_hash_cache");
      exec("DELETE FROM files_view_inserted");
      exec("RELEASE delete_all");
    } catch (...) {
      try {
        exec("ROLLBACK TO delete_all");
        exec("RELEASE delete_all");
      } catch (...) {
      }
      throw;
    }
  }
  _metadata.set(IDENTITY_KEY, newIdentity());
  _metadata.commit();
}

void PVFileStorage::cleanup() {
  exec(
      "UPDATE OR IGNORE files_journal SET localState = 0, remoteState = 0, "
      "updated = CURRENT_TIMESTAMP WHERE dir != '' and dir NOT IN "
      "(SELECT path FROM files_journal WHERE isDirectory == 1)");
}

void PVFileStorage::cleanRename(const std::string& path) {
  exec(
      "UPDATE OR IGNORE files_journal SET pathRename = '', localState = 1, remoteState = 2 "
      "WHERE pathRename = ?",
      {path});
}

// --- Queries ---------------------------------------------------------------------

namespace {

const char* directoryFlag(bool directories) { return directories ? "1" : "0"; }

// The texts of the root and of each folder prefix of `path`, from the top down;
// the file name is never one of them.
std::vector<std::string> prefixTexts(const ov::fs::OVPath& path) {
  std::vector<std::string> texts;
  for (auto it = path.begin(); it != path.end(); ++it) texts.push_back(it->toString());
  return texts;
}

// path IN (texts) OR pathOrig IN (texts), one indexed condition per text; the
// values are appended to `values`.
std::string anyPath(const std::vector<std::string>& texts, PVSqlValues& values) {
  std::string condition;
  for (const std::string& text : texts) {
    if (!condition.empty()) condition += " OR ";
    condition += identifierPathIs() + " OR " + displayPathIs();
    values.insert(values.end(), {text, text, text, text, text, text});
  }
  return condition.empty() ? std::string("0") : condition;
}

}  // namespace

bool PVFileStorage::tryGetRecord(const PVFile& record, PVFile& out) {
  // An empty path would match every row without a pending rename, and an empty
  // itemId would turn the folder-and-identifier route into a match of the folder
  // itself: those routes are only taken with a value.
  // In the view dir followed by itemId is always the row's path, and dirOrig
  // followed by itemId is kept as origItem.
  // The statement's four forms (with or without each of the two routes), made once.
  static const std::array<std::string, 4> statements = [] {
    std::array<std::string, 4> forms;
    for (std::size_t form = 0; form < forms.size(); ++form) {
      std::string rest =
          "FROM files_view_indexed WHERE " + identifierPathIs() + " OR " + displayPathIs() + " ";
      if (form & 1) rest += "OR " + identifierPathIs() + " OR (origItem = ? AND origItem != path) ";
      if (form & 2) rest += "OR (pathRename = ? AND pathRename != '') ";
      forms[form] = selectFrom(Schema::RECORD_COLUMNS_PLACEHOLDER, rest + "LIMIT 1");
    }
    return forms;
  }();
  PVSqlValues values{record.path, record.path, record.path, record.path, record.path, record.path};
  std::size_t form = 0;
  if (!record.itemId.empty()) {
    const std::string dirItem = record.dir + record.itemId;
    values.insert(values.end(), {dirItem, dirItem, dirItem});
    form |= 1;
  }
  if (!record.path.empty()) {
    values.emplace_back(record.path);
    form |= 2;
  }
  return queryRecord(statements[form], values, out) == 1;
}

PVFile PVFileStorage::getByUID(const std::string& uid) {
  // "+dir": the rows are few, sorting them beats walking the folder index.
  PVFile result;
  queryRecord(selectFrom(Schema::RECORD_COLUMNS,
                         std::string("FROM files_view_indexed WHERE localUid = ? ") +
                             (uid.empty() ? "" : "AND localUid != '' ") + "ORDER BY +dir DESC;"),
              {uid}, result);
  return result;
}

std::vector<PVFile> PVFileStorage::getUIDListView() {
  return queryRecords(selectFrom(Schema::RECORD_COLUMNS,
                                 "FROM files_view_indexed WHERE localUid = '' ORDER BY dir DESC;"),
                      {});
}

std::vector<PVFile> PVFileStorage::getFullListView(bool directories) {
  return queryRecords(selectFrom(Schema::RECORD_COLUMNS_PLACEHOLDER,
                                 std::string("FROM files_view_indexed WHERE isDirectory = ") +
                                     directoryFlag(directories) + " ORDER BY dir ASC;"),
                      {});
}

std::vector<PVFile> PVFileStorage::getPlaceholderListView(bool directories) {
  return queryRecords(
      selectFrom(Schema::RECORD_COLUMNS,
                 std::string("FROM files_view_indexed WHERE isPlaceholder = 0 AND isDirectory = ") +
                     directoryFlag(directories) + " ORDER BY dir ASC;"),
      {});
}

PVFile PVFileStorage::getFolderView(const ov::fs::OVPath& path) {
  // LIKE compares without regard to ASCII case; the name's own "%" and "_" must
  // not act as wildcards.
  // Without wildcards LIKE is equality without regard to ASCII case. Of folders whose
  // names differ in case only, the one spelt exactly as asked comes last and is taken.
  PVFile result;
  const std::string text = path.toString();
  queryRecord(
      selectFrom(Schema::RECORD_COLUMNS, "FROM files_view_indexed WHERE isDirectory = '1' AND " +
                                             displayPathLike() + " ORDER BY pathOrig = ?;"),
      {text, text, text}, result);
  return result;
}

PVFile PVFileStorage::getFolderView(const PVFile& record) {
  // The two conditions lie on different tables of the view, so one OR of them would
  // read every row: each half gets its own select (and its own index), the second
  // leaving out the rows the first already gave. Only a single row is an answer, so
  // the order of the rows does not matter.
  const std::string uidIs = "(localUid != '' AND localUid = ?)";
  const std::string path = record.collectionId + "\\";
  return queryExactlyOne(
      selectFrom(Schema::RECORD_COLUMNS, "FROM files_view_indexed WHERE " + uidIs) + " UNION ALL " +
          selectFrom(Schema::RECORD_COLUMNS, "FROM files_view_indexed WHERE " + identifierPathIs() +
                                                 " AND collectionOwner = ? AND NOT " + uidIs) +
          " LIMIT 2",
      {record.localUid, path, path, record.collectionOwner, record.localUid});
}

std::vector<PVFile> PVFileStorage::getFolderListView() {
  return queryRecords(
      selectFrom(Schema::RECORD_COLUMNS,
                 "FROM files_view_indexed WHERE isDirectory = '1' ORDER BY dir DESC;"),
      {});
}

std::vector<PVFile> PVFileStorage::getItemListView(const ov::fs::OVPath& path, bool directories) {
  const std::string text = path.toString();
  return queryRecords(
      selectFrom(Schema::RECORD_COLUMNS,
                 std::string("FROM files_view_indexed WHERE isDirectory = '") +
                     directoryFlag(directories) + "' AND " + inFolder() + " ORDER BY +dir DESC;"),
      {text, text});
}

std::vector<PVFile> PVFileStorage::getItemListViews(const ov::fs::OVPath& path) {
  const std::string text = path.toString();
  // Rows whose display path begins with the text lie in one range of the
  // case-blind path indexes; the byte-exact prefix decides.
  const std::string end = prefixEnd(text);
  return queryRecords(
      selectFrom(Schema::RECORD_COLUMNS,
                 "FROM files_view_indexed WHERE ((path >= ? COLLATE NOCASE AND path < ? COLLATE "
                 "NOCASE AND pathOrig = path) OR (pathOrig >= ? COLLATE NOCASE AND pathOrig < ? "
                 "COLLATE NOCASE AND pathOrig != path)) AND substr(pathOrig, 1, length(?)) = ? "
                 "ORDER BY dir ASC, isDirectory DESC, path ASC;"),
      {text, end, text, end, text, text});
}

PVFile PVFileStorage::getFileView(const std::string& parentId, const std::string& itemId) {
  return queryExactlyOne(
      selectFrom(Schema::RECORD_COLUMNS,
                 "FROM files_view_indexed WHERE parentId = ? AND itemId = ? LIMIT 2;"),
      {parentId, itemId});
}

PVFile PVFileStorage::getFileView(const ov::fs::OVPath& path) {
  const std::string text = path.toString();
  return queryExactlyOne(
      selectFrom(Schema::RECORD_COLUMNS_PLACEHOLDER,
                 "FROM files_view_indexed WHERE " + displayPathIs() + " LIMIT 2;"),
      {text, text, text, text});
}

int32_t PVFileStorage::filterByState(PVFile::State localState, PVFile::State remoteState,
                                     std::vector<PVFile>& out) {
  out = queryRecords(selectFrom(Schema::RECORD_COLUMNS,
                                "FROM files_view_indexed WHERE remoteState = ? AND localState = ?"),
                     {stateValue(remoteState), stateValue(localState)});
  return static_cast<int32_t>(out.size());
}

int32_t PVFileStorage::getDirectoryList(const ov::fs::OVPath& path, PVFile::State localState,
                                        PVFile::State remoteState, std::vector<PVFile>& out,
                                        const ListFilter& filter) {
  std::string rest =
      "FROM files_view_indexed WHERE dir = ? AND remoteState = ? AND localState = ? ";
  PVSqlValues values{path.toString(), stateValue(remoteState), stateValue(localState)};
  if (filter.kind != ListKind::Any) {
    rest += "AND isDirectory = ? ";
    values.emplace_back(int64_t{filter.kind == ListKind::Directories ? 1 : 0});
  }
  if (filter.orderByPath) rest += "ORDER BY path ASC ";
  if (filter.limit >= 0) {
    rest += "LIMIT ?";
    values.emplace_back(int64_t{filter.limit});
  }
  out = queryRecords(selectFrom(Schema::RECORD_COLUMNS, rest), values);
  return static_cast<int32_t>(out.size());
}

ov::OVAutoPtr<PVIDirectoryList> PVFileStorage::getDirectoryList(const ov::fs::OVPath& directory,
                                                                bool /*recursive*/) {
  const std::string text = directory.toString();
  auto* list = new PVFileStorageList();
  ov::OVAutoPtr<PVIDirectoryList> owned(list);
  const ov::OVSharedPtr<ov::db::OVDBAbstractExtraction> extraction =
      PVFileStorageList::rowsInto(*list);
  std::lock_guard<std::recursive_mutex> lock(_sqlMutex);
  joinPendingRows();
  PVSqlRunner::run(_session, PVFileStorageList::QUERY, {text, text}, extraction);
  return owned;
}

void PVFileStorage::clearPlaceholders() { exec("UPDATE files_journal SET isPlaceholder = 0;"); }

std::string PVFileStorage::getItemPath(const ov::fs::OVPath& path) {
  const std::string text = path.toString();
  std::vector<std::string> found =
      queryTexts("SELECT path FROM files_view_indexed WHERE " + identifierPathIs() + " OR " +
                     displayPathIs() + " OR (pathRename = ? AND pathRename != '' )LIMIT 1",
                 {text, text, text, text, text, text, text});
  return found.empty() ? std::string() : found.back();
}

ov::fs::OVPath PVFileStorage::getDisplayPath2(const ov::fs::OVPath& path) {
  const std::string text = path.toString();
  std::vector<std::string> found = queryTexts("SELECT pathOrig FROM files_view_indexed WHERE " +
                                                  identifierPathIs() + " OR " + displayPathIs(),
                                              {text, text, text, text, text, text});
  return PVFile::relativePath(found.empty() ? std::string() : found.back());
}

ov::fs::OVPath PVFileStorage::getDisplayPathInFolder(const ov::fs::OVPath& path) {
  const std::string text = path.toString();
  const std::size_t end = !text.empty() && text.back() == '\\' ? text.size() - 1 : text.size();
  const std::size_t cut = text.rfind('\\', end == 0 ? 0 : end - 1);
  // The folder of a top-level item is the whole tree.
  if (cut == std::string::npos || end == 0) return getDisplayPath2(path);
  const std::string folder = text.substr(0, cut + 1);

  std::lock_guard<std::recursive_mutex> lock(_sqlMutex);
  // Rows waiting for their chains are joined first, as before any statement.
  joinPendingRows();
  const int64_t dataVersion = sqliteConnection(_session).dataVersion();
  if (folder != _folderRead || _folderReadAt != _pathWrites || _folderDataVersion != dataVersion) {
    // Every row at a path of the folder (or below it), and every row shown at one:
    // the rows getDisplayPath2 finds for each of those paths, counted per path.
    std::vector<std::pair<std::string, std::string>> rows;
    bool nulls = false;
    ov::OVSharedPtr<ov::db::OVDBAbstractExtraction> extraction(
        new TextPairsExtraction(rows, nulls));
    const std::string sql =
        "SELECT path, pathOrig FROM files_view_indexed WHERE (path >= ?1 COLLATE NOCASE AND "
        "path < ?2 COLLATE NOCASE) OR (pathOrig >= ?1 COLLATE NOCASE AND pathOrig < ?2 COLLATE "
        "NOCASE AND pathOrig != path) LIMIT ?3";
    beforeStatement(sql);
    PVSqlRunner::run(_session, sql, {folder, prefixEnd(folder), kFolderReadRows + 1}, extraction);
    std::unordered_map<std::string, int> found;
    _folderDisplay.clear();
    _folderShared.clear();
    for (const auto& row : rows) {
      if (++found[row.first] == 1) _folderDisplay[row.first] = row.second;
      if (row.second != row.first && ++found[row.second] == 1) {
        _folderDisplay[row.second] = row.second;
      }
    }
    for (const auto& count : found) {
      if (count.second > 1) _folderShared.insert(count.first);
    }
    // A folder too large to keep, or holding a row without a path, is marked shared as
    // a whole: looked up path by path.
    if (static_cast<int64_t>(rows.size()) > kFolderReadRows || nulls) {
      _folderDisplay.clear();
      _folderShared = {std::string()};
    }
    _folderRead = folder;
    _folderReadAt = _pathWrites;
    _folderDataVersion = dataVersion;
  }
  if (_folderShared.count(std::string()) != 0 || _folderShared.count(text) != 0) {
    return getDisplayPath2(path);
  }
  auto shown = _folderDisplay.find(text);
  return PVFile::relativePath(shown == _folderDisplay.end() ? std::string() : shown->second);
}

ov::fs::OVPath PVFileStorage::getDisplayPath3(const ov::fs::OVPath& path) {
  const std::string text = path.toString();
  std::vector<std::string> found = queryTexts(
      "SELECT path FROM files_view_indexed WHERE " + identifierPathIs() + " OR " + displayPathIs(),
      {text, text, text, text, text, text});
  return PVFile::relativePath(found.empty() ? std::string() : found.back());
}

ov::fs::OVPath PVFileStorage::getDisplayPath(const ov::fs::OVPath& path) {
  if (path.getDirs().empty()) {
    return path.isAbsolute() ? ov::fs::OVPath(path.toString().c_str())
                             : PVFile::relativePath(path.toString());
  }
  std::vector<std::string> prefixes = prefixTexts(path);

  PVSqlValues values;
  std::map<std::string, std::string> names;
  ov::OVSharedPtr<ov::db::OVDBAbstractExtraction> extraction(new PVFirstRowMapExtraction(names));
  {
    std::lock_guard<std::recursive_mutex> lock(_sqlMutex);
    joinPendingRows();
    PVSqlRunner::run(
        _session,
        "SELECT path, displayName FROM files_view_indexed WHERE " + anyPath(prefixes, values),
        values, extraction);
  }

  ov::fs::OVPath result;
  for (const std::string& prefix : prefixes) {
    auto found = names.find(prefix);
    if (found != names.end()) result.pushDirectory(found->second);
  }
  return result;
}

std::string PVFileStorage::getDisplayPathByName(const ov::fs::OVPath& path) {
  if (path.getDirs().empty()) return path.toString();
  std::vector<std::string> prefixes;
  for (const std::string& prefix : prefixTexts(path)) {
    if (!prefix.empty()) prefixes.push_back(prefix);
  }

  PVSqlValues values;
  std::map<std::string, std::string> items;
  ov::OVSharedPtr<ov::db::OVDBAbstractExtraction> extraction(new PVFirstRowMapExtraction(items));
  {
    std::lock_guard<std::recursive_mutex> lock(_sqlMutex);
    joinPendingRows();
    PVSqlRunner::run(_session,
                     "SELECT pathOrig, TRIM(itemId, '\\') AS item FROM files_view_indexed WHERE " +
                         anyPath(prefixes, values),
                     values, extraction);
  }

  ov::fs::OVPath result;
  for (auto it = path.begin(); it != path.end(); ++it) {
    const std::string text = it->toString();
    auto found = items.find(text);
    if (found != items.end()) {
      result.pushDirectory(found->second);
    } else if (!text.empty()) {
      result.pushDirectory(it->getDir());
    }
  }
  return result.toString() + path.getFileName();
}

std::string PVFileStorage::getDisplayPathAfterMove(const std::string& itemId,
                                                   const std::string& newParentId) {
  // Each walk climbs from the item to the top through the rows named by the
  // parent identifiers. A folder holding a folder of the same name would let a
  // walk climb forever, so a walk never enters a row twice and never climbs higher
  // than the deepest stored path.
  std::vector<std::string> found = queryTexts(
      "WITH RECURSIVE full_path(parent, fullpath, fullpathname, depth, visited) AS ("
      " SELECT CASE WHEN itemId = ? THEN ? ELSE parentId END, itemId,"
      " CASE WHEN isDirectory = 1 THEN displayName || '\\' ELSE displayName END,"
      " 1, ',' || rowid || ','"
      " FROM files_journal WHERE itemId = ?"
      " UNION ALL"
      " SELECT CASE WHEN i.itemId = ? THEN ? ELSE i.parentId END,"
      " i.itemId || full_path.fullpath, i.displayName || '\\' || full_path.fullpathname,"
      " full_path.depth + 1, full_path.visited || i.rowid || ','"
      " FROM files_journal i INNER JOIN full_path ON i.itemId = full_path.parent"
      " WHERE instr(full_path.visited, ',' || i.rowid || ',') = 0"
      " AND full_path.depth <= (SELECT COALESCE(MAX(LENGTH(path) - LENGTH(REPLACE(path, '\\', "
      "''))), 0) + 1 FROM files_journal)"
      ") SELECT fullpathname FROM full_path WHERE parent = ''",
      {itemId, newParentId, itemId, itemId, newParentId});
  return found.size() == 1 ? found.front() : std::string();
}

// --- Change marks ----------------------------------------------------------------

void PVFileStorage::updateMemdb(const ov::fs::OVPath& folder, std::chrono::microseconds time,
                                const std::string& /*text*/) {
  std::string key = folder.toString(ov::fs::OVPath::Unix);
  std::lock_guard<std::mutex> lock(_memdbMutex);
  const uint64_t sequence = ++_memdbSequence;
  auto found = _memdbPositions.find(key);
  if (found != _memdbPositions.end()) {
    _memdb[found->second].time = time.count();
    _memdb[found->second].sequence = sequence;
    return;
  }
  _memdbPositions.emplace(key, _memdb.size());
  _memdb.push_back(MemdbEntry{key, time.count(), sequence});
}

void PVFileStorage::updateMemdb(const ov::fs::OVPath& folder, const std::string& text) {
  updateMemdb(folder, std::chrono::microseconds(nowMicroseconds()), text);
}

void PVFileStorage::clearMemdb() {
  std::lock_guard<std::mutex> lock(_memdbMutex);
  _memdb.clear();
  _memdbPositions.clear();
}

std::vector<PVFileStorage::MemdbEntry> PVFileStorage::getMemdb(int64_t after) const {
  uint64_t latest = 0;
  return getMemdb(after, std::numeric_limits<uint64_t>::max(), latest);
}

std::vector<PVFileStorage::MemdbEntry> PVFileStorage::getMemdb(int64_t after, uint64_t markedAfter,
                                                               uint64_t& latest) const {
  std::vector<MemdbEntry> marks;
  std::lock_guard<std::mutex> lock(_memdbMutex);
  for (const MemdbEntry& entry : _memdb) {
    if (entry.time > after || entry.sequence > markedAfter) marks.push_back(entry);
  }
  latest = _memdbSequence;
  return marks;
}

// --- Hashes of unchanged files ---------------------------------------------------

bool PVFileStorage::rememberedHash(const ov::fs::OVFile::ContentStamp& stamp, PVHash& out) {
  const std::vector<std::string> found = queryTexts(
      "SELECT hash FROM files_hash_cache WHERE identity = ? AND device = ? AND size = ? AND "
      "modifiedNs = ? AND changedNs = ?",
      {stamp.identity, static_cast<int64_t>(stamp.device), static_cast<int64_t>(stamp.size),
       stamp.modifiedNs, stamp.changedNs});
  if (found.empty()) return false;
  out = PVHash(found.front(), 0);
  return true;
}

namespace {

// Reads the rows of a files_hash_cache query (identity, device, size, modifiedNs,
// changedNs, hash) into `out`.
class RememberedHashExtraction : public ov::db::OVDBAbstractExtraction {
 public:
  explicit RememberedHashExtraction(std::vector<PVFileStorage::RememberedHash>& out) : _out(out) {}

  uint64_t columnsUsed() const override { return 6; }
  uint64_t rowsExtracted() override { return _out.size(); }
  uint64_t rowCapacity() override { return 2147483647; }
  uint64_t extractRow(uint64_t pos) override {
    if (!_extractor) throw ov::OVNullPointerException(0);
    PVFileStorage::RememberedHash row;
    int64_t device = 0;
    int64_t size = 0;
    _extractor->readString(pos, row.stamp.identity);
    _extractor->readInt64(pos + 1, device);
    _extractor->readInt64(pos + 2, size);
    _extractor->readInt64(pos + 3, row.stamp.modifiedNs);
    _extractor->readInt64(pos + 4, row.stamp.changedNs);
    _extractor->readString(pos + 5, row.hash.value);
    row.stamp.device = static_cast<uint64_t>(device);
    row.stamp.size = static_cast<uint64_t>(size);
    _out.push_back(std::move(row));
    return 1;
  }

 private:
  std::vector<PVFileStorage::RememberedHash>& _out;
};

// `texts` sorted, each once.
std::vector<std::string> distinctTexts(std::vector<std::string> texts) {
  std::sort(texts.begin(), texts.end());
  texts.erase(std::unique(texts.begin(), texts.end()), texts.end());
  return texts;
}

// `texts` as a JSON array of strings, for json_each.
std::string jsonArray(const std::vector<std::string>& texts) {
  std::string out = "[";
  for (const std::string& text : texts) {
    if (out.size() > 1) out.push_back(',');
    out.push_back('"');
    for (char c : text) {
      const unsigned char byte = static_cast<unsigned char>(c);
      if (c == '"' || c == '\\') {
        out.push_back('\\');
        out.push_back(c);
      } else if (byte < 0x20) {
        static const char kHex[] = "0123456789abcdef";
        out += "\\u00";
        out.push_back(kHex[byte >> 4]);
        out.push_back(kHex[byte & 0x0F]);
      } else {
        out.push_back(c);
      }
    }
    out.push_back('"');
  }
  out.push_back(']');
  return out;
}

}  // namespace

std::vector<PVFileStorage::RememberedHash> PVFileStorage::rememberedHashes(
    const std::vector<std::string>& identities) {
  std::vector<RememberedHash> found;
  if (identities.empty()) return found;
  // The identities drive the loop, each looked up by the key's index (an IN list would
  // first copy them into a temporary index of its own), each once: the join gives a
  // row per identity listed.
  queryOverTexts(
      "SELECT h.identity, h.device, h.size, h.modifiedNs, h.changedNs, h.hash FROM json_each(?) "
      "AS k JOIN files_hash_cache AS h ON h.identity = k.value",
      identities,
      ov::OVSharedPtr<ov::db::OVDBAbstractExtraction>(new RememberedHashExtraction(found)));
  return found;
}

std::map<std::string, std::string> PVFileStorage::getFolderDisplayDirs(
    const std::vector<std::string>& paths) {
  std::map<std::string, std::string> dirs;
  if (paths.empty()) return dirs;
  // The paths drive the loop, each looked up by the path index (case-blind, then the
  // exact text). Of several folder rows at one path the first in the order of the
  // whole folder list stays: the greatest dir, and of those the last row added (the
  // list walks the dir index backwards).
  queryOverTexts(
      "SELECT t.path, t.dirOrig FROM json_each(?) AS k JOIN files_view_rows AS t ON t.path = "
      "k.value COLLATE NOCASE AND t.path = k.value JOIN files_journal AS j ON j.rowid = t.jid "
      "WHERE j.isDirectory = '1' ORDER BY t.dir DESC, t.id DESC",
      paths, ov::OVSharedPtr<ov::db::OVDBAbstractExtraction>(new PVFirstRowMapExtraction(dirs)));
  return dirs;
}

void PVFileStorage::queryOverTexts(
    const std::string& sql, const std::vector<std::string>& texts,
    const ov::OVSharedPtr<ov::db::OVDBAbstractExtraction>& extraction) {
  const std::string list = jsonArray(distinctTexts(texts));
  std::lock_guard<std::recursive_mutex> lock(_sqlMutex);
  beforeStatement(sql);
  PVSqlRunner::run(_session, sql, {list}, extraction);
}

void PVFileStorage::rememberHash(const ov::fs::OVFile::ContentStamp& stamp, const PVHash& hash) {
  // The rows this statement changes itself are kept apart from the journal's (see
  // listingMark); a trigger's on this table would still count as the journal's.
  std::lock_guard<std::recursive_mutex> lock(_sqlMutex);
  exec(
      "INSERT OR REPLACE INTO files_hash_cache (identity, device, size, modifiedNs, changedNs, "
      "hash) VALUES (?, ?, ?, ?, ?, ?)",
      {stamp.identity, static_cast<int64_t>(stamp.device), static_cast<int64_t>(stamp.size),
       stamp.modifiedNs, stamp.changedNs, hash.value});
  _hashCacheChanges += sqliteConnection(_session).lastChanges();
}

// --- Delta and search ------------------------------------------------------------

void PVFileStorage::delta(const std::string& time, std::vector<PVFile>& out) {
  // A row reads as updated later than `time` when its own time is, or when the
  // opening is: then every row is. Asked by the row's own time, the index serves.
  std::lock_guard<std::recursive_mutex> lock(_sqlMutex);
  if (!_openedStamp.empty() && _openedStamp > time) {
    out = queryRecords(
        selectFrom(Schema::RECORD_COLUMNS, "FROM files_view_indexed ORDER BY +dir ASC"), {});
    return;
  }
  out =
      queryRecords(selectFrom(Schema::RECORD_COLUMNS,
                              "FROM files_view_indexed WHERE storedUpdated > ? ORDER BY +dir ASC"),
                   {time});
}

// The newest first by the row's own updated: the time read is never earlier for a
// later own time, so this order is also one by the time read (whose ties, the rows
// from before the opening, come in no particular order either way).
void PVFileStorage::getLastUpdated(int32_t count, std::vector<PVFile>& out) {
  out = queryRecords(
      selectFrom(
          Schema::DISPLAY_COLUMNS,
          "FROM files_view_indexed WHERE isDirectory = 0 ORDER BY storedUpdated DESC LIMIT ?"),
      {int64_t{count}});
}

void PVFileStorage::getListBySearch(const std::string& search, int32_t limit, int32_t offset,
                                    std::vector<PVFile>& out) {
  // LIKE still ignores ASCII case; the user's "%" and "_" are plain characters.
  out = queryRecords(
      selectFrom(Schema::DISPLAY_COLUMNS,
                 std::string("FROM files_view_indexed WHERE isDirectory = 0 AND lower(displayName) "
                             "LIKE '%' || ? || '%' ESCAPE '") +
                     PVSqlRunner::LIKE_ESCAPE + "' ORDER BY storedUpdated DESC LIMIT ? OFFSET ?"),
      {PVSqlRunner::escapeLike(search), int64_t{limit}, int64_t{offset}});
}

}  // namespace pv
