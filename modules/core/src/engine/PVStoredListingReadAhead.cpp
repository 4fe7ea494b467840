#include "modules/core/src/engine/PVStoredListingReadAhead.h"

#include "modules/core/src/storage/PVFileStorageList.h"
#include "runtime/base/OVException.h"

namespace pv {

PVStoredListingReadAhead::PVStoredListingReadAhead(PVFileStorage& store, std::size_t depth)
    : _store(store),
      _session(store.openReadOnly()),
      _ahead([this](const ov::fs::OVPath& folder) { return read(folder); }, depth) {}

void PVStoredListingReadAhead::request(const ov::fs::OVPath& folder) { _ahead.request(folder); }

PVStoredListingReadAhead::Read PVStoredListingReadAhead::read(const ov::fs::OVPath& folder) {
  Read read;
  try {
    // The mark comes first: the read then shows what was committed at the mark or later.
    read.mark = _store.listingMark();
    // The read connection cannot see what the store's connection has not committed yet.
    if (!read.mark.committed) return read;
    read.listing = ov::OVAutoPtr<PVIDirectoryList>(new PVFileStorageList(_session, folder, true));
    std::vector<std::string> identities;
    identities.reserve(read.listing->files().size());
    for (const auto& entry : read.listing->files()) {
      if (!entry.second.localUid.empty()) identities.push_back(entry.second.localUid);
    }
    read.remembered = PVFileStorage::rememberedHashes(_session, std::move(identities));
  } catch (...) {
    // A read ahead that failed (a busy file, say) is done again by take, on the store's
    // connection, where a failure is the walk's own as it always was.
    read = Read();
  }
  return read;
}

ov::OVAutoPtr<PVIDirectoryList> PVStoredListingReadAhead::take(const ov::fs::OVPath& folder) {
  PVFileStorage::RememberedHashes unused;
  return take(folder, unused);
}

ov::OVAutoPtr<PVIDirectoryList> PVStoredListingReadAhead::take(
    const ov::fs::OVPath& folder, PVFileStorage::RememberedHashes& remembered) {
  Read read = _ahead.take();
  // Hashes remembered are facts about stamps that stay true however old the read: the
  // taker asks the store again only for what they lack.
  remembered = std::move(read.remembered);
  // The listing read ahead is the one getDirectoryList would give now when the store
  // shows, now, exactly what was committed at the mark: the read began after the mark
  // on a connection that sees what was committed when it began, and nothing was
  // committed in between (listingUnchangedSince rules out the store's own changes and
  // other connections' commits from the mark on). The same rows of the same file
  // pages, read by the same query, come in the same order on both connections.
  if (read.listing && _store.listingUnchangedSince(read.mark)) {
    ++_used;
    return read.listing;
  }
  ++_reread;
  // The stale listing goes before the new one is read: a large folder's records (about
  // 1 KiB an entry) are not held twice.
  read.listing = ov::OVAutoPtr<PVIDirectoryList>();
  return _store.getDirectoryList(folder, true);
}

void PVStoredListingReadAhead::skip() { _ahead.take(); }

void PVStoredListingReadAhead::letGo(ov::OVAutoPtr<PVIDirectoryList> listing) {
  _ahead.letGo(std::move(listing));
}

}  // namespace pv
