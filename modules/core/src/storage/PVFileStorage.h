#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "modules/core/src/common/PVFile.h"
#include "modules/core/src/common/PVIDirectoryList.h"
#include "modules/core/src/common/PVRecordPath.h"
#include "modules/core/src/storage/OVTableMetadata.h"
#include "modules/core/src/storage/PVSqlRunner.h"
#include "runtime/base/OVAutoPtr.h"
#include "runtime/base/OVExport.h"
#include "runtime/base/OVRef.h"
#include "runtime/database/OVDBSession.h"
#include "runtime/fs/OVFile.h"
#include "runtime/fs/OVPath.h"

namespace pv {

// The caller's choice of extra clauses for PVFileStorage::getDirectoryList (with
// out vector); each value is bound, never written into the SQL text.
struct PVDirectoryFilter {
  // Which kinds of item to keep.
  enum class Kind { Any, Files, Directories };
  Kind kind = Kind::Any;
  // Order of the rows by the view's path; false leaves SQLite's order.
  bool orderByPath = false;
  // At most this many rows; a negative value means no limit.
  int32_t limit = -1;
};

// The sync core's state database: the last known state of every synchronised file
// and folder, one row of "files_journal" per item, read through the recursive view
// "files_view_journal" that adds the identifier and display paths.
//
// Threads: the engine, both queue dispatchers, the Cloud Files callbacks and the
// user interface share one store. Every statement runs whole under the store's
// statement lock, so statements on the one connection never interleave; no lock is
// held between statements, so a transaction the engine opens with startTransaction
// never blocks the other threads (their statements simply join it). The change
// marks have a mutex of their own.
//
// Every value that comes from outside (names, paths, identities, search text) is
// bound as a statement parameter, never written into the SQL text.
//
// Paths: the core hands its look-ups and marks a PVRecordPath, checked where it was
// made; the OVPath forms serve the program and the tools. Both read and write the same
// stored text for the same location.
//
// Failures: SQLite errors and a closed connection throw ov::OVException.
class OV_API PVFileStorage : public ov::OVRef {
 public:
  // One folder marked as changed: its path in the "/" text form, the time of its
  // latest mark in microseconds since 1970-01-01 UTC, and the number of that marking
  // (each marking of any folder takes the next number, from 1).
  struct MemdbEntry {
    std::string path;
    int64_t time = 0;
    uint64_t sequence = 0;
  };

  using ListFilter = PVDirectoryFilter;
  using ListKind = PVDirectoryFilter::Kind;

  using Mutator = PVFile::Mutator;

  // Opens (creating when missing) the database file, brings "files_journal" forward
  // to the current layout, fills in missing item identifiers, applies pending
  // display-name renames and drops pending path renames, and rebuilds the view. Gives the database
  // its "uuid" on first opening and never replaces an existing one. Throws ov::OVException when the
  // file cannot be opened, its metadata cannot be read, or a statement other than a migration
  // fails.
  explicit PVFileStorage(const ov::fs::OVPath& databaseFile);
  ~PVFileStorage() override;

  PVFileStorage(const PVFileStorage&) = delete;
  PVFileStorage& operator=(const PVFileStorage&) = delete;

  // The name/value table of the file; "uuid" is the database's identity. Used by
  // one thread at a time.
  OVTableMetadata& metadata();

  // "BEGIN IMMEDIATE" / "commit transaction" on the store's connection. Statements
  // of other threads run between them become part of the transaction. The begin takes
  // the file's write lock, waiting (busy timeout) while another connection holds it;
  // until the commit, other connections' writes wait for this transaction.
  void startTransaction();
  void endTransaction();

  // --- Writes ---------------------------------------------------------------------

  // Inserts the record. A row with the same path already stored makes it throw.
  void add(const PVFile& record);
  // Deletes the record's own row: the row at the record's path, or, when the
  // record names no stored path, the row with its (itemId, parentId) below its dir.
  void remove(const PVFile& record);
  // Deletes the directory's row and every row whose path begins with the
  // directory's path (byte-exact prefix).
  void removeDirectory(const PVFile& record);
  // Marks the row at the record's path deleted on the local (4 in localState) or
  // the server side (4 in remoteState) and stamps updated.
  void setDeletedFile(const PVFile& record, bool local);
  // The same for the directory row whose display path is the record's pathOrig.
  void setDeletedDirectory(const PVFile& record, bool local);
  // Stamps `updated` of the rows below the folder at `folder` (not the folder's own)
  // whose two states are not 1 and 2: what waited for the folder's move is read by the
  // next pass at its new place.
  void touchUnsettledBelow(const PVRecordPath& folder);
  // Gives the rows below the folder at the record's path (not the folder's own) that
  // are deleted on the server side (4 in remoteState) the server state 2 again: the
  // folder was moved there, not deleted, and a listing of its old place found them gone.
  void takeBackServerDeletionsBelow(const PVFile& folder);
  // Sets localState of the row listed at `path` in the view and drops its pending
  // path rename.
  void setFixNameFolder(const std::string& path, PVFile::State state);
  // Reads the stored row of `record` (tryGetRecord), applies `mutator` to it and
  // writes it back; a stored local state 5 stays 5. Without a stored row the
  // mutated copy of `record` is inserted when its itemId is not empty. Returns the
  // record as written (or as it would have been). `touch` also stamps updated.
  // An empty mutator throws std::bad_function_call before anything is written.
  PVFile update(const PVFile& record, Mutator mutator, bool touch);
  // update, then updateUID(uid, written) on the record it returns, with what they
  // store: when a row was read, the local identity is written by the same statement
  // as the row's other columns (every row at its path, as updateUID writes them).
  PVFile updateWithUID(const PVFile& record, Mutator mutator, bool touch, const std::string& uid);
  // update() of the rows at a file's `path` with a mutator that sets the two states and
  // the server time `modified` ("YYYY-MM-DD hh:mm:ss") and, with `placeholder`, the
  // placeholder mark, and updateUID(uid), in one statement that does not read the row
  // first; a stored local state 5 stays 5. False when no row is at `path` (or `modified`
  // is empty): nothing is written then, and update() is the way, which also finds a row
  // by its shown path or identifier.
  bool updateFileStates(const std::string& path, PVFile::State localState,
                        PVFile::State remoteState, const std::string& modified,
                        const std::string& uid, bool placeholder = false);
  // update of a row still stored only: without a stored row nothing is written and
  // nothing is returned (a row removed since its record was read is not made again).
  std::optional<PVFile> updateStored(const PVFile& record, Mutator mutator, bool touch);
  // Moves the stored subtree of oldPath to newPath: rewrites the leading oldPath of
  // every row at or below it (path, reversed path, collection id) and gives every
  // moved row its new dir.
  void updateChildrenPaths(const ov::fs::OVPath& oldPath, const ov::fs::OVPath& newPath);
  void updateChildrenPaths(const PVRecordPath& oldPath, const PVRecordPath& newPath);
  // Reads the directory's stored row, applies `mutator` to it and writes its local
  // and remote state (and the current time as modified) to the directory's row and
  // to every row below it; the directory's own row also gets the mutated display
  // name. Nothing happens when the directory has no row.
  void updateDirectory(const PVFile& record, Mutator mutator, bool touch);
  // Moves the rows named `displayName` from one parent identifier to another and
  // gives them local state 6.
  void updateParent(const std::string& displayName, const std::string& oldParentId,
                    const std::string& newParentId);
  // Stores the local file identity of the row at the record's path.
  void updateUID(const std::string& uid, const PVFile& record);
  // Stamps `updated` of the rows at these paths with the current time, and changes
  // nothing else: a row replaced since its record was read keeps what it holds now, and
  // a path without a row stays without one. A few hundred paths to a statement.
  void touchRows(const std::vector<std::string>& paths);
  // Marks the row at the record's path as a Cloud Files placeholder.
  void setPlaceholder(const PVFile& record);
  // Empties the journal and gives the database a new "uuid".
  void deleteAll();
  // Resets both states of every row whose folder row is gone.
  void cleanup();
  // Ends the pending rename to `path`: local state 1, remote state 2.
  void cleanRename(const std::string& path);

  // --- Queries --------------------------------------------------------------------

  // Finds the stored row of `record` by its path taken as identifier path, display
  // path or pending rename target, or by its dir and itemId. True when a row was
  // read into `out`; `out` is left as it was otherwise.
  bool tryGetRecord(const PVFile& record, PVFile& out);
  // Whether the journal holds no row at all.
  bool holdsNoRow();
  // The row with that local identity (the smallest dir when several); an empty
  // record when none.
  PVFile getByUID(const std::string& uid);
  std::vector<PVFile> getUIDListView();
  // The same rows, handed to `each` as they are read (see delta).
  void getUIDListView(const std::function<void(PVFile&&)>& each);
  std::vector<PVFile> getFullListView(bool directories);
  std::vector<PVFile> getPlaceholderListView(bool directories);
  // The same rows, handed to `each` as they are read (see delta).
  void getPlaceholderListView(bool directories, const std::function<void(PVFile&&)>& each);
  // The directory row whose display path equals `path` without regard to ASCII case.
  PVFile getFolderView(const ov::fs::OVPath& path);
  PVFile getFolderView(const PVRecordPath& path);
  // The one row with the record's non-empty localUid or at its collection path and
  // owner; the record of an empty path when none or several match.
  PVFile getFolderView(const PVFile& record);
  // The one folder row whose server tag has the value `tagValue` (the server keeps a
  // tag's value for an item's life, wherever the item goes, and moves on its counter
  // only); an empty record when none or several hold it, or for an empty value.
  PVFile getFolderByTag(const std::string& tagValue);
  std::vector<PVFile> getFolderListView();
  // The display folder (dirOrig) of the folder row at each of `paths` (identifier
  // paths, exact text), as the first row of that path in getFolderListView gives it;
  // a path without a folder row is left out.
  std::map<std::string, std::string> getFolderDisplayDirs(const std::vector<std::string>& paths);
  std::vector<PVFile> getItemListView(const ov::fs::OVPath& path, bool directories);
  // The rows whose display path begins with `path` (byte-exact prefix).
  std::vector<PVFile> getItemListViews(const ov::fs::OVPath& path);
  PVFile getFileView(const std::string& parentId, const std::string& itemId);
  PVFile getFileView(const ov::fs::OVPath& path);
  PVFile getFileView(const PVRecordPath& path);
  // The rows in both states (local first); returns their number.
  int32_t filterByState(PVFile::State localState, PVFile::State remoteState,
                        std::vector<PVFile>& out);
  // The rows directly in `path` in both states, with the caller's extra clauses.
  int32_t getDirectoryList(const ov::fs::OVPath& path, PVFile::State localState,
                           PVFile::State remoteState, std::vector<PVFile>& out,
                           const ListFilter& filter = ListFilter());
  void clearPlaceholders();
  // A new listing of the stored items directly in the folder shown at the display path
  // `directory`, keyed by display path (PVFileStorageList); `recursive` lists the same
  // rows.
  ov::OVAutoPtr<PVIDirectoryList> getDirectoryList(const ov::fs::OVPath& directory, bool recursive);
  // The same for the folder stored at the identifier path `directory`: its own items
  // only, also where another folder is shown at that path (one the server renamed away
  // and another one took the name of).
  ov::OVAutoPtr<PVIDirectoryList> getStoredFolderList(const ov::fs::OVPath& directory);
  // The path look-ups. Each answers a record path checked against the row it comes
  // from: the sync folder (root) when no row matches, and nothing when the row's stored
  // text is no plain relative path of one safe name per level of the row's folder chain
  // (a name "..", an empty name, or one holding a "\" that would read as another
  // item's place); such a refusal is logged.
  //
  // The identifier path of the row at `path` (identifier, display or rename path).
  std::optional<PVRecordPath> getItemPath(const PVRecordPath& path);
  // The display path of the row at `path` (identifier or display path).
  std::optional<PVRecordPath> getDisplayPath2(const PVRecordPath& path);
  // getDisplayPath2, answered from one read of the display paths below the folder of
  // `path` where that read gives the same answer. The read is kept until the store runs
  // a statement that may change a display path, or another connection commits; a path
  // the read cannot answer alone (several rows at it) is looked up as getDisplayPath2
  // does. For a caller asking for many items of one folder in a row.
  std::optional<PVRecordPath> getDisplayPathInFolder(const PVRecordPath& path);
  // The identifier path of the row at `path` (identifier or display path).
  std::optional<PVRecordPath> getDisplayPath3(const PVRecordPath& path);
  // The display path of the folder part of `path`, folder by folder: the shown name of
  // each of its folders that has a row (a folder without one is left out); `path`
  // itself when it has no folder part. Nothing when a shown name is not a safe name.
  std::optional<PVRecordPath> getDisplayPath(const PVRecordPath& path);
  // The identifier path of a display path, keeping the names without a row. Nothing
  // when an identifier is not a safe name.
  std::optional<PVRecordPath> getDisplayPathByName(const PVRecordPath& path);
  // The display path item `itemId` gets when moved under `newParentId`; empty when
  // there is not exactly one.
  std::string getDisplayPathAfterMove(const std::string& itemId, const std::string& newParentId);
  // How often the reads these look-ups keep were made so far: a folder's display paths
  // (getDisplayPathInFolder) and the depth of the deepest stored path
  // (getDisplayPathAfterMove). For tests: a read is made again only after a change that
  // may have made it wrong.
  struct KeptReads {
    uint64_t folders = 0;
    uint64_t depths = 0;
  };
  KeptReads keptReads();

  // --- Change marks and delta -----------------------------------------------------

  // Marks `folder` as changed at `time`; one mark per folder text, refreshed in
  // place. `text` is not used. Thread-safe.
  void updateMemdb(const ov::fs::OVPath& folder, std::chrono::microseconds time,
                   const std::string& text);
  // The same at the current system time.
  void updateMemdb(const ov::fs::OVPath& folder, const std::string& text);
  // The same for a record path: the mark's text is its toMark() form, the text the
  // OVPath form gives for the same folder.
  void updateMemdb(const PVRecordPath& folder, std::chrono::microseconds time,
                   const std::string& text);
  void updateMemdb(const PVRecordPath& folder, const std::string& text);
  // Removes every mark. Thread-safe.
  void clearMemdb();
  // Called after each mark, on the marking thread, outside the store's locks. Set once,
  // before the store is shared.
  void setMarkListener(std::function<void()> listener) { _markListener = std::move(listener); }
  // Copies of the marks whose time is later than `after`, in order of first
  // marking. Thread-safe; the marks stay.
  std::vector<MemdbEntry> getMemdb(int64_t after) const;
  // The same, and also the marks whose marking number is above `markedAfter` whatever
  // their time; `latest` receives the number of the latest marking at the moment of the
  // copy. Thread-safe; the marks stay.
  std::vector<MemdbEntry> getMemdb(int64_t after, uint64_t markedAfter, uint64_t& latest) const;

  // The rows whose updated is later than `time` ("%Y-%m-%d %H:%M:%S", UTC), in no
  // particular order.
  void delta(const std::string& time, std::vector<PVFile>& out);
  // The same rows, each read into a record of its own and handed to
  // `each` as it is read, so that no listing of them all is held: a first sync's delta
  // is every row. `each` runs under the store's lock and must not use this store.
  void delta(const std::string& time, const std::function<void(PVFile&&)>& each);
  // --- Hashes of unchanged files ------------------------------------------------
  // Kept in "files_hash_cache", a table of its own keyed by the file's identity: the
  // journal's rows and columns are untouched by it.

  // The content hash remembered for exactly this stamp; false when none is.
  bool rememberedHash(const ov::fs::OVFile::ContentStamp& stamp, PVHash& out);
  // Remembers `hash` as the content of a file with this stamp, replacing what was
  // remembered for its identity. The caller vouches that the content cannot have
  // changed under an equal stamp (see PVDiffFileLocalToDatabase::localHash).
  void rememberHash(const ov::fs::OVFile::ContentStamp& stamp, const PVHash& hash);
  // One remembered hash with the stamp it was remembered for.
  struct RememberedHash {
    ov::fs::OVFile::ContentStamp stamp;
    PVHash hash;
  };
  // Every hash remembered for a file of one of `identities`, whatever its stamp, in
  // one statement: rememberedHash of a stamp finds exactly the entry of this answer
  // whose stamp equals it. For a caller that looks up the files of a whole folder.
  std::vector<RememberedHash> rememberedHashes(const std::vector<std::string>& identities);
  // What rememberedHashes found for a set of identities, with the identities asked
  // (sorted, each once): an identity asked with no entry had nothing remembered.
  struct RememberedHashes {
    std::vector<std::string> identities;
    std::vector<RememberedHash> found;
  };
  // rememberedHashes on another connection to the store's file (see openReadOnly): what
  // was committed when the statement began.
  static RememberedHashes rememberedHashes(ov::db::OVDBSession& session,
                                           std::vector<std::string> identities);

  // --- Listings read beside the store's connection ---------------------------------
  // A moment of the journal as the store's connection shows it, for telling later
  // whether getDirectoryList would still read what another connection read after that
  // moment (see listingUnchangedSince).
  struct ListingMark {
    // Rows this store's connection changed up to the moment, the hash cache's aside.
    int64_t changes = 0;
    // The file's "PRAGMA data_version" on the store's connection: moves when another
    // connection commits.
    int64_t dataVersion = 0;
    // Whether every change of the store's connection (the hash cache's aside) was
    // committed at the moment, none of its inserts waiting for their chains.
    bool committed = false;
  };
  // The mark of now. Thread-safe; runs no statement of the store (joins nothing).
  ListingMark listingMark();
  // True when `mark` was committed and, since it was taken, the store's connection
  // changed nothing but the hash cache, no other connection committed, and no insert
  // waits for its chains: the store's connection then shows exactly what was committed
  // at the mark, and a listing that a connection of openReadOnly read after the mark
  // is the one getDirectoryList gives now. False otherwise (then nothing is known).
  // Thread-safe; runs no statement of the store (joins nothing).
  bool listingUnchangedSince(const ListingMark& mark);
  // A new read-only connection to the store's file (WAL: it reads beside the store's
  // writes, what was committed when each statement began), for one thread's reads
  // (PVFileStorageList). Throws ov::OVException when the file cannot be opened or is
  // not in WAL mode.
  ov::db::OVDBSession openReadOnly() const;

  // The `count` most recently updated files, display path in `path`.
  void getLastUpdated(int32_t count, std::vector<PVFile>& out);
  // One page of the files whose display name contains `search` (ASCII case
  // ignored, "%" and "_" taken literally), newest first.
  void getListBySearch(const std::string& search, int32_t limit, int32_t offset,
                       std::vector<PVFile>& out);

 private:
  // How long a statement waits for another connection's lock on the file.
  static constexpr int BUSY_TIMEOUT_MS = 30000;

  void open(const ov::fs::OVPath& databaseFile);
  // update; with `uid`, also what updateUID(*uid, written) writes. With `onlyStored`,
  // nothing is inserted: it tells whether a stored row was read and written.
  PVFile updateRow(const PVFile& record, const Mutator& mutator, bool touch, const std::string* uid,
                   bool* onlyStored);
  void configure();
  void runMigrations();
  // Makes updated and created of every row read as the time of the opening.
  void stampRows();
  bool indexedRowsCurrent();
  void dropIndexedRows();
  void buildIndexedRows();
  std::string newIdentity() const;

  // Inserts the row and leaves its chains to joinPendingRows. Statement lock held.
  void insertRow(const PVFile& record);
  // Joins the chains of the rows inserted since the last call (see add). Every
  // statement runs it first; called with the statement lock held.
  void joinPendingRows();
  // Runs before every statement of the store, with the statement lock held: joins
  // the pending rows, and switches the connection's triggers on again before a
  // statement that may change the journal (see insertRow). `reads`: the statement
  // returns rows and changes none (a query of queryTexts).
  void beforeStatement(const std::string& sql, bool reads = false);

  // The look-ups of the same names, on a path's stored text (the OVPath's Windows form,
  // a record path's text).
  PVFile folderViewOf(const std::string& text);
  PVFile fileViewOf(const std::string& text);
  // The identifier (`display` false) or display path of the last row the
  // condition `where` finds with `values`, checked as the path look-ups check it.
  std::optional<PVRecordPath> pathOfRow(const std::string& where, const PVSqlValues& values,
                                        bool display);
  // Marks the folder whose mark text is `key`.
  void markFolder(const std::string& key, std::chrono::microseconds time);

  uint64_t exec(const std::string& sql, const PVSqlValues& values = PVSqlValues());
  // Runs `sql`, whose one parameter is a JSON array for json_each, over `texts` sorted
  // and each once, its rows read by `extraction`.
  void queryOverTexts(const std::string& sql, const std::vector<std::string>& texts,
                      const ov::OVSharedPtr<ov::db::OVDBAbstractExtraction>& extraction);
  std::vector<PVFile> queryRecords(const std::string& sql, const PVSqlValues& values);
  // The rows of `sql`, each read into a record of its own and handed to `each` as it is
  // read, under the store's lock: `each` must not use the store.
  void queryEachRecord(const std::string& sql, const PVSqlValues& values,
                       const std::function<void(PVFile&&)>& each);
  // Single-record read: every row overwrites `out`; returns the number of rows.
  uint64_t queryRecord(const std::string& sql, const PVSqlValues& values, PVFile& out);
  // The one row `sql` gives, or the empty-path record when it gives none or more
  // than one. A query needs to give no more than two rows ("LIMIT 2") to tell.
  PVFile queryExactlyOne(const std::string& sql, const PVSqlValues& values);
  std::vector<std::string> queryTexts(const std::string& sql, const PVSqlValues& values);
  // The rows the connection changed since it opened, less those of the hash cache's
  // own statements (see listingMark). Statement lock held.
  int64_t journalChanges();

  // The file opened; constant after the opening.
  ov::fs::OVPath _databaseFile;
  OVTableMetadata _metadata;
  // The time of this opening as kept under "opened" in the metadata (see
  // stampRows); only an opening writes it. Guarded by `_sqlMutex`.
  std::string _openedStamp;
  std::vector<MemdbEntry> _memdb;
  // The position in `_memdb` of each marked path.
  std::unordered_map<std::string, std::size_t> _memdbPositions;
  // The number of the latest marking; never goes back, a clear included.
  uint64_t _memdbSequence = 0;
  mutable std::mutex _memdbMutex;
  std::function<void()> _markListener;
  ov::db::OVDBSession _session;
  // Serialises the statements on `_session`: held for one statement at a time, and
  // across the read and the write of one update.
  std::recursive_mutex _sqlMutex;
  // Guarded by `_sqlMutex`: whether this store inserted rows whose chains are not
  // joined yet, and whether they are being joined now.
  bool _rowsInserted = false;
  bool _joiningPendingRows = false;
  // Guarded by `_sqlMutex`: the rowids of this store's own inserts not joined yet
  // (the file's trigger notes those of other connections), and whether the
  // connection's triggers are switched off for this store's inserts.
  std::vector<int64_t> _insertedRows;
  bool _triggersOff = false;
  // Guarded by `_sqlMutex`: the rows the hash cache's statements changed themselves, and
  // journalChanges at the begin of the transaction startTransaction opened last.
  int64_t _hashCacheChanges = 0;
  int64_t _changesAtBegin = 0;
  // Guarded by `_sqlMutex`: counts the statements of this store that may have changed
  // a display path (every one that writes the journal or its indexed rows, but the
  // guarded update that wrote no indexed row), and the folder read of
  // getDisplayPathInFolder:
  // the folder, the count and the file's data version it was read at, and the display
  // path of each path at which exactly one row stands (`_folderShared` those with more).
  uint64_t _pathWrites = 0;
  std::string _folderRead;
  uint64_t _folderReadAt = 0;
  int64_t _folderDataVersion = -1;
  std::unordered_map<std::string, std::optional<PVRecordPath>> _folderDisplay;
  std::set<std::string> _folderShared;
  // Guarded by `_sqlMutex`: the depth of the deepest stored path (getDisplayPathAfterMove),
  // and the count and data version it was read at.
  KeptReads _keptReads;
  bool _deepestKnown = false;
  int64_t _deepest = 0;
  uint64_t _deepestAt = 0;
  int64_t _deepestDataVersion = -1;
  // The transaction opened with startTransaction and the thread that opened it;
  // another thread's startTransaction waits on `_transactionEnded` until it ends.
  // Whoever holds both takes `_sqlMutex` first; the wait holds the mutex alone.
  std::mutex _transactionMutex;
  std::condition_variable _transactionEnded;
  bool _transactionOpen = false;
  std::thread::id _transactionOwner;
};

}  // namespace pv
