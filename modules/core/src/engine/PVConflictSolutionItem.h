#pragma once

#include <cstdint>
#include <string>

namespace pv {

// How one collision between a local and a server change is settled in a dirty pass.
struct PVConflictSolutionItem {
  // The local change wins: the server deletion is dropped.
  static constexpr int32_t kLocalWins = 2;
  // The server change wins: the local deletion is dropped.
  static constexpr int32_t kServerWins = 3;
  // Both survive: the local file takes `newName`, the server version the old name.
  static constexpr int32_t kKeepBoth = 4;
  // Nothing to settle: both sides hold the same bytes, the record is in step again.
  static constexpr int32_t kSameContent = 5;

  int32_t solution = 0;
  // For kKeepBoth, the local copy's file name (no folder); empty otherwise.
  std::string newName;
};

}  // namespace pv
