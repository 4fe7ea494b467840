#pragma once

#include <string>
#include <vector>

#include "modules/core/src/engine/PVListingComparer.h"

namespace pv {

// Compares the directory map of a local listing (first) with that of the stored
// listing (second) of one directory.
class OV_API PVDiffDirectoryLocalToDatabase : public PVListingComparer {
 public:
  using PVListingComparer::PVListingComparer;

  // A local directory the database does not list here: new (inserted ON_LOCAL with a
  // new item id) or moved here (found by its identity while present on the server:
  // local state 6).
  void inLocal(const Entry& entry) override;
  // A stored directory no longer listed locally: ON_DELETED unless it was the source
  // of a move or a rename is pending.
  void inServer(const Entry& entry) override;
  // Present on both sides: ON_LOCAL with the local identity stored, unless already so
  // or a rename is pending.
  void inBoth(const Entry& entry, const PVFile& found) override;
  void release() override;

  // The item id of a new local directory made from `seed` (stored parent path, name
  // and identity): h = h * 101 + b over the bytes as signed values, modulo 2^64, its
  // low 48 bits as 12 lower-case hex digits. "ab" gives "0000000026a7".
  static std::string newDirectoryId(const std::string& seed);

  std::vector<std::string> consumedUids;
};

}  // namespace pv
