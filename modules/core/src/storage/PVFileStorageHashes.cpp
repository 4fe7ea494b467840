#include <utility>

#include "modules/core/src/storage/PVFileStorage.h"
#include "modules/core/src/storage/PVFileStorageSql.h"
#include "modules/core/src/storage/PVSqlRunner.h"
#include "runtime/base/OVException.h"
#include "runtime/database/sqlite/OVDBSessionProviderSQLite.h"

namespace pv {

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

using namespace fileStorageSql;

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

// Every hash remembered for an identity of the JSON array bound to it. The identities
// drive the loop, each looked up by the key's index (an IN list would first copy them
// into a temporary index of its own), each once: the join gives a row per identity
// listed.
constexpr const char* kRememberedForIdentities =
    "SELECT h.identity, h.device, h.size, h.modifiedNs, h.changedNs, h.hash FROM json_each(?) "
    "AS k JOIN files_hash_cache AS h ON h.identity = k.value";

}  // namespace

std::vector<PVFileStorage::RememberedHash> PVFileStorage::rememberedHashes(
    const std::vector<std::string>& identities) {
  std::vector<RememberedHash> found;
  if (identities.empty()) return found;
  queryOverTexts(
      kRememberedForIdentities, identities,
      ov::OVSharedPtr<ov::db::OVDBAbstractExtraction>(new RememberedHashExtraction(found)));
  return found;
}

PVFileStorage::RememberedHashes PVFileStorage::rememberedHashes(
    ov::db::OVDBSession& session, std::vector<std::string> identities) {
  RememberedHashes out;
  out.identities = distinctTexts(std::move(identities));
  if (out.identities.empty()) return out;
  PVSqlRunner::run(
      session, kRememberedForIdentities, {jsonArray(out.identities)},
      ov::OVSharedPtr<ov::db::OVDBAbstractExtraction>(new RememberedHashExtraction(out.found)));
  return out;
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

}  // namespace pv
