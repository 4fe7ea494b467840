#pragma once

#include "modules/core/src/engine/PVListingComparer.h"

namespace pv {

// Compares the file map of the stored listing (first) with that of the server listing
// (second) of one directory: new, changed and deleted server files become remote
// states of the stored records, and server metadata fills empty stored fields.
class OV_API PVDiffFileDatabaseToRemote : public PVListingComparer {
 public:
  using PVListingComparer::PVListingComparer;

  // A stored file the server no longer lists: ON_DELETED unless a rename is pending,
  // it is not present on the server, or the server listing is not whole (then nothing
  // is known of it, and it stays as stored).
  void inLocal(const Entry& entry) override;
  // A server file the database does not list here: ON_REMOTE with the server's etag,
  // unless the record found by identity or collection has that etag already.
  void inServer(const Entry& entry) override;
  // Present on both sides: first seen on the server, changed etag, or metadata fills.
  void inBoth(const Entry& entry, const PVFile& found) override;

 private:
  // A stored file the server was not known to hold, first seen there: one made here
  // (new or edited, not gone up yet) becomes a change on both sides, whose bytes the
  // dirty pass compares; one deleted here is the server's file to fetch; any other
  // takes the server's fields. Nothing while its upload runs.
  void takeFirstServerVersion(const PVFile& stored, const PVFile& server);
};

}  // namespace pv
