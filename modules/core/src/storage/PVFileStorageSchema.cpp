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
    ") SELECT * FROM files_rec_journal;";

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

const char* const PVFileStorageSchema::INSERT_COLUMNS =
    "pathReverse, path, dir, isDirectory, hash, localState, etag, size, remoteState, modified, "
    "storeState, collectionOwner, collectionId, shareLink, displayName, resourceType, updated, "
    "created, itemId, parentId, pathRename, displayNameRename, localUid";

const char* const PVFileStorageSchema::DATE_FORMAT = "%Y-%m-%d %H:%M:%S";

}  // namespace pv
