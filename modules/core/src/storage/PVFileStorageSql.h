#pragma once

// SQL pieces and helpers the store's units share (PVFileStorage*.cpp); not part of
// the store's interface.

#include <string>
#include <vector>

#include "runtime/base/OVException.h"
#include "runtime/database/OVDBSession.h"
#include "runtime/database/sqlite/OVDBSessionProviderSQLite.h"

namespace pv {
namespace fileStorageSql {

// The metadata key of the store's identity.
inline constexpr const char* IDENTITY_KEY = "uuid";

// The SQLite connection behind the store's session.
inline ov::db::OVDBSessionProviderSQLite& sqliteConnection(ov::db::OVDBSession& session) {
  auto* connection = dynamic_cast<ov::db::OVDBSessionProviderSQLite*>(session.provider());
  if (!connection) throw ov::OVNullPointerException("The store has no SQLite connection", 0);
  return *connection;
}

// Conditions on "files_view_indexed" written so that its indexes serve them. Paths
// are indexed without regard to ASCII case; the display and rename columns only
// where they differ from the identifier path (see PVFileStorageSchema).

// path = ? (the value twice).
inline std::string identifierPathIs() { return "(path = ? COLLATE NOCASE AND path = ?)"; }
// pathOrig = ? (the value four times).
inline std::string displayPathIs() {
  return "((path = ? COLLATE NOCASE AND path = ? AND pathOrig = path) OR "
         "(pathOrig = ? COLLATE NOCASE AND pathOrig = ? AND pathOrig != path))";
}
// The first text after every text that begins with `prefix`, in byte order: the
// upper end of an index range (`column >= prefix AND column < end`). No valid UTF-8
// text holds the byte 0xFF.
inline std::string prefixEnd(const std::string& prefix) { return prefix + "\xFF"; }

// `texts` sorted, each once.
std::vector<std::string> distinctTexts(std::vector<std::string> texts);
// `texts` as a JSON array of strings, for json_each.
std::string jsonArray(const std::vector<std::string>& texts);

}  // namespace fileStorageSql
}  // namespace pv
