#pragma once

#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "modules/core/src/engine/PVListingComparer.h"
#include "modules/core/src/storage/PVFileStorage.h"
#include "runtime/fs/OVFile.h"

namespace pv {

// Compares the file map of a local listing (first) with that of the stored listing
// (second) of one directory: new, changed, moved and deleted local files become
// local states of the stored records.
class OV_API PVDiffFileLocalToDatabase : public PVListingComparer {
 public:
  using PVListingComparer::PVListingComparer;

  // A local file the database does not list here: new (inserted ON_LOCAL below its
  // folder's stored record, unless hidden, temporary or unreadable) or moved here
  // (found by its identity: local state 6 with the new place in pathRename).
  void inLocal(const Entry& entry) override;
  // A stored file no longer listed locally: ON_DELETED, unless it was the source of a
  // move seen in this comparison or a rename is pending.
  void inServer(const Entry& entry) override;
  // Present on both sides: first seen locally, or changed content (by hash).
  void inBoth(const Entry& entry, const PVFile& found) override;
  void release() override;

  // Leaves the row of a file written while it was read as it is and marks its folder,
  // so that the next pass compares what is there then.
  void changedSinceListed(const PVFile& local);

  // True when a new local file is taken at all: its attributes read and mark it neither
  // hidden nor temporary.
  static bool isVisibleFile(const PVFile& local);
  // True when the listed file is a placeholder whose data has not been fetched (its
  // listed size of 0 tells nothing of its content), or when it cannot be looked at.
  static bool isDataAway(const PVFile& local);

  // The content hash of a listed file, reused from the store when the file is
  // provably unchanged since it was hashed: the same identity, size and nanosecond
  // write and change times, both older than the hashing by more than `settleNs`
  // (a file written meanwhile is stamped no earlier than the hashing began, so its
  // stamp differs; the margin covers file systems that store coarser times). A file
  // written within that window is hashed again next time.
  // The remembered hashes of all the first listing's files are read in one statement
  // at the first call; a file whose identity the listing did not show is looked up
  // on its own.
  // Nothing when the file's stamp after the read is not the one the listing saw (or,
  // for a record the listing did not stamp, the one read just before): it was written
  // meanwhile, and what was read is no version of it. A file that cannot be read at all
  // gives the empty hash, as computeLocalHash does.
  std::optional<PVHash> localHash(const PVFile& local);
  // What the store had remembered for some identities, read on another connection
  // beside the stored listing (PVStoredListingReadAhead): a stamp found there is taken
  // as it is (a hash remembered for a stamp stays that stamp's), one not found is asked
  // of the store on its own (it may have been remembered since), and the identities
  // read are left out of localHash's statement.
  void useRememberedHashes(PVFileStorage::RememberedHashes remembered);

  // Identities of the files found moved in this comparison; their old names are left
  // alone when the second map reaches them.
  std::vector<std::string> consumedUids;
  // Whether hashes are reused at all, and the margin of localHash.
  bool reuseHashes = true;
  int64_t settleNs = 2000000000;

 private:
  using Remembered = std::vector<std::pair<ov::fs::OVFile::ContentStamp, PVHash>>;
  // The store's rememberedHash for `stamp`, from what was read for the listing when it
  // holds the stamp's identity.
  bool rememberedHash(const ov::fs::OVFile::ContentStamp& stamp, PVHash& out);
  // The store's rememberHash, kept in step in what was read for the listing.
  void rememberHash(const ov::fs::OVFile::ContentStamp& stamp, const PVHash& hash);

  // What the store remembered for the identities of the first listing's files (an
  // identity with nothing remembered maps to an empty list), read once.
  std::unordered_map<std::string, Remembered> _remembered;
  bool _rememberedRead = false;
  // The same, read beforehand (useRememberedHashes).
  std::unordered_map<std::string, Remembered> _readBefore;
  // Files each row under its identity in `read`, where the identity was asked for.
  static void addFound(std::unordered_map<std::string, Remembered>& read,
                       std::vector<PVFileStorage::RememberedHash> rows);
};

}  // namespace pv
