/*
 * Turns the verdicts of a directory comparison into store states and queued commands; the folders
 * themselves are made or deleted later, when those commands run. A folder present on both sides
 * goes to the caller's pending queue for a closer compare, and a deletion becomes one command. A
 * folder new on one side is walked level by level with a local work list, which yields a create
 * command for each accepted entry. Store states are written before the matching command is pushed,
 * because commands can run while this code is still working and record their own outcome.
 */
#include "modules/core/src/engine/PVDirectoryDiffActions.h"

#include <deque>

#include "modules/core/src/PVContextInstance.h"
#include "modules/core/src/common/PVRecordPath.h"
#include "modules/core/src/common/PVShownPath.h"
#include "modules/core/src/common/commands/PVCommands.h"
#include "modules/core/src/engine/PVDiffFileLocalToDatabase.h"
#include "runtime/base/OVLog.h"
#include "runtime/fs/OVFile.h"
#include "runtime/io/OVInputFilesStream.h"
#include "webdav/PVException.h"

namespace pv {

namespace {

// Pushes a new command (count 1): the queue takes its own reference and ours goes
// with `held`.
void pushOutput(PVContextInstance& context, cmd::PVICommand* command) {
  ov::OVAutoPtr<cmd::PVICommand> held(command);
  context.outputQueue().push(held);
}

// Same hand-over as pushOutput, so callers pass a freshly made command and must not use or delete
// it afterwards.
void pushInput(PVContextInstance& context, cmd::PVILocalCommand* command) {
  ov::OVAutoPtr<cmd::PVILocalCommand> held(command);
  context.inputQueue().push(held);
}

// A stored row for a record that has none yet; an existing row is kept as it is.
void addIfMissing(PVFileStorage& store, const PVFile& record) {
  // Only whether a row was found matters here; what is read into `stored` is dropped.
  PVFile stored;
  if (!store.tryGetRecord(record, stored)) store.add(record);
}

// The server record may become a local path: a plain relative path that stays inside
// the local root.
bool isSafeDownload(const PVFile& record) {
  return PVRecordPath::fromRecord(record.path, "server entry").has_value();
}

}  // namespace

PVDirectoryDiffActions::PVDirectoryDiffActions(ov::OVAutoPtr<PVILocalSyncModule> localModule,
                                               ov::OVAutoPtr<PVISyncModule> serverModule,
                                               std::queue<ov::fs::OVPath>& pendingDirectories)
    : pendingDirectories(pendingDirectories),
      localModule(std::move(localModule)),
      serverModule(std::move(serverModule)) {}

// The copy refers to the same pending queue as its source, so that queue must outlive both. The
// OVRef base is built anew instead of being copied.
PVDirectoryDiffActions::PVDirectoryDiffActions(const PVDirectoryDiffActions& other)
    : PVIDiffActions(),
      ov::OVRef(),
      pendingDirectories(other.pendingDirectories),
      localModule(other.localModule),
      serverModule(other.serverModule) {}

PVDirectoryDiffActions::~PVDirectoryDiffActions() = default;

void PVDirectoryDiffActions::onSync(const PVFile& a, const PVFile& /*b*/,
                                    ov::OVAutoPtr<PVContextInstance>& context) {
  if (const auto folder = PVRecordPath::fromRecord(a.path, "folder")) {
    pendingDirectories.push(folder->asDirectory().toRelative());
  }
  // A row the store already knows is left alone, `updated` stamp included, so a folder in step
  // does not show up as changed just because it was compared.
  PVFileStorage& store = context->files();
  PVFile stored;
  if (!store.tryGetRecord(a, stored)) {
    store.add(a);
    store.update(a, PVFile::state(static_cast<PVFile::StoreState>(3)), true);
  }
}

void PVDirectoryDiffActions::onCreateLocal(const PVFile& a,
                                           ov::OVAutoPtr<PVContextInstance>& context) {
  downloadRemoteDirectory(a, a, context);
}

void PVDirectoryDiffActions::onCreateRemote(const PVFile& a, const PVFile& b,
                                            ov::OVAutoPtr<PVContextInstance>& context) {
  uploadRemoteDirectory(a, b, context);
}

// "Local" names the side that is changed, hence the download state and the input queue. One
// command stands for the whole folder: nothing below it is listed here.
void PVDirectoryDiffActions::onDeleteLocal(const PVFile& a,
                                           ov::OVAutoPtr<PVContextInstance>& context) {
  context->files().update(a, PVFile::state(PVFile::STORE_DOWNLOAD_QUEUED), true);
  pushInput(*context, new cmd::PVCDeleteDir(a));
}

// Mirror of onDeleteLocal, with the upload state and the output queue.
void PVDirectoryDiffActions::onDeleteRemote(const PVFile& a,
                                            ov::OVAutoPtr<PVContextInstance>& context) {
  context->files().update(a, PVFile::state(PVFile::STORE_UPLOAD_QUEUED), true);
  pushOutput(*context, new cmd::PVCDeleteDir(a));
}

void PVDirectoryDiffActions::uploadRemoteDirectory(const PVFile& a, const PVFile& b,
                                                   ov::OVAutoPtr<PVContextInstance>& context) {
  OV_LOG(ov::OV_LOG_INFO, "New dir {0} -> {1} recursive full upload\n", pv::shownRecordPath(a.path),
         pv::shownRecordPath(b.path));
  PVFileStorage& store = context->files();
  const std::optional<PVRecordPath> top = PVRecordPath::fromRecord(a.path, "local folder");
  // Leaves before the first store write or push, so a refused path has no effect.
  if (!top) return;
  std::deque<PVRecordPath> folders{*top};
  store.update(a, PVFile::state(PVFile::STORE_UPLOAD_QUEUED), true);
  pushOutput(*context, new cmd::PVCCreateDir(b));
  // Folders are taken from the front and added at the back, so a folder's create command is queued
  // before anything inside it. For x holding folder x/y and file x/f, with file x/y/g inside y,
  // the order is x, x/y, x/f, x/y/g.
  while (!folders.empty()) {
    // A copy, since pop_front destroys the element a reference would point to.
    const PVRecordPath folder = folders.front();
    folders.pop_front();
    // A listing that throws is not caught here: the walk ends, and the commands pushed so far stay
    // queued.
    ov::OVAutoPtr<PVIDirectoryList> listing = localModule->getDirectoryList(folder.toRelative());
    for (const auto& entry : listing->directories()) {
      const std::optional<PVRecordPath> listed =
          PVRecordPath::fromRecord(entry.second.path, "local folder");
      if (!listed) continue;
      const PVRecordPath path = listed->asDirectory();
      folders.push_back(path);
      store.update(a, PVFile::state(PVFile::STORE_UPLOAD_QUEUED), true);
      pushOutput(*context, new cmd::PVCCreateDir(PVFile(path.toRelative())));
    }
    for (const auto& entry : listing->files()) {
      const PVFile& record = entry.second;
      // The same files a folder compare leaves out: hidden, temporary or unreadable.
      if (!PVDiffFileLocalToDatabase::isVisibleFile(record)) continue;
      store.update(a, PVFile::state(PVFile::STORE_UPLOAD_QUEUED), true);
      auto* stream = new ov::OVInputFilesStream(ov::fs::OVFile(record.absolutePath), true);
      pushOutput(*context, new cmd::PVCCreateFile(record, stream));
    }
  }
}

// `a` is the record stored and created here, `b` the folder listed on the server; onCreateLocal
// passes the same record for both. Both paths are checked before anything is written or queued.
void PVDirectoryDiffActions::downloadRemoteDirectory(const PVFile& a, const PVFile& b,
                                                     ov::OVAutoPtr<PVContextInstance>& context) {
  OV_LOG(ov::OV_LOG_INFO, "New dir {0} -> {1} recursive full download\n",
         pv::shownRecordPath(b.path), pv::shownRecordPath(a.path));
  if (!isSafeDownload(a)) return;
  const std::optional<PVRecordPath> top = PVRecordPath::fromRecord(b.path, "server folder");
  if (!top) return;
  PVFileStorage& store = context->files();
  std::deque<PVRecordPath> folders{*top};
  // The row has to exist before its state can be set, and the state has to be set before the
  // command can run.
  addIfMissing(store, a);
  store.update(a, PVFile::state(PVFile::STORE_DOWNLOAD_QUEUED), true);
  pushInput(*context, new cmd::PVCCreateDir(a));
  while (!folders.empty()) {
    const PVRecordPath folder = folders.front();
    folders.pop_front();
    ov::OVAutoPtr<PVIDirectoryList> listing;
    // A timeout or a missing folder costs only that folder's content: its own row and create
    // command are already queued, and the folders after it are still walked. An exception matching
    // neither catch leaves the method.
    try {
      listing = serverModule->getDirectoryList(folder.toRelative(), false, true,
                                               PVIDirectoryList::ListAll);
    } catch (const PVTimeoutException&) {
      OV_LOG(ov::OV_LOG_INFO, "Error listing folder {0} from the server: Connection timeout\n",
             shownRecordPath(folder.text()));
      // `listing` is still unset here, so the loops below must not be reached.
      continue;
    } catch (const PVNotFoundException&) {
      // Deleted on the server meanwhile: nothing of it to fetch; the deletion shows in
      // its parent's next listing.
      OV_LOG(ov::OV_LOG_INFO, "Folder {0} is gone from the server\n",
             shownRecordPath(folder.text()));
      continue;
    }
    for (const auto& entry : listing->directories()) {
      // The listed record travels with its identity, size and etag.
      PVFile record = entry.second;
      const std::optional<PVRecordPath> listed =
          PVRecordPath::fromRecord(record.path, "server entry");
      // Skipped before the push to `folders`, so nothing below a refused entry is ever asked for.
      if (!listed) continue;
      folders.push_back(listed->asDirectory());
      addIfMissing(store, record);
      store.update(record, PVFile::state(PVFile::STORE_DOWNLOAD_QUEUED), true);
      pushInput(*context, new cmd::PVCCreateDir(record));
    }
    for (const auto& entry : listing->files()) {
      // The upload's visibility filter has no counterpart here: a listed file is fetched whenever
      // its path is accepted.
      PVFile record = entry.second;
      const std::optional<PVRecordPath> listed =
          PVRecordPath::fromRecord(record.path, "server entry");
      if (!listed) continue;
      addIfMissing(store, record);
      store.update(record, PVFile::state(PVFile::STORE_DOWNLOAD_QUEUED), true);
      // Size and entity tag come from the listing, so the request describes the version that was
      // just listed.
      auto* stream = serverModule->getInputStream(
          listed->toRelative(), static_cast<uint64_t>(record.size), record.entityTag());
      pushInput(*context, new cmd::PVCCreateFile(record, stream));
    }
  }
}

}  // namespace pv
