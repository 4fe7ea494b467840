#pragma once

#include <cstdint>
#include <functional>
#include <limits>
#include <set>
#include <string>
#include <vector>

#include "modules/core/src/PVContextInstance.h"
#include "modules/core/src/common/PVFile.h"
#include "modules/core/src/common/PVILocalSyncModule.h"
#include "modules/core/src/common/PVISyncModule.h"
#include "runtime/base/OVAutoPtr.h"
#include "runtime/base/OVExport.h"
#include "runtime/fs/OVFile.h"
#include "runtime/fs/OVPath.h"

namespace pv {

// Turns one changed record of the dirty pass into what its pair of states asks for: a
// command on the output queue (to the server) or on the input queue (to the disk), a
// placeholder made of the local item first, the record removed from the store, or a
// collision notice. The pairs and what each does are the rows of `table()`; a pair
// without a row does nothing.
//
// A record whose local place or rename target is not a plain path inside the sync
// folder gets no command. A new empty local file goes up only once it has stayed
// empty through one pass; until then `generate` asks for it to be handed on again.
//
// Not thread-safe: the diff pool's worker is the only thread that calls it (and so the
// only thread that pushes the commands it makes).
class OV_API PVCommandGeneration {
 public:
  enum class Queue { None, Output, Input };
  enum class Action {
    None,
    CreateDir,
    CreateFile,
    UpdateDir,
    UpdateFile,
    DeleteDir,
    DeleteFile,
    MovePath,
    MoveFile,
    // The record leaves the store; the listener is told.
    Remove,
  };
  // One row: for {local, remote}, the command for a folder and for a file on `queue`,
  // whether the local item becomes a placeholder first, whether the row opens a batch
  // (the listener's progress start), and the collision notice (or nullptr).
  struct Rule {
    PVFile::State local;
    PVFile::State remote;
    Queue queue;
    Action directory;
    Action file;
    bool placeholder;
    bool announce;
    const char* notice;
  };

  // Every row; no pair appears twice.
  static const std::vector<Rule>& table();
  // The row for a pair, or nullptr.
  static const Rule* ruleFor(int32_t local, int32_t remote);

  // `announce` opens the batch (called for the rows that say so). Modules and context
  // are shared with the pool that owns this object.
  PVCommandGeneration(ov::OVAutoPtr<PVILocalSyncModule> localModule,
                      ov::OVAutoPtr<PVISyncModule> serverModule,
                      ov::OVAutoPtr<PVContextInstance> context, std::function<void()> announce);
  PVCommandGeneration(const PVCommandGeneration&) = delete;
  PVCommandGeneration& operator=(const PVCommandGeneration&) = delete;

  // Makes what the record's states ask for. May update the record (its absolute path,
  // a dropped local move) and the store. True when the record is to be handed on again
  // in the next pass. Failures of the store or the modules pass out.
  bool generate(PVFile& record);

  // The pass that hands records on begins (read from the file system's clock): an entry
  // the pass took for unchanged whose change time is at or after this moment changed
  // while the pass ran, and the command that would replace or remove it waits for the
  // next pass. Until the first call no entry counts as changed this way.
  void beginPass() { passBeganNs = ov::fs::OVFile::fileClockNs(); }

  // Commands pushed since the last resetQueued.
  uint64_t queued() const { return pushed; }
  void resetQueued() { pushed = 0; }

 private:
  // Forgets the local move of a file whose server version is fetched under its stored
  // name, and marks the moved file's folder for the next pass.
  void dropLocalMove(PVFile& record);
  // Before a folder the server moved is moved here: the tags its files have now on the
  // server, for those whose content is still the rows' (PVServerMoves::adoptTags). A
  // failure to read them is logged and changes nothing.
  void adoptMovedTags(const PVFile& record);
  // The full local path of the record's display path under the placeholder layer's
  // sync root; empty when the record's path does not parse or no root is registered.
  std::string placeholderPath(const PVFile& record) const;
  // `markInSync` false for a file whose bytes are about to go up: it is marked in sync
  // once the server holds them.
  void convertToPlaceholderFile(const PVFile& record, bool markInSync);
  void convertToPlaceholderDirectory(const PVFile& record);
  // True when the file of a record whose bytes the row names (the pass took it for
  // unchanged) was written after those bytes were last found in it: the store remembers
  // the stamp the file had when its content was last hashed, and `now` (the file at
  // `local`) has another one. False when nothing was remembered for the row's bytes (no
  // knowing) or the content is away (nothing of it here to lose).
  bool writtenSinceVerified(const PVFile& record, const PVLocalSeen& now,
                            const ov::fs::OVPath& local);
  // True when the file at `path` is a placeholder whose content is still on the server:
  // its real file holds nothing, so there is nothing of it to send. A file that cannot
  // be looked at is not taken as away (its upload fails and is told).
  static bool contentAway(const ov::fs::OVPath& path);
  void pushOutput(cmd::PVICommand* command);
  void pushInput(cmd::PVILocalCommand* command);

  ov::OVAutoPtr<PVILocalSyncModule> localModule;
  ov::OVAutoPtr<PVISyncModule> serverModule;
  ov::OVAutoPtr<PVContextInstance> context;
  std::function<void()> announce;
  uint64_t pushed = 0;
  int64_t passBeganNs = std::numeric_limits<int64_t>::max();
  // New empty files seen by an earlier pass (stored paths): one that stays empty through
  // a pass is uploaded.
  std::set<std::string> emptyFilesSeen;
};

}  // namespace pv
