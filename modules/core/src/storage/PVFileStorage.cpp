#include "modules/core/src/storage/PVFileStorage.h"

#include <algorithm>
#include <set>
#include <utility>

#include "modules/core/src/common/PVHashBytesToString.h"
#include "modules/core/src/storage/PVFileExtraction.h"
#include "modules/core/src/storage/PVFileStorageSchema.h"
#include "modules/core/src/storage/PVFileStorageSql.h"
#include "modules/core/src/storage/PVFirstRowMapExtraction.h"
#include "modules/core/src/storage/PVLookupKeyRepair.h"
#include "runtime/base/OVException.h"
#include "runtime/base/OVLog.h"
#include "runtime/base/OVLogIgnored.h"
#include "runtime/crypto/OVDigest.h"
#include "runtime/crypto/OVHash.h"
#include "runtime/database/sqlite/OVDBSQLiteConnector.h"
#include "runtime/database/sqlite/OVDBSessionProviderSQLite.h"

namespace pv {

namespace {

using Schema = PVFileStorageSchema;

const char* const ALTER_PREFIX = "ALTER TABLE files_journal ADD COLUMN ";
// The migrations that stamp updated and created of every row.
const std::size_t STAMP_UPDATED = 5;
const std::size_t STAMP_CREATED = 7;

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

// Whether `sql` leaves every display path as it is: a read, a transaction statement,
// or a statement that names neither the journal nor its indexed rows, the only tables
// display paths are made of (a statement that changes the journal names it, and its
// triggers change only the indexed rows): the hash cache's writes, say. Any other may
// change a display path.
bool leavesDisplayPathsAlone(const std::string& sql) {
  for (const char* prefix : {"SELECT", "BEGIN", "COMMIT", "commit", "SAVEPOINT", "RELEASE"}) {
    if (sql.compare(0, std::char_traits<char>::length(prefix), prefix) == 0) return true;
  }
  return sql.find("files_journal") == std::string::npos &&
         sql.find(PVFileStorageSchema::INDEXED_ROWS) == std::string::npos;
}

using namespace fileStorageSql;

}  // namespace

namespace fileStorageSql {

std::vector<std::string> distinctTexts(std::vector<std::string> texts) {
  std::sort(texts.begin(), texts.end());
  texts.erase(std::unique(texts.begin(), texts.end()), texts.end());
  return texts;
}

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

}  // namespace fileStorageSql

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
        OV_LOG_IGNORED(ov::OV_LOG_INFO, "bringing the state database up to date");
        OV_LOG(ov::OV_LOG_ERROR, "Migration {0} failed: {1}\n", index, error.message());
      } catch (...) {
        OV_LOG_IGNORED(ov::OV_LOG_INFO, "bringing the state database up to date");
      }
    }
  }
  try {
    stampRows();
  } catch (const ov::OVException& error) {
    OV_LOG_IGNORED(ov::OV_LOG_INFO, "stamping the state database's rows");
    OV_LOG(ov::OV_LOG_ERROR, "Stamping the rows failed: {0}\n", error.message());
  }
  if (_openedStamp.empty()) {
    // The views still read the stamp of an earlier opening, if one is kept.
    try {
      const std::vector<std::string> opened =
          queryTexts("SELECT value FROM ovmeta WHERE name = ?", {std::string(Schema::OPENED_KEY)});
      if (!opened.empty()) _openedStamp = opened.front();
    } catch (...) {
      OV_LOG_IGNORED(ov::OV_LOG_INFO, "reading the state database's opening stamp");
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
  const auto close = [this] {
    {
      std::lock_guard<std::mutex> lock(_transactionMutex);
      _transactionOpen = false;
      _transactionOwner = std::thread::id();
    }
    _transactionEnded.notify_all();
  };
  try {
    exec("commit transaction");
  } catch (...) {
    // A commit that failed (a full disk) can leave the transaction open: it is rolled
    // back, so that nothing it wrote is taken for stored and the other threads'
    // transactions do not wait for it for ever. SQLite may have rolled it back already;
    // the second rollback's error then says so and is of no harm.
    try {
      exec("rollback transaction");
    } catch (...) {
      OV_LOG(ov::OV_LOG_INFO, "Rollback after a failed commit: nothing left to roll back\n");
    }
    close();
    throw;
  }
  close();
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
  // A reader goes through each folder's rows once: beyond the inner pages of the
  // indexes, which SQLite's default cache (2 MiB) holds, a larger cache keeps pages it
  // will not read again (and a commit of the store's connection empties it). The
  // store's 16 MiB filled up beside a large folder's listing and raised the peak by
  // as much.
  PVSqlRunner::run(session, "PRAGMA cache_size=-2048", {});
  return session;
}

// --- Statement helpers -----------------------------------------------------------

uint64_t PVFileStorage::exec(const std::string& sql, const PVSqlValues& values) {
  std::lock_guard<std::recursive_mutex> lock(_sqlMutex);
  beforeStatement(sql);
  return PVSqlRunner::run(_session, sql, values);
}

void PVFileStorage::beforeStatement(const std::string& sql, bool reads) {
  joinPendingRows();
  if (!reads && !leavesDisplayPathsAlone(sql)) ++_pathWrites;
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

void PVFileStorage::queryEachRecord(const std::string& sql, const PVSqlValues& values,
                                    const std::function<void(PVFile&&)>& each) {
  ov::OVSharedPtr<ov::db::OVDBAbstractExtraction> extraction(new PVEachRecordExtraction(each));
  std::lock_guard<std::recursive_mutex> lock(_sqlMutex);
  beforeStatement(sql);
  PVSqlRunner::run(_session, sql, values, extraction);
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
  beforeStatement(sql, true);
  PVSqlRunner::run(_session, sql, values, extraction);
  return texts;
}

void PVFileStorage::queryOverTexts(
    const std::string& sql, const std::vector<std::string>& texts,
    const ov::OVSharedPtr<ov::db::OVDBAbstractExtraction>& extraction) {
  const std::string list = jsonArray(distinctTexts(texts));
  std::lock_guard<std::recursive_mutex> lock(_sqlMutex);
  beforeStatement(sql);
  PVSqlRunner::run(_session, sql, {list}, extraction);
}

}  // namespace pv
