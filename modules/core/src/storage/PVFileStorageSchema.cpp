#include "modules/core/src/storage/PVFileStorageSchema.h"

namespace pv {

const char* const PVFileStorageSchema::CREATE_FILES_JOURNAL =
    "CREATE TABLE IF NOT EXISTS files_journal (   pathReverse VARCHAR NOT NULL,    path VARCHAR "
    "NOT NULL,    dir VARCHAR NOT NULL,    isDirectory INTEGER NOT NULL,    hash VARCHAR NOT "
    "NULL,    localState INTEGER NOT NULL DEFAULT 0,    etag VARCHAR NOT NULL,    size INTEGER "
    "NOT NULL DEFAULT 0,    remoteState INTEGER NOT NULL DEFAULT 0,    modified DATETIME "
    "DEFAULT(STRFTIME('%Y-%m-%d %H:%M:%S', 'NOW')),    storeState INTEGER NOT NULL,    "
    "PRIMARY KEY (pathReverse))";

const char* const PVFileStorageSchema::MIGRATIONS[MIGRATION_COUNT] = {
    "",
    "ALTER TABLE files_journal ADD COLUMN collectionOwner VARCHAR NOT NULL DEFAULT '';\n"
    "           "
    "ALTER TABLE files_journal ADD COLUMN collectionId VARCHAR NOT NULL DEFAULT '';\n"
    "           "
    "ALTER TABLE files_journal ADD COLUMN shareLink VARCHAR NOT NULL DEFAULT '';\n"
    "        ",
    "ALTER TABLE files_journal ADD COLUMN displayName VARCHAR NOT NULL DEFAULT ''",
    "ALTER TABLE files_journal ADD COLUMN resourceType VARCHAR NOT NULL DEFAULT ''",
    "ALTER TABLE files_journal ADD COLUMN updated DATETIME DEFAULT NULL",
    "UPDATE files_journal SET updated = CURRENT_TIMESTAMP",
    "ALTER TABLE files_journal ADD COLUMN created DATETIME DEFAULT NULL",
    "UPDATE files_journal SET created = CURRENT_TIMESTAMP",
    "ALTER TABLE files_journal ADD COLUMN parentId VARCHAR NOT NULL DEFAULT ''",
    "ALTER TABLE files_journal ADD COLUMN itemId VARCHAR NOT NULL DEFAULT ''",
    "ALTER TABLE files_journal ADD COLUMN pathRename VARCHAR NOT NULL DEFAULT ''",
    "ALTER TABLE files_journal ADD COLUMN displayNameRename VARCHAR NOT NULL DEFAULT ''",
    "ALTER TABLE files_journal ADD COLUMN localUid VARCHAR NOT NULL DEFAULT ''",
    "ALTER TABLE files_journal ADD COLUMN ignored INTEGER NOT NULL DEFAULT 0",
    "ALTER TABLE files_journal ADD COLUMN isPlaceholder INTEGER NOT NULL DEFAULT 0",
};

const char* const PVFileStorageSchema::CREATE_UPDATED_INDEX =
    "CREATE INDEX IF NOT EXISTS files_journal_updated ON files_journal (updated)";

const char* const PVFileStorageSchema::CREATE_PARENT_INDEX =
    "CREATE INDEX IF NOT EXISTS files_journal_parentId ON files_journal (parentId)";

// split_paths walks each path one component at a time; the row of its last level
// holds the containing folder's name and the item's own name. A path without an
// inner separator (a top-level item) never enters it and keeps its whole text.
const char* const PVFileStorageSchema::FILL_IDENTIFIERS =
    "WITH RECURSIVE split_paths(path, isDirectory, parent, itemId, level) AS ("
    " SELECT path, isDirectory,"
    " substr(rtrim(path, '\\'), 1, instr(rtrim(path, '\\'), '\\') - 1),"
    " substr(rtrim(path, '\\'), instr(rtrim(path, '\\'), '\\') + 1), 1"
    " FROM files_journal WHERE parentId = '' AND instr(rtrim(path, '\\'), '\\') > 0"
    " UNION ALL"
    " SELECT path, isDirectory, substr(itemId, 1, instr(itemId, '\\') - 1),"
    " substr(itemId, instr(itemId, '\\') + 1), level + 1"
    " FROM split_paths WHERE instr(itemId, '\\') > 0"
    ")"
    " UPDATE files_journal SET"
    " parentId = CASE WHEN files_journal.dir != '' THEN"
    " COALESCE((SELECT s.parent FROM split_paths s WHERE s.path = files_journal.path"
    " AND instr(s.itemId, '\\') = 0), '') || '\\' ELSE '' END,"
    " itemId = COALESCE((SELECT s.itemId FROM split_paths s WHERE s.path = files_journal.path"
    " AND instr(s.itemId, '\\') = 0), rtrim(files_journal.path, '\\'))"
    " || CASE WHEN files_journal.isDirectory != 0 THEN '\\' ELSE '' END"
    " WHERE parentId = ''";

const char* const PVFileStorageSchema::CLEAN_RENAMES =
    "UPDATE files_journal SET displayName = displayNameRename, displayNameRename = '' WHERE "
    "displayNameRename != '';UPDATE files_journal SET pathRename = '' WHERE pathRename != '';";

const char* const PVFileStorageSchema::OPENED_KEY = "opened";

// The time of the opening as the views read it: one constant subquery, which SQLite
// evaluates once per statement. A column read through the views is the later of
// the row's value and this time (max() of text compares as the stored texts do);
// a missing row value reads as the time, and without a time the row's value stays.
#define OPENED_STAMP "(SELECT value FROM ovmeta WHERE name = 'opened')"

// Top-level rows (empty parentId) start the recursion; every further row joins the
// view row of its parent. A row whose parents never reach the top is not listed.
const char* const PVFileStorageSchema::CREATE_VIEW =
    "DROP VIEW IF EXISTS files_view_journal; "
    "CREATE VIEW IF NOT EXISTS files_view_journal AS WITH RECURSIVE files_rec_journal AS("
    "SELECT localUid, itemId AS path, displayName || '\\' AS path2,"
    " CASE WHEN isDirectory = 1 THEN displayName || '\\' ELSE displayName END AS pathOrig,"
    " '' AS dir, '' AS dirOrig, parentId, itemId, localState, remoteState, isDirectory,"
    " pathRename, displayName, displayNameRename, hash, etag, size, modified, storeState,"
    " collectionOwner, collectionId, shareLink, resourceType, updated, created, isPlaceholder"
    " FROM files_journal WHERE parentId = ''"
    " UNION ALL "
    "SELECT child.localUid, rec.path || child.itemId, rec.path2 || child.itemId,"
    " rec.pathOrig || child.displayName || CASE WHEN child.isDirectory = 1 THEN '\\' ELSE ''"
    " END, rec.path, rec.pathOrig, child.parentId, child.itemId, child.localState,"
    " child.remoteState, child.isDirectory,"
    " CASE WHEN child.pathRename != '' THEN child.pathRename"
    " WHEN rec.pathRename != '' THEN rec.pathRename || child.displayName ||"
    " CASE WHEN child.isDirectory = 1 THEN '\\' ELSE '' END"
    " ELSE rec.pathRename END,"
    " child.displayName, child.displayNameRename, child.hash, child.etag, child.size,"
    " child.modified, child.storeState, child.collectionOwner,"
    " CASE WHEN child.collectionId = '__self__' THEN '__self__'"
    " WHEN child.isDirectory = 0 THEN ''"
    " ELSE TRIM(rec.path || child.itemId, '\\') END,"
    " child.shareLink, child.resourceType, child.updated, child.created, child.isPlaceholder"
    " FROM files_journal child INNER JOIN files_rec_journal rec"
    " ON (child.parentId = rec.itemId OR child.parentId = rec.path2)"
    " AND (child.path = rec.path || child.itemId OR child.path = rec.path2 || child.itemId"
    " OR child.pathRename = rec.dir || child.itemId)"
    " AND child.itemId != ''"
    ") SELECT localUid, path, path2, pathOrig, dir, dirOrig, parentId, itemId, localState,"
    " remoteState, isDirectory, pathRename, displayName, displayNameRename, hash, etag, size,"
    " modified, storeState, collectionOwner, collectionId, shareLink, resourceType, "
    " COALESCE(max(updated, " OPENED_STAMP "), " OPENED_STAMP
    ", updated) AS updated,"
    " COALESCE(max(created, " OPENED_STAMP "), " OPENED_STAMP
    ", created) AS created,"
    " isPlaceholder FROM files_rec_journal;";

const char* const PVFileStorageSchema::RECORD_COLUMNS =
    "localUid, path, pathOrig, dir, dirOrig, parentId, itemId, localState, remoteState, "
    "isDirectory, pathRename, displayName, displayNameRename, hash, etag, size, modified, "
    "storeState, collectionOwner, collectionId, shareLink, resourceType, updated, created";

const char* const PVFileStorageSchema::RECORD_COLUMNS_PLACEHOLDER =
    "localUid, path, pathOrig, dir, dirOrig, parentId, itemId, localState, remoteState, "
    "isDirectory, pathRename, displayName, displayNameRename, hash, etag, size, modified, "
    "storeState, collectionOwner, collectionId, shareLink, resourceType, updated, created, "
    "isPlaceholder";

const char* const PVFileStorageSchema::DISPLAY_COLUMNS =
    "localUid, pathOrig as path, pathOrig, dir, dirOrig, parentId, itemId, localState, "
    "remoteState, isDirectory, pathRename, displayName, displayNameRename, hash, etag, size, "
    "modified, storeState, collectionOwner, collectionId, shareLink, resourceType, updated, "
    "created";

const char* const PVFileStorageSchema::DATE_FORMAT = "%Y-%m-%d %H:%M:%S";

}  // namespace pv

// --- The indexed rows of the view ------------------------------------------------

namespace pv {

namespace {

// The part of `text` before the journal row's itemId, cut by bytes: for a row whose
// `text` is some folder path followed by its itemId, exactly that folder path. The
// view joins a child to the view row whose path (or path2, or dir for a pending
// rename) is that folder path, so these are the keys children are looked up by. The
// index expressions and the lookups must be written the same way to match.
std::string head(const std::string& row, const std::string& text) {
  return "CAST(substr(CAST(" + row + text + " AS BLOB), 1, length(CAST(" + row + text +
         " AS BLOB)) - length(CAST(" + row + "itemId AS BLOB))) AS TEXT)";
}

const char* const ROW_COLUMNS =
    "jid, lineage, path, path2, pathOrig, dir, dirOrig, pathRename, collectionId, origItem";
// The rows of the recursion carry the item identifier the next level joins on.
const char* const RECURSION_COLUMNS =
    "jid, lineage, path, path2, pathOrig, dir, dirOrig, pathRename, collectionId, origItem, "
    "itemId";

std::string directorySuffix(const std::string& row) {
  return "CASE WHEN " + row + "isDirectory = 1 THEN '\\' ELSE '' END";
}

// The computed columns of a top-level journal row (`row` is "j." or "new.").
std::string topColumns(const std::string& row) {
  return row + "rowid, '/' || " + row + "rowid || '/', " + row + "itemId, " + row +
         "displayName || '\\', CASE WHEN " + row + "isDirectory = 1 THEN " + row +
         "displayName || '\\' ELSE " + row + "displayName END, '', '', " + row + "pathRename, " +
         row + "collectionId, " + row + "itemId, " + row + "itemId";
}

// The computed columns of journal row `row` joined below view row `rec`.
std::string childColumns(const std::string& row, const std::string& rec) {
  const std::string suffix = directorySuffix(row);
  return row + "rowid, " + rec + "lineage || " + row + "rowid || '/', " + rec + "path || " + row +
         "itemId, " + rec + "path2 || " + row + "itemId, " + rec + "pathOrig || " + row +
         "displayName || " + suffix + ", " + rec + "path, " + rec + "pathOrig, CASE WHEN " + row +
         "pathRename != '' THEN " + row + "pathRename WHEN " + rec + "pathRename != '' THEN " +
         rec + "pathRename || " + row + "displayName || " + suffix + " ELSE " + rec +
         "pathRename END, CASE WHEN " + row + "collectionId = '__self__' THEN '__self__' WHEN " +
         row + "isDirectory = 0 THEN '' ELSE TRIM(" + rec + "path || " + row +
         "itemId, '\\') END, " + rec + "pathOrig || " + row + "itemId, " + row + "itemId";
}

// The view's join of child `row` to view row `rec` whose item identifier is
// `recItem`. The parent identifier is kept out of the index choice ("+"): with
// repeated folder names it matches children all over the tree.
std::string joinCondition(const std::string& row, const std::string& rec,
                          const std::string& recItem) {
  return row + "itemId != '' AND (+" + row + "parentId = " + recItem + " OR +" + row +
         "parentId = " + rec + "path2) AND (" + row + "path = " + rec + "path || " + row +
         "itemId OR " + row + "path = " + rec + "path2 || " + row + "itemId OR " + row +
         "pathRename = " + rec + "dir || " + row + "itemId)";
}

// One level down from the rows of `rec`: the journal rows that join them. A child
// whose path is its dir followed by its itemId is found by dir; the others by the
// partial index of their path's head, or of their pending rename's head.
std::string recursionStep() {
  const std::string pathHead = head("c.", "path");
  return std::string("SELECT ") + childColumns("c.", "rec.") +
         " FROM rec JOIN files_journal c ON (c.dir = rec.path OR c.dir = rec.path2 OR (" +
         pathHead + " = rec.path AND " + pathHead + " != c.dir) OR (" + pathHead +
         " = rec.path2 AND " + pathHead + " != c.dir) OR (c.pathRename != '' AND " +
         head("c.", "pathRename") + " = rec.dir)) WHERE " +
         joinCondition("c.", "rec.", "rec.itemId");
}

// Inserts every chain through the trigger's row `new`: as a top-level row, and
// below each view row it joins; then everything below those, level by level.
std::string insertChains() {
  const std::string pathHead = head("new.", "path");
  return std::string("INSERT INTO files_view_rows (") + ROW_COLUMNS + ") WITH RECURSIVE rec(" +
         RECURSION_COLUMNS + ") AS (SELECT " + topColumns("new.") +
         " WHERE new.parentId = '' UNION ALL SELECT " + childColumns("new.", "p.") +
         " FROM files_view_rows p JOIN files_journal pj ON pj.rowid = p.jid WHERE ((p.path = " +
         pathHead + " COLLATE NOCASE AND p.path = " + pathHead + ") OR (p.path2 = " + pathHead +
         " AND p.path2 != p.path) OR (new.pathRename != '' AND p.dir = " +
         head("new.", "pathRename") + ")) AND " + joinCondition("new.", "p.", "pj.itemId") +
         " UNION ALL " + recursionStep() + ") SELECT " + ROW_COLUMNS + " FROM rec";
}

// Deletes every chain through the trigger's row `old`: its own rows and all rows
// below them. Rows below a row have paths that begin with its path, so the path
// index narrows them down; the lineage decides.
std::string deleteChains() {
  return "DELETE FROM files_view_rows WHERE id IN (SELECT d.id FROM files_view_rows m JOIN "
         "files_view_rows d ON d.path >= m.path COLLATE NOCASE AND d.path < (m.path || "
         "CAST(x'FF' AS TEXT)) COLLATE NOCASE AND substr(d.lineage, 1, length(m.lineage)) = "
         "m.lineage WHERE m.jid = old.rowid)";
}

// The journal columns the view's chains are built from; a change of any other
// column leaves the view's rows where they are.
const char* const VIEW_SOURCE_COLUMNS[] = {"path",        "parentId",   "itemId",
                                           "displayName", "pathRename", "isDirectory"};

// collectionId only decides a row's own collectionId in the view, never a row below
// it (theirs follow from their own path), so a change of it alone rewrites that one
// column of the row's own chains: for a top-level chain (lineage "/jid/") the stored
// value, below a folder "__self__", '' for a file, or the chain's path without its
// separators at either end (the folder path followed by the row's itemId).
std::string setCollectionIds() {
  return "UPDATE files_view_rows SET collectionId = CASE WHEN lineage = '/' || new.rowid || '/' "
         "THEN new.collectionId WHEN new.collectionId = '__self__' THEN '__self__' WHEN "
         "new.isDirectory = 0 THEN '' ELSE TRIM(path, '\\') END WHERE jid = new.rowid";
}

}  // namespace

const std::vector<std::string>& PVFileStorageSchema::journalIndexes() {
  static const std::vector<std::string> indexes = {
      CREATE_PARENT_INDEX,
      "CREATE INDEX IF NOT EXISTS files_journal_path ON files_journal (path)",
      "CREATE INDEX IF NOT EXISTS files_journal_item ON files_journal (itemId, parentId)",
      "CREATE INDEX IF NOT EXISTS files_journal_localUid ON files_journal (localUid) "
      "WHERE localUid != ''",
      CREATE_UPDATED_INDEX,
      "CREATE INDEX IF NOT EXISTS files_journal_dir ON files_journal (dir)",
      // Every dirty pass looks for the rows in one pair of states (the collisions).
      "CREATE INDEX IF NOT EXISTS files_journal_states ON files_journal (remoteState, "
      "localState)",
      "CREATE INDEX IF NOT EXISTS files_journal_head ON files_journal (" + head("", "path") +
          ") WHERE " + head("", "path") + " != dir",
      "CREATE INDEX IF NOT EXISTS files_journal_renameHead ON files_journal (" +
          head("", "pathRename") + ") WHERE pathRename != ''",
      // Each opening looks for the pending display-name renames and for the paths
      // holding multi-byte characters (their lookup key is checked); both are rare,
      // so they are found without reading every row.
      "CREATE INDEX IF NOT EXISTS files_journal_nameRename ON files_journal (displayNameRename) "
      "WHERE displayNameRename != ''",
      "CREATE INDEX IF NOT EXISTS files_journal_multibyte ON files_journal (path) WHERE "
      "length(path) != length(CAST(path AS BLOB))",
      // A server folder met at a new place is looked for by its tag among the folders.
      "CREATE INDEX IF NOT EXISTS files_journal_folderTag ON files_journal (etag) WHERE "
      "isDirectory = 1",
  };
  return indexes;
}

const char* const PVFileStorageSchema::INDEXED_ROWS = "files_view_rows";

const char* const PVFileStorageSchema::CREATE_INSERTED_ROWS =
    "CREATE TABLE IF NOT EXISTS files_view_inserted (jid INTEGER PRIMARY KEY)";

const char* const PVFileStorageSchema::CREATE_INDEXED_ROWS =
    "CREATE TABLE IF NOT EXISTS files_view_rows (id INTEGER PRIMARY KEY, jid INTEGER NOT NULL, "
    "lineage TEXT NOT NULL, path, path2, pathOrig, dir, dirOrig, pathRename, collectionId, "
    "origItem)";

// Most rows have pathOrig = path, dirOrig = dir and path2 = path, so those columns
// are indexed only where they differ; a lookup asks path for the others. Paths are
// indexed without regard to ASCII case, which also serves the exact lookups.
const std::vector<std::string>& PVFileStorageSchema::indexedRowIndexes() {
  static const std::vector<std::string> indexes = {
      "CREATE INDEX IF NOT EXISTS files_view_rows_jid ON files_view_rows (jid)",
      "CREATE INDEX IF NOT EXISTS files_view_rows_path ON files_view_rows (path COLLATE NOCASE)",
      "CREATE INDEX IF NOT EXISTS files_view_rows_dir ON files_view_rows (dir)",
      "CREATE INDEX IF NOT EXISTS files_view_rows_pathOrig ON files_view_rows (pathOrig COLLATE "
      "NOCASE) WHERE pathOrig != path",
      "CREATE INDEX IF NOT EXISTS files_view_rows_dirOrig ON files_view_rows (dirOrig) WHERE "
      "dirOrig != dir",
      "CREATE INDEX IF NOT EXISTS files_view_rows_path2 ON files_view_rows (path2) WHERE path2 != "
      "path",
      "CREATE INDEX IF NOT EXISTS files_view_rows_rename ON files_view_rows (pathRename) WHERE "
      "pathRename != ''",
      "CREATE INDEX IF NOT EXISTS files_view_rows_origItem ON files_view_rows (origItem) WHERE "
      "origItem != path",
  };
  return indexes;
}

const std::vector<std::string>& PVFileStorageSchema::indexedRowTriggerNames() {
  static const std::vector<std::string> names = {
      "files_journal_rows_delete", "files_journal_rows_update", "files_journal_rows_collection",
      "files_journal_rows_inserted"};
  return names;
}

const std::vector<std::string>& PVFileStorageSchema::retiredTriggerNames() {
  static const std::vector<std::string> names = {"files_journal_rows_insert"};
  return names;
}

namespace {

// Each inserted row (those `inserted` takes) is looked up first (CROSS JOIN keeps
// that order) and its parents' view rows through their indexes, as the trigger on a
// single row did. A chain that is there already (a row inserted by another
// connection and joined by a later write of a row above it) is not added again: a
// chain's lineage names it.
std::string chainsOf(const std::string& inserted) {
  const std::string pathHead = head("n.", "path");
  return std::string("INSERT INTO files_view_rows (") + ROW_COLUMNS + ") WITH RECURSIVE rec(" +
         RECURSION_COLUMNS + ") AS (SELECT " + topColumns("n.") + " FROM files_journal n WHERE " +
         inserted + " AND n.parentId = '' UNION ALL SELECT " + childColumns("n.", "p.") +
         " FROM files_journal n CROSS JOIN files_view_rows p JOIN files_journal pj ON pj.rowid = "
         "p.jid WHERE " +
         inserted + " AND ((p.path = " + pathHead + " COLLATE NOCASE AND p.path = " + pathHead +
         ") OR (p.path2 = " + pathHead +
         " AND p.path2 != p.path) OR (n.pathRename != '' AND p.dir = " + head("n.", "pathRename") +
         ")) AND " + joinCondition("n.", "p.", "pj.itemId") + " UNION ALL " + recursionStep() +
         ") SELECT " + ROW_COLUMNS +
         " FROM rec WHERE NOT EXISTS (SELECT 1 FROM files_view_rows v WHERE v.jid = rec.jid AND "
         "v.lineage = rec.lineage)";
}

}  // namespace

const std::string& PVFileStorageSchema::insertedChains() {
  static const std::string sql = chainsOf("n.rowid IN (SELECT jid FROM files_view_inserted)") +
                                 "; DELETE FROM files_view_inserted";
  return sql;
}

const std::string& PVFileStorageSchema::insertedRowChains() {
  static const std::string sql = chainsOf("n.rowid = ?1");
  return sql;
}

const std::vector<std::string>& PVFileStorageSchema::indexedRowTriggers() {
  static const std::vector<std::string> triggers = [] {
    std::string columns;
    std::string changed;
    for (const char* column : VIEW_SOURCE_COLUMNS) {
      columns += std::string(columns.empty() ? "" : ", ") + column;
      changed +=
          std::string(changed.empty() ? "" : " OR ") + "old." + column + " IS NOT new." + column;
    }
    const std::vector<std::string>& names = indexedRowTriggerNames();
    return std::vector<std::string>{
        "CREATE TRIGGER " + names[0] + " AFTER DELETE ON files_journal BEGIN " + deleteChains() +
            "; END",
        "CREATE TRIGGER " + names[1] + " AFTER UPDATE OF " + columns + " ON files_journal WHEN " +
            changed + " BEGIN " + deleteChains() + "; " + insertChains() + "; END",
        // When a chain column changed too, the trigger above joins the chains again
        // with their new collectionId.
        "CREATE TRIGGER " + names[2] +
            " AFTER UPDATE OF collectionId ON files_journal WHEN old.collectionId IS NOT "
            "new.collectionId AND NOT (" +
            changed + ") BEGIN " + setCollectionIds() + "; END",
        // An inserted row's identifier waits in "files_view_inserted" until its
        // chains are joined (insertedChains), whichever connection inserted it.
        "CREATE TRIGGER " + names[3] +
            " AFTER INSERT ON files_journal BEGIN INSERT OR IGNORE INTO files_view_inserted (jid) "
            "VALUES (new.rowid); END",
    };
  }();
  return triggers;
}

const std::string& PVFileStorageSchema::fillIndexedRows() {
  static const std::string fill = std::string("INSERT INTO files_view_rows (") + ROW_COLUMNS +
                                  ") WITH RECURSIVE rec(" + RECURSION_COLUMNS + ") AS (SELECT " +
                                  topColumns("j.") +
                                  " FROM files_journal j WHERE j.parentId = '' UNION ALL " +
                                  recursionStep() + ") SELECT " + ROW_COLUMNS + " FROM rec";
  return fill;
}

const char* const PVFileStorageSchema::INDEXED_VIEW = "files_view_indexed";

const char* const PVFileStorageSchema::CREATE_INDEXED_VIEW =
    "DROP VIEW IF EXISTS files_view_indexed; "
    "CREATE VIEW files_view_indexed AS SELECT j.localUid AS localUid, t.path AS path, t.path2 AS "
    "path2, t.pathOrig AS pathOrig, t.dir AS dir, t.dirOrig AS dirOrig, j.parentId AS parentId, "
    "j.itemId AS itemId, j.localState AS localState, j.remoteState AS remoteState, j.isDirectory "
    "AS isDirectory, t.pathRename AS pathRename, j.displayName AS displayName, "
    "j.displayNameRename AS displayNameRename, j.hash AS hash, j.etag AS etag, j.size AS size, "
    "j.modified AS modified, j.storeState AS storeState, j.collectionOwner AS collectionOwner, "
    "t.collectionId AS collectionId, j.shareLink AS shareLink, j.resourceType AS resourceType, "
    "COALESCE(max(j.updated, " OPENED_STAMP "), " OPENED_STAMP
    ", j.updated) AS updated, "
    "COALESCE(max(j.created, " OPENED_STAMP "), " OPENED_STAMP
    ", j.created) AS created, "
    "j.isPlaceholder AS isPlaceholder, t.origItem AS origItem, j.updated AS storedUpdated, "
    "t.lineage AS lineage "
    "FROM files_view_rows t JOIN files_journal j ON j.rowid = t.jid;";

}  // namespace pv
