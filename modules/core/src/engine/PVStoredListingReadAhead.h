#pragma once

#include <cstddef>

#include "modules/core/src/common/PVIDirectoryList.h"
#include "modules/core/src/engine/PVReadAhead.h"
#include "modules/core/src/storage/PVFileStorage.h"
#include "runtime/base/OVAutoPtr.h"
#include "runtime/base/OVExport.h"
#include "runtime/database/OVDBSession.h"
#include "runtime/fs/OVPath.h"

namespace pv {

// Reads the stored listings of the folders next in a walk ahead of it (see PVReadAhead),
// on a read-only connection of its own to the store's file, while the walk compares and
// writes through the store's connection.
//
// A stored listing can change under the walk: its own comparisons write the rows of the
// next folders (a move, a folder removed), and so may the other threads on the store. A
// listing read ahead is therefore handed out only when the store proves, at the take,
// that getDirectoryList would read the same now (PVFileStorage::listingUnchangedSince on
// the mark taken before the read); otherwise, and when the read ahead failed, take reads
// the listing on the store's connection, exactly as the walk did without reading ahead.
//
// Threads: request and take are called by the walk's thread; the reads run on a thread
// of this object's. The store must outlive this object.
class OV_API PVStoredListingReadAhead {
 public:
  // Opens the read connection and starts the reading thread, at most `depth` listings
  // ahead. Throws ov::OVException when the store's file cannot be opened again.
  PVStoredListingReadAhead(PVFileStorage& store, std::size_t depth);
  PVStoredListingReadAhead(const PVStoredListingReadAhead&) = delete;
  PVStoredListingReadAhead& operator=(const PVStoredListingReadAhead&) = delete;

  // Adds `folder` to the folders to read, after those requested before.
  void request(const ov::fs::OVPath& folder);
  // The listing store.getDirectoryList(folder, true) gives now, where `folder` is the
  // earliest requested folder not taken yet. Throws what getDirectoryList throws, and
  // ov::OVException when every requested folder was taken already.
  ov::OVAutoPtr<PVIDirectoryList> take(const ov::fs::OVPath& folder);
  // The same, with what the store had remembered of the hashes of the listed files, as
  // read beside the listing (see PVDiffFileLocalToDatabase::useRememberedHashes): empty
  // when that read failed.
  ov::OVAutoPtr<PVIDirectoryList> take(const ov::fs::OVPath& folder,
                                       PVFileStorage::RememberedHashes& remembered);
  // Hands a listing the walk is done with to the reading thread to be let go there.
  void letGo(ov::OVAutoPtr<PVIDirectoryList> listing);
  // Passes over the earliest requested folder not taken yet, for a walk that leaves it
  // out (its disk could not be listed); reads nothing.
  void skip();

  // How many listings take handed out as read ahead, and how many it read again.
  std::size_t usedCount() const { return _used; }
  std::size_t rereadCount() const { return _reread; }

 private:
  // A listing read ahead and the mark of the store taken before its read; no listing
  // when the store had uncommitted changes at the mark. The hashes remembered for its
  // files are read with it, committed ones only.
  struct Read {
    PVFileStorage::ListingMark mark;
    ov::OVAutoPtr<PVIDirectoryList> listing;
    PVFileStorage::RememberedHashes remembered;
  };

  Read read(const ov::fs::OVPath& folder);

  PVFileStorage& _store;
  // Used by the reading thread only.
  ov::db::OVDBSession _session;
  // Used by the walk's thread only.
  std::size_t _used = 0;
  std::size_t _reread = 0;
  // Last: its thread stops before the members above go.
  PVReadAhead<Read> _ahead;
};

}  // namespace pv
