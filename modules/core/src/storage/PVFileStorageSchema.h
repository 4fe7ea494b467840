#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace pv {

// The SQL texts that shape the state database file "filecache.db": the journal
// table in its first released form, the column migrations that bring an older
// file forward, the identifier fill-in for rows written before the identifier
// columns existed, the clean-up of pending renames, and the recursive view that
// builds the identifier and display paths. None of them takes a value from
// outside; every statement that does lives beside its operation and binds its
// values as parameters.
struct PVFileStorageSchema {
  // "files_journal" as the first version of the program created it. Later columns
  // come from the migrations, so an old file and a new one end with the same layout.
  static const char* const CREATE_FILES_JOURNAL;

  // Migrations 1 to 14, run in order at every opening. Entry 0 is the empty text
  // and is never run. Entry 1 holds three statements.
  static const std::size_t MIGRATION_COUNT = 15;
  static const char* const MIGRATIONS[MIGRATION_COUNT];

  // The index the view's recursion looks children up by (their parent identifier);
  // without it every step of the recursion scans the whole table.
  static const char* const CREATE_PARENT_INDEX;

  // The index by change time (delta, the latest changes).
  static const char* const CREATE_UPDATED_INDEX;

  // The indexes of "files_journal" behind the store's writes and lookups: by path,
  // by item and parent identifiers, by local identity, by folder, by change time,
  // and by the folder part of path and pathRename the view joins children on.
  static const std::vector<std::string>& journalIndexes();

  // "files_view_rows" holds exactly the rows "files_view_journal" gives, one per
  // chain of joined journal rows, so that lookups need not evaluate the recursive
  // view over the whole table. Each row keeps the view's computed columns (path,
  // path2, pathOrig, dir, dirOrig, pathRename, collectionId), origItem (dirOrig
  // followed by itemId), jid (the rowid of its journal row) and lineage (the jids of
  // its chain from the top, "/1/7/42/"). The other columns are read from the journal
  // row through "files_view_indexed".
  static const char* const INDEXED_ROWS;
  static const char* const CREATE_INDEXED_ROWS;
  static const std::vector<std::string>& indexedRowIndexes();
  // Triggers on "files_journal" that keep "files_view_rows" in step with every
  // delete and change of a column the view is built from, inside the writing
  // statement (the chains through the changed row are dropped and the chains
  // through its new state are joined again, down to the leaves), and that note
  // every inserted row in "files_view_inserted" for insertedChains.
  static const std::vector<std::string>& indexedRowTriggers();
  static const std::vector<std::string>& indexedRowTriggerNames();
  // Triggers an earlier layout kept the rows with and this one drops: the one that
  // joined each inserted row at once, whose work insertedChains does in batches.
  static const std::vector<std::string>& retiredTriggerNames();
  // "files_view_inserted": the rowids of the journal rows inserted and not joined yet.
  static const char* const CREATE_INSERTED_ROWS;
  // Joins the chains through the rows noted in "files_view_inserted" and empties it
  // (two statements in one text): each as a top-level row and below every view row
  // it joins, then everything below them, level by level; a chain already there is
  // kept once. The same rows, for any split of the inserts into batches, as joining
  // each row alone right after its insert.
  static const std::string& insertedChains();
  // The same for the one journal row whose rowid is bound, without noting it in
  // "files_view_inserted": a write of a single row then touches neither that table
  // nor the ephemeral tables a list of rows takes.
  static const std::string& insertedRowChains();
  // Fills an empty "files_view_rows" from the whole journal.
  static const std::string& fillIndexedRows();
  // "files_view_indexed": the view's 26 columns (and origItem; storedUpdated, the
  // row's own updated, which orders and narrows like the read one and has an index;
  // and lineage, "/" around the rowid of each row of the chain from the top, one per
  // level), read from "files_view_rows" joined with its journal row. Two statements
  // in one text.
  static const char* const INDEXED_VIEW;
  static const char* const CREATE_INDEXED_VIEW;

  // Sets parentId and itemId of every row whose parentId is empty from its path
  // alone, the way the file record's path rules give them.
  static const char* const FILL_IDENTIFIERS;

  // Applies every pending display-name rename and drops every pending path rename.
  static const char* const CLEAN_RENAMES;

  // Drops and recreates "files_view_journal" (two statements in one text).
  static const char* const CREATE_VIEW;

  // The time of the latest opening, kept in "ovmeta" under this name instead of
  // being written into every row: every read of updated and created through the
  // views gives the later of the row's own value and this time (a missing value
  // reads as this time), which is what rewriting every row at each opening gave.
  static const char* const OPENED_KEY;

  // The 24 record columns of the view, in the order the record readers expect.
  static const char* const RECORD_COLUMNS;
  // The record columns followed by isPlaceholder (25 columns).
  static const char* const RECORD_COLUMNS_PLACEHOLDER;
  // The record columns with the display path read into the record's path.
  static const char* const DISPLAY_COLUMNS;

  // The date format of every stored time.
  static const char* const DATE_FORMAT;

  // "files_view_journal" has 26 columns; "files_journal" 25 once migrated.
  static const int VIEW_COLUMN_COUNT = 26;
  static const int TABLE_COLUMN_COUNT = 25;
};

}  // namespace pv
