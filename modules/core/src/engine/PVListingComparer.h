#pragma once

#include <string>
#include <utility>
#include <vector>

#include "modules/core/src/common/PVFile.h"
#include "modules/core/src/common/PVIDirectoryList.h"
#include "runtime/base/OVAutoPtr.h"
#include "runtime/base/OVExport.h"

namespace pv {

class PVContextInstance;
class PVFileStorage;

// The common part of the four comparers: the context whose state database they write
// and the two listings of one directory they compare (the first is the side called
// "local" in the operation names, the second the side called "server"). The comparers
// change stored records only, in the caller's transaction; they never touch the disk
// beyond reading a local file's attributes and content hash, and never the server.
//
// One comparer serves one comparison on one thread.
class OV_API PVListingComparer {
 public:
  using Entry = std::pair<const std::string, PVFile>;

  PVListingComparer(ov::OVAutoPtr<PVContextInstance> context, ov::OVAutoPtr<PVIDirectoryList> first,
                    ov::OVAutoPtr<PVIDirectoryList> second);
  PVListingComparer(const PVListingComparer&) = delete;
  PVListingComparer& operator=(const PVListingComparer&) = delete;
  virtual ~PVListingComparer();

  // The entry is in the first listing only.
  virtual void inLocal(const Entry& entry) = 0;
  // The entry is in the second listing only.
  virtual void inServer(const Entry& entry) = 0;
  // The entry of the first listing and `found` of the second share the path.
  virtual void inBoth(const Entry& entry, const PVFile& found) = 0;

  // Throw ov::OVNullPointerException when the listing is missing.
  const PVIDirectoryList& firstList() const;
  const PVIDirectoryList& secondList() const;
  // Drops the references to the context and the listings.
  virtual void release();
  // The caller knows that the store held no row when its pass began and that nothing
  // but the pass writes rows until it ends (a first sync): an entry the stored listing
  // lacks is then stored nowhere (the pass lists each path once), and a comparer may add
  // its row without looking it up first.
  void assumeNothingStored() { nothingStored = true; }

 protected:
  // The context's state database; throws ov::OVNullPointerException without a context.
  PVFileStorage& store() const;
  // ON_LOCAL or ON_MODIFIED, the states of an item present locally.
  static bool isLocalPresent(PVFile::State state);
  // ON_REMOTE or ON_MODIFIED, the states of an item present on the server.
  static bool isRemotePresent(PVFile::State state);
  // Copies the server's `field` into the stored row when the row has it empty and the
  // server does not, without marking the row changed.
  void fillEmpty(const PVFile& stored, const PVFile& server, std::string PVFile::*field) const;
  // The store's update of a row read from the stored listing, only while the row is
  // still stored: one removed meanwhile is not inserted again from what was read, and
  // its folder is marked for the next pass. True when the row was written.
  bool updateStored(const PVFile& stored, PVFile::Mutator mutator, bool touch) const;
  // Whether the second (server) listing left the stored entry out although the server
  // holds it (PVIDirectoryList::isWithheld), by its key, identifier path or display path.
  bool isWithheldOnServer(const Entry& entry) const;
  // Whether `uid` is the identity of an item found moved in this comparison; it is taken
  // off `moved` then, as each move has one source.
  static bool takeMoveSource(std::vector<std::string>& moved, const std::string& uid);

  bool nothingStored = false;
  ov::OVAutoPtr<PVContextInstance> context;
  ov::OVAutoPtr<PVIDirectoryList> first;
  ov::OVAutoPtr<PVIDirectoryList> second;
};

// Compares two maps of the same kind (both directory maps or both file maps of the
// comparer's listings): every entry of the first map is looked up in both maps of the
// second listing (inBoth or inLocal), then every entry of the second map in both maps
// of the first listing (inServer when absent), each in key order; finally the comparer
// is released. An entry that is a file on one side and a directory on the other is
// present on both.
OV_API void diffListings(const PVIDirectoryList::Records& firstMap,
                         const PVIDirectoryList::Records& secondMap, PVListingComparer& comparer);

}  // namespace pv
