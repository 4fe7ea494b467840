#pragma once

#include <optional>
#include <string>
#include <vector>

#include "modules/core/src/common/PVFile.h"
#include "runtime/base/OVExport.h"

namespace pv {

class PVFileStorage;
class PVISyncModule;

// Folders another client renamed or moved on the server. The server renames a folder by
// giving it a new display name (its address stays) and moves it with its address, its
// item identifier and the value of its tag kept. Either is carried out here as a move
// of the local folder (PVCMovePath on the input queue), so that what the folder holds
// follows it and nothing is fetched again:
//
// - the folder's row gets remote state 6 and, in pathRename, the display path it has on
//   the server now; its display name and place stay until the local move is done, so
//   that the rows below it keep naming what the disk holds until then;
// - a folder is recognised by its own identifier path listed under another display
//   name, or by its tag (and item identifier) listed in another folder; a folder gone
//   from its folder's listing is looked for by its tag on the server before it is taken
//   for deleted there (settleGone);
// - two server folders never share one local folder: a move onto a display path that
//   another row holds, and a new server folder whose display path a row of another
//   folder holds, wait for the next pass (that row moves away or goes first).
//
// Used on the diff pool's worker only, within the comparisons' transactions (record)
// or between them (settleGone).
class OV_API PVServerMoves {
 public:
  // The stored folder that `server`, a folder only the server lists in the folder
  // compared, is: the row at its own identifier path when that row's display name is
  // another (a rename), or the one row elsewhere with its tag and its item identifier (a
  // move). Nothing when it is new here, or when it has no tag to go by.
  static std::optional<PVFile> storedFolderOf(PVFileStorage& store, const PVFile& server);

  // The display path a folder listed as `server` has here once moved: its parent's
  // display path and the server's display name. Nothing when that is no safe path.
  static std::optional<std::string> targetOf(PVFileStorage& store, const PVFile& server);

  // Whether another row than the one at `identifier` stands at the display path
  // `target`: a folder moved or made there would share the local folder with it.
  static bool displayPathTaken(PVFileStorage& store, const std::string& target,
                               const std::string& identifier);

  // Whether the display path `target` is the stored path of a folder other than the one
  // at `identifier` (a folder the server renamed keeps its stored path, its old name):
  // the store would take that folder's items for the items of a folder shown there.
  static bool storedPathTaken(PVFileStorage& store, const std::string& target,
                              const std::string& identifier);

  enum class Outcome { Recorded, AlreadyPending, Waits, NotAMove };
  // Records that the server moved (or renamed) the stored folder `stored` to the place
  // of `server`: remote state 6 with the new display path in pathRename, the folder's
  // own rows below it taken for present on the server again (a listing of its old place
  // found them gone). Waits (nothing written, the old place's folder marked for the next
  // pass) when the target's display path is another row's; already pending when that
  // very move is; not a move when the row moves here already, has a move of its own
  // pending, or stays where it is.
  static Outcome record(PVFileStorage& store, const PVFile& stored, const PVFile& server);

  // Before the move here of `folder` (remote state 6, its target in pathRename): a move
  // on the server moves the tags of what it moved on (their counters). The files below
  // it whose content the server holds as their rows have it (the server's content hash)
  // take the tags they have now, so that the comparison at the new place finds them in
  // step and nothing is fetched again. One listing of the moved tree; what cannot be
  // read is compared as it comes.
  static void adoptTags(PVFileStorage& store, const PVISyncModule& server, const PVFile& folder);

  // The gone folders of one pass (PVDiffDirectoryDatabaseToRemote::collectGone), once
  // every listing of the pass was compared: each one that a listing did not show at a new
  // place meanwhile is looked for on the server by its tag (`server`, when given);
  // found within the synchronised tree, its move is recorded, otherwise it is taken for
  // deleted on the server. A look-up that fails leaves the folder as it is, its
  // folder marked for the next pass.
  static void settleGone(PVFileStorage& store, const PVISyncModule* server,
                         const std::vector<PVFile>& gone);
};

}  // namespace pv
