#pragma once

#include <deque>
#include <set>
#include <string>
#include <vector>

#include "modules/core/src/engine/PVListingComparer.h"
#include "runtime/fs/OVPath.h"

namespace pv {

// Compares the directory map of the stored listing (first) with that of the server
// listing (second) of one directory, and queues the directories the caller may list
// next: every directory present on both sides (by its stored path) and every directory
// only on the server.
class OV_API PVDiffDirectoryDatabaseToRemote : public PVListingComparer {
 public:
  // `pendingDirectories` belongs to the caller and may be null (nothing is queued).
  PVDiffDirectoryDatabaseToRemote(ov::OVAutoPtr<PVContextInstance> context,
                                  ov::OVAutoPtr<PVIDirectoryList> first,
                                  ov::OVAutoPtr<PVIDirectoryList> second,
                                  std::deque<ov::fs::OVPath>* pendingDirectories);

  // Stored folders the server no longer lists in this folder are handed to `gone`
  // (owned by the caller) instead of being taken for deleted there: the caller finds out
  // whether the server moved them elsewhere before it takes any for deleted
  // (takeForDeleted, PVServerMoves).
  void collectGone(std::vector<PVFile>* gone) { this->gone = gone; }

  // A stored directory the server no longer lists: ON_DELETED on the server side unless
  // a rename is pending, it is not present there, the server lists it under another name
  // (a rename there), or the server listing is not whole.
  void inLocal(const Entry& entry) override;
  // A server directory the database does not list here: new (ON_REMOTE), or a stored
  // folder the server moved here or gave another name (see PVServerMoves::record).
  void inServer(const Entry& entry) override;
  // Present on both sides: queued, first seen on the server, or metadata fills.
  void inBoth(const Entry& entry, const PVFile& found) override;

  // What inLocal does with a gone folder that no move accounts for: ON_DELETED on the
  // server side (the row as it is stored now, unless a rename became pending meanwhile).
  static void takeForDeleted(PVFileStorage& store, const PVFile& folder);

 private:
  void queue(const ov::fs::OVPath& path);
  // Whether the server listing holds the stored folder under another key: its own
  // identifier path listed under a new display name, or its tag elsewhere in the list.
  bool listedElsewhere(const PVFile& stored);

  std::deque<ov::fs::OVPath>* pendingDirectories = nullptr;
  std::vector<PVFile>* gone = nullptr;
  // The identifier paths and tags of the listed server folders, read on first use.
  bool listedRead = false;
  std::set<std::string> listedIdentifiers;
  std::set<std::string> listedTags;
};

}  // namespace pv
