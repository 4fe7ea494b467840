#include "modules/core/src/engine/PVCommandGeneration.h"

#include <chrono>
#include <optional>

#include "modules/core/src/common/PVLocalGuard.h"
#include "modules/core/src/common/PVRecordPath.h"
#include "modules/core/src/common/PVShownPath.h"
#include "modules/core/src/common/commands/PVCommands.h"
#include "modules/core/src/engine/PVServerMoves.h"
#include "modules/core/src/storage/PVChangeMarkClock.h"
#include "runtime/base/OVLog.h"
#include "runtime/fs/OVFile.h"
#include "runtime/fs/OVPlaceholder.h"
#include "webdav/PVException.h"

namespace pv {

const std::vector<PVCommandGeneration::Rule>& PVCommandGeneration::table() {
  using S = PVFile;
  using A = Action;
  const Queue out = Queue::Output;
  const Queue in = Queue::Input;
  const Queue none = Queue::None;
  const char* const modifiedDeleted = "Collision! Local is modified while remote is deleted.";
  const char* const deletedModified = "Collision! Local is deleted while remote is modified.";
  static const std::vector<Rule> rules = {
      // {local, remote, queue, directory, file, placeholder, announce, notice}
      {S::ON_LOCAL, S::ON_UNKNOWN, out, A::CreateDir, A::CreateFile, true, true, nullptr},
      {S::ON_LOCAL, S::ON_MODIFIED, in, A::UpdateDir, A::UpdateFile, false, true, nullptr},
      {S::ON_MODIFIED, S::ON_MODIFIED, in, A::UpdateDir, A::UpdateFile, false, true, nullptr},
      {S::ON_MOVED, S::ON_MODIFIED, in, A::UpdateDir, A::UpdateFile, false, true, nullptr},
      {S::ON_LOCAL, S::ON_DELETED, in, A::DeleteDir, A::DeleteFile, false, true, nullptr},
      {S::ON_LOCAL, S::ON_MOVED, in, A::MovePath, A::UpdateFile, true, true, nullptr},
      {S::ON_MODIFIED, S::ON_MOVED, in, A::MovePath, A::UpdateFile, true, true, nullptr},
      {S::ON_MOVED, S::ON_MOVED, in, A::MovePath, A::UpdateFile, true, true, nullptr},
      {S::ON_MODIFIED, S::ON_REMOTE, out, A::UpdateDir, A::CreateFile, true, true, nullptr},
      {S::ON_NAME_FIXED, S::ON_REMOTE, out, A::UpdateDir, A::CreateFile, true, true, nullptr},
      {S::ON_MODIFIED, S::ON_UNKNOWN, out, A::UpdateDir, A::UpdateFile, true, true, nullptr},
      {S::ON_MODIFIED, S::ON_DELETED, none, A::None, A::None, false, false, modifiedDeleted},
      {S::ON_DELETED, S::ON_UNKNOWN, none, A::Remove, A::Remove, false, false, nullptr},
      {S::ON_UNKNOWN, S::ON_UNKNOWN, none, A::Remove, A::Remove, false, false, nullptr},
      {S::ON_UNKNOWN, S::ON_DELETED, none, A::Remove, A::Remove, false, false, nullptr},
      {S::ON_DELETED, S::ON_REMOTE, out, A::DeleteDir, A::DeleteFile, false, true, nullptr},
      {S::ON_DELETED, S::ON_MODIFIED, none, A::None, A::None, false, false, deletedModified},
      {S::ON_DELETED, S::ON_DELETED, in, A::DeleteDir, A::DeleteFile, false, false, nullptr},
      {S::ON_UNKNOWN, S::ON_REMOTE, in, A::CreateDir, A::CreateFile, true, true, nullptr},
      {S::ON_UNKNOWN, S::ON_MODIFIED, in, A::CreateDir, A::CreateFile, true, true, nullptr},
      {S::ON_MOVED, S::ON_REMOTE, out, A::MovePath, A::MoveFile, true, true, nullptr},
  };
  return rules;
}

const PVCommandGeneration::Rule* PVCommandGeneration::ruleFor(int32_t local, int32_t remote) {
  for (const Rule& rule : table()) {
    if (static_cast<int32_t>(rule.local) == local && static_cast<int32_t>(rule.remote) == remote)
      return &rule;
  }
  return nullptr;
}

PVCommandGeneration::PVCommandGeneration(ov::OVAutoPtr<PVILocalSyncModule> localModule,
                                         ov::OVAutoPtr<PVISyncModule> serverModule,
                                         ov::OVAutoPtr<PVContextInstance> context,
                                         std::function<void()> announce)
    : localModule(std::move(localModule)),
      serverModule(std::move(serverModule)),
      context(std::move(context)),
      announce(std::move(announce)) {}

void PVCommandGeneration::dropLocalMove(PVFile& record) {
  // The server version is fetched under the stored name. The file moved here stays a
  // file of its own: without its pending move the row no longer stands for it, and its
  // folder is marked so that the next pass finds it as a new local file and uploads it.
  PVFileStorage& store = context->files();
  const std::string target = record.pathRename;
  store.update(
      record,
      [](PVFile& row) {
        row.pathRename.clear();
        row.displayNameRename.clear();
      },
      false);
  record.pathRename.clear();
  record.displayNameRename.clear();
  if (target.empty()) return;
  const std::optional<PVRecordPath> moved = PVRecordPath::fromRecord(target, "rename target");
  if (!moved) return;
  PVRecordPath folder = moved->parent();
  const std::optional<PVRecordPath> shown = store.getDisplayPath2(folder);
  if (shown && !shown->isRoot()) folder = *shown;
  store.updateMemdb(folder, changeMarkNow(), std::string());
}

void PVCommandGeneration::pushOutput(cmd::PVICommand* command) {
  ov::OVAutoPtr<cmd::PVICommand> held(command);
  context->outputQueue().push(held);
  ++pushed;
}

void PVCommandGeneration::pushInput(cmd::PVILocalCommand* command) {
  ov::OVAutoPtr<cmd::PVILocalCommand> held(command);
  context->inputQueue().push(held);
  ++pushed;
}

std::string PVCommandGeneration::placeholderPath(const PVFile& record) const {
  const std::optional<PVRecordPath> identifier = PVRecordPath::fromRecord(record.path);
  if (!identifier) return std::string();
  const std::optional<PVRecordPath> display = context->files().getDisplayPathInFolder(*identifier);
  if (!display) return std::string();
  const std::string root = ov::fs::OVPlaceholder::instance().syncRoot();
  if (root.empty()) return std::string();
  return root + display->text();
}

void PVCommandGeneration::convertToPlaceholderFile(const PVFile& record, bool markInSync) {
  const std::string path = placeholderPath(record);
  if (path.empty()) return;
  // A file that is not on the disk yet (a server file about to be fetched) has nothing
  // to convert.
  if (!ov::fs::OVFile(ov::fs::OVPath::parse(path)).exists()) return;
  ov::fs::OVPlaceholder::instance().convertToPlaceholderFile(path, markInSync);
}

void PVCommandGeneration::convertToPlaceholderDirectory(const PVFile& record) {
  const std::string path = placeholderPath(record);
  if (path.empty()) return;
  if (ov::fs::OVPlaceholder::instance().convertToPlaceholderDirectory(path))
    context->files().setPlaceholder(record);
}

bool PVCommandGeneration::contentAway(const ov::fs::OVPath& path) {
  ov::fs::OVFile::EntryInfo info;
  return ov::fs::OVFile(path).getEntryInfo(info) && info.dataAway;
}

bool PVCommandGeneration::writtenSinceVerified(const PVFile& record, const PVLocalSeen& now,
                                               const ov::fs::OVPath& local) {
  // A placeholder whose content is away holds no bytes of its own to keep.
  if (record.hash.value.empty() || contentAway(local)) return false;
  bool verified = false;
  for (const PVFileStorage::RememberedHash& entry :
       context->files().rememberedHashes({record.localUid})) {
    if (entry.hash.value != record.hash.value) continue;
    verified = true;
    if (entry.stamp == PVLocalGuard::stampOf(now)) return false;
  }
  return verified;
}

void PVCommandGeneration::adoptMovedTags(const PVFile& record) {
  if (!serverModule) return;
  try {
    PVServerMoves::adoptTags(context->files(), *serverModule, record);
  } catch (const PVAuthenticationException&) {
    throw;
  } catch (const ov::OVException& error) {
    OV_LOG(ov::OV_LOG_ERROR, "Cannot keep the tags of {0} through its move: {1}\n",
           shownRecordPath(PVItemPaths::displayText(record)), error.message());
  }
}

bool PVCommandGeneration::generate(PVFile& record) {
  const int32_t l = static_cast<int32_t>(record.localState);
  const bool directory = record.isDirectory;
  const ov::fs::OVPath root = localModule->getRootDirectory();

  // A record whose local place is not a plain path inside the sync folder gets no
  // command: every command names a local path or reads a local file.
  const std::optional<PVRecordPath> shown = PVItemPaths::displayOf(record, "record");
  if (!shown) return false;
  if (!record.pathRename.empty() && !PVRecordPath::fromRecord(record.pathRename)) {
    OV_LOG(ov::OV_LOG_ERROR, "Refused rename target '{0}'\n", shownRecordPath(record.pathRename));
    return false;
  }
  const std::optional<PVItemPaths> paths = PVItemPaths::of(record, "record");
  if (!paths) return false;
  const ov::fs::OVPath local = paths->local(root);
  if (!directory && l != PVFile::ON_UNKNOWN && l != PVFile::ON_DELETED)
    record.absolutePath = local.toString();

  const Rule* rule = ruleFor(l, static_cast<int32_t>(record.remoteState));
  if (rule == nullptr) return false;
  // A transfer of this item still runs beside the pass: its row changes once it is
  // done, and the next pass looks at it again.
  if (context->outputQueue().holdsPath(record.path) || context->inputQueue().holdsPath(record.path))
    return false;

  if (rule->notice != nullptr) {
    ov::OVAutoPtr<PVIContextNotificationListener> target = context->notification();
    if (target) target->notify(2, rule->notice);
    return false;
  }
  const Action action = directory ? rule->directory : rule->file;
  if (action == Action::Remove) {
    PVFileStorage& store = context->files();
    ov::OVAutoPtr<PVIContextNotificationListener> target = context->notification();
    if (directory) {
      store.removeDirectory(record);
      if (target) target->onDirectoryDeleted(record);
    } else {
      store.remove(record);
      if (target) target->onItemDeleted(record);
    }
    return false;
  }

  if (rule->announce) announce();
  if (!directory && rule->local == PVFile::ON_MOVED && rule->remote == PVFile::ON_MODIFIED)
    dropLocalMove(record);
  if (!directory && rule->local == PVFile::ON_LOCAL && rule->remote == PVFile::ON_UNKNOWN &&
      record.size == 0 && emptyFilesSeen.erase(record.path) == 0) {
    // A new empty file is mostly filled right after it is made: it goes up once it
    // has stayed empty through one pass (a filled one comes back as changed).
    emptyFilesSeen.insert(record.path);
    return true;
  }
  // The local entry an input command acts on, and how much of it the command's check
  // covers: a folder deleted here takes everything below it along.
  // An upload's is the file whose content it sends.
  std::optional<ov::fs::OVPath> target;
  PVLocalGuard::Scope scope = PVLocalGuard::Scope::Entry;
  const bool uploads = rule->queue == Queue::Output &&
                       (action == Action::CreateFile || action == Action::UpdateFile);
  if (uploads) target = local;
  if (rule->queue == Queue::Input && action != Action::MoveFile) {
    if (action == Action::UpdateDir) {
      if (const std::optional<PVRecordPath> source = PVRecordPath::fromRecord(record.pathRename)) {
        target = source->toLocal(root);
      }
    } else {
      target = local;
    }
    if (action == Action::DeleteDir) scope = PVLocalGuard::Scope::Tree;
  }
  // A folder taken for unchanged that the command deletes with everything below it:
  // something in it changed while the pass ran (a file saved into it, one edited), which
  // the deletion would take along. Its tree is read once, for this and for the check.
  std::optional<PVLocalSeen> treeNow;
  if (target && directory && action == Action::DeleteDir && l == PVFile::ON_LOCAL) {
    treeNow = PVLocalGuard::look(*target, scope);
    if (treeNow->state == PVLocalSeen::PRESENT && treeNow->directory &&
        treeNow->changedNs >= passBeganNs) {
      OV_LOG(ov::OV_LOG_INFO, "{0} changed while the pass ran: left for the next pass\n",
             target->toString(ov::fs::OVPath::Unix));
      context->files().updateMemdb(shown->parent().asDirectory(), changeMarkNow(), std::string());
      return true;
    }
  }
  if (target && !directory && !record.localUid.empty()) {
    // The listing that decided took the file's identity into the row: another file in
    // its place (one saved by writing a new file and renaming it over) came after it,
    // and the next pass, which lists the folder anew, decides for it. So too for a file
    // taken for unchanged that the command replaces, moves or removes, written since its
    // bytes were last found to be the row's or while the pass ran: an edit the command
    // must not take.
    const PVLocalSeen now = PVLocalGuard::look(*target);
    const bool present = now.state == PVLocalSeen::PRESENT && !now.directory;
    const bool takenUnchanged = l == PVFile::ON_LOCAL && rule->queue == Queue::Input;
    if (present && (now.identity != record.localUid ||
                    (takenUnchanged && (now.changedNs >= passBeganNs ||
                                        writtenSinceVerified(record, now, *target))))) {
      OV_LOG(ov::OV_LOG_INFO, "{0} changed since the pass saw it: left for the next pass\n",
             target->toString(ov::fs::OVPath::Unix));
      context->files().updateMemdb(shown->parent().asDirectory(), changeMarkNow(), std::string());
      return true;
    }
  }
  if (uploads && !directory && contentAway(local)) {
    // The server's bytes were freed up here after the pass read this file: an upload
    // would read the empty file beneath the placeholder and send it over them.
    OV_LOG(ov::OV_LOG_INFO, "{0}: its content is on the server only, nothing to upload\n",
           local.toString(ov::fs::OVPath::Unix));
    return false;
  }
  // The pass found no local entry for the record (none here yet, or deleted here): what
  // it saw is that nothing was there, whatever the disk holds by now. An entry that
  // appeared since (a file the user saved under the server file's name, one made again
  // after its deletion) is the next pass's to decide: taken for what the pass saw, a
  // download would replace it and a deletion remove it; nor is it made a placeholder in
  // sync here, which would let its bytes be freed up before anything compared them.
  const bool sawNothing = l == PVFile::ON_UNKNOWN || l == PVFile::ON_DELETED;
  if (rule->placeholder && !(sawNothing && !directory)) {
    if (directory) {
      convertToPlaceholderDirectory(record);
    } else {
      // Until the server holds a file's bytes, nothing may free them up here: the upload
      // marks it in sync once it is done.
      convertToPlaceholderFile(record, !uploads);
    }
  }

  // A file's content is read from the side it goes from: the disk for the server, the
  // server for the disk.
  auto content = [this, &record, &paths, rule]() -> ov::OVIInputStreamBase* {
    if (rule->queue == Queue::Output)
      return localModule->getInputStream(paths->display.toRelative());
    return serverModule->getInputStream(paths->identifier.toRelative(),
                                        static_cast<uint64_t>(record.size), record.entityTag());
  };
  // What the pass saw of the command's entry, taken after the placeholder step above
  // (which changes the entry's attributes, not its content) and, for an upload, before
  // its content is opened: the command checks it just before it acts.
  if (target) {
    if (sawNothing) {
      PVLocalSeen absent;
      absent.state = PVLocalSeen::ABSENT;
      record.seen = absent;
    } else {
      record.seen = treeNow ? *treeNow : PVLocalGuard::look(*target, scope);
    }
  }
  // An entry made or replaced here goes into the folder this pass saw, or into none: a
  // folder moved or deleted (here or on the server) before the command acts takes
  // neither the entry nor a folder made again for it at its old place.
  const bool makesHere =
      action == Action::CreateFile || action == Action::CreateDir || action == Action::UpdateFile;
  if (rule->queue == Queue::Input && makesHere && !paths->display.parent().isRoot()) {
    record.seenFolder = PVLocalGuard::look(paths->display.parent().toLocal(root));
  }
  // A folder made on the server is the one this pass found here.
  if (rule->queue == Queue::Output && directory && action == Action::CreateDir) {
    record.seen = PVLocalGuard::look(local);
  }
  auto push = [this, rule](auto* command) {
    if (rule->queue == Queue::Output) {
      pushOutput(command);
    } else {
      pushInput(command);
    }
  };
  switch (action) {
    case Action::CreateDir:
      push(new cmd::PVCCreateDir(record));
      break;
    case Action::CreateFile:
      push(new cmd::PVCCreateFile(record, content()));
      break;
    case Action::UpdateDir:
      push(new cmd::PVCUpdateDir(record));
      break;
    case Action::UpdateFile:
      push(new cmd::PVCUpdateFile(record, content()));
      break;
    case Action::DeleteDir:
      push(new cmd::PVCDeleteDir(record));
      break;
    case Action::DeleteFile:
      push(new cmd::PVCDeleteFile(record));
      break;
    case Action::MovePath:
      // A folder the server moved: what moved with it keeps its content here.
      if (rule->queue == Queue::Input) adoptMovedTags(record);
      push(new cmd::PVCMovePath(record));
      break;
    case Action::MoveFile:
      push(new cmd::PVCMoveFile(record));
      break;
    case Action::None:
    case Action::Remove:
      break;
  }
  return false;
}

}  // namespace pv
