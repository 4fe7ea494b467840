#include "modules/core/src/modules/parvel/PVCommandsProcessor.h"

#include <algorithm>
#include <chrono>
#include <exception>
#include <memory>
#include <stdexcept>

#include "modules/core/src/PVContextInstance.h"
#include "modules/core/src/common/PVCoreExceptions.h"
#include "modules/core/src/common/PVIContextNotificationListener.h"
#include "modules/core/src/common/PVLocalGuard.h"
#include "modules/core/src/common/PVShownPath.h"
#include "modules/core/src/common/commands/PVCommands.h"
#include "modules/core/src/modules/parvel/PVSyncParvelDirectoryList.h"
#include "modules/core/src/storage/PVBlacklist.h"
#include "modules/core/src/storage/PVChangeMarkClock.h"
#include "modules/core/src/storage/PVFileStorage.h"
#include "runtime/base/OVException.h"
#include "runtime/base/OVLog.h"
#include "runtime/crypto/OVSHA256Ctx.h"
#include "runtime/fs/OVFile.h"
#include "runtime/fs/OVPlaceholder.h"
#include "runtime/io/OVInputProgressStream.h"
#include "webdav/PVException.h"
#include "webdav/PVWebdavClient.h"
#include "webdav/PVWebdavResource.h"

namespace pv {
namespace module {

namespace {

const char* const kWebdavRoot = "/webdav/";

std::string unixText(const ov::fs::OVPath& path) { return path.toString(ov::fs::OVPath::Unix); }

// The shared folder (owner\folder\) a listing names by its server path
// ("/webdav/owner/folder/"); nothing, logged, when a name in it is not a plain name.
std::optional<PVRecordPath> sharedFolderOf(const std::string& serverPath) {
  ov::fs::OVPath relative = ov::fs::OVPath::parse(serverPath);
  relative.removeDir();  // the WebDAV root
  return PVRecordPath::fromRelative(relative.makeDirectory(), "shared folder");
}

// `directories` is a prefix of `path`'s directories (whole names), or they are equal.
bool startsWith(const PVRecordPath& path, const std::vector<std::string>& directories) {
  const std::vector<std::string> dirs = path.isDirectory() ? path.names() : path.parent().names();
  if (directories.size() > dirs.size()) return false;
  return std::equal(directories.begin(), directories.end(), dirs.begin());
}

// A server's entity tag read as the store keeps it; empty when it is not of the
// server's "value:counter" form.
PVHash packedTag(const std::string& text) {
  PVHash tag;
  try {
    tag.setPackedHash(text);
  } catch (const std::exception&) {
    tag = PVHash();
  }
  return tag;
}

// Passes an upload's body through and hashes exactly the bytes the request sends: the
// first `length` bytes read since the last rewind (a body that grows meanwhile is cut
// there), or every byte read when the length is not known.
class HashingStream : public ov::OVIInputStreamBase {
 public:
  // Takes one count on `inner` (not null), released by the destructor.
  HashingStream(ov::OVIInputStreamBase* inner, int64_t length) : _inner(inner), _length(length) {
    _inner->retain();
  }
  ~HashingStream() override { _inner->release(); }

  uint64_t read(unsigned char* buffer, uint64_t length) override {
    const uint64_t count = _inner->read(buffer, length);
    uint64_t hashed = count;
    if (_length >= 0) {
      const uint64_t left = static_cast<uint64_t>(_length) - std::min<uint64_t>(_done, _length);
      hashed = std::min(count, left);
    }
    if (hashed > 0) _hash->update(buffer, hashed);
    _done += hashed;
    return count;
  }
  void reset() override {
    _inner->reset();
    restart();
  }
  void reset(const ov::OVSharedPtr<ov::OVCancellationToken>& token) override {
    _inner->reset(token);
    restart();
  }
  ov::OVSharedPtr<ov::OVCancellationToken> cancellationToken() override {
    return _inner->cancellationToken();
  }
  std::future<uint64_t> readAsync(unsigned char* buffer, uint64_t length,
                                  ReadCallback callback) override {
    return _inner->readAsync(buffer, length, std::move(callback));
  }
  bool eof() override { return _inner->eof(); }
  int64_t getFixedSize() override { return _inner->getFixedSize(); }
  bool hasFixedSize() override { return _inner->hasFixedSize(); }
  bool isValid() override { return _inner->isValid(); }
  std::string getShareLink() override { return _inner->getShareLink(); }

  // The hash of the bytes sent ("{hex}:0"); empty when fewer than the length were read.
  PVHash sentHash() {
    if (_length >= 0 && _done != static_cast<uint64_t>(_length)) return PVHash();
    _hash->finish();
    return PVHash(_hash->digest.toHex(), 0);
  }

 private:
  void restart() {
    _hash.reset(new ov::crypto::OVSHA256Ctx());
    _done = 0;
  }

  ov::OVIInputStreamBase* _inner;
  int64_t _length;
  uint64_t _done = 0;
  std::unique_ptr<ov::crypto::OVSHA256Ctx> _hash{new ov::crypto::OVSHA256Ctx()};
};

}  // namespace

PVCommandsProcessor::PVCommandsProcessor(PVWebdavClient* client, const ov::fs::OVPath& rootPath,
                                         const std::string& syncPath)
    : _client(client), _rootPath(rootPath), _syncPath(syncPath) {
  _rootPath.makeDirectory();
}

PVCommandsProcessor::~PVCommandsProcessor() = default;

PVContextInstance& PVCommandsProcessor::requireContext() const {
  if (!context) throw ov::OVNullPointerException("The commands processor has no context.", 0);
  return *context;
}

// The answers of configure's requests: the accounts' collections, then each
// account's folders (by the account's relative path), up to the first failure.
class PVCommandsProcessor::SharedListing {
 public:
  // Thrown by applyShared before anything changes (no user name, no context).
  std::exception_ptr failure;
  std::string userName;
  std::unique_ptr<PVSyncParvelDirectoryList> accounts;
  std::map<std::string, std::unique_ptr<PVSyncParvelDirectoryList>> folders;
  bool answered = false;
};

void PVCommandsProcessor::configure(const Settings& settings, const PVWebdavClient& connection) {
  applyShared(*readShared(settings, connection), connection);
}

std::shared_ptr<PVCommandsProcessor::SharedListing> PVCommandsProcessor::readShared(
    const Settings& settings, const PVWebdavClient& connection) const {
  auto listing = std::make_shared<SharedListing>();
  try {
    auto name = settings.find("userName");
    if (name == settings.end()) throw std::out_of_range("invalid map<K, T> key");
    listing->userName = name->second.toString();
    requireContext();
  } catch (...) {
    listing->failure = std::current_exception();
    return listing;
  }
  listing->accounts = PVSyncParvelDirectoryList::read(connection, ov::fs::OVPath(),
                                                      ov::fs::OVPath::parse(kWebdavRoot), false,
                                                      PVIDirectoryList::ListCollections, context);
  if (listing->accounts->answeredCollections().empty()) {
    listing->answered = !listing->accounts->failed();
    return listing;
  }
  for (const std::string& account : listing->accounts->answeredCollections()) {
    ov::fs::OVPath relative = ov::fs::OVPath::parse(account);
    relative.removeDir();
    // The own account is left out by configure's blacklist: not asked for (should the
    // blacklist keep it after all, applyShared lists it then).
    if (relative.getDirs().size() == 1 && relative.getDirs()[0] == listing->userName) continue;
    const std::string key = relative.toString();
    if (listing->folders.count(key) != 0) continue;
    auto folders =
        PVSyncParvelDirectoryList::read(connection, relative, ov::fs::OVPath::parse(kWebdavRoot),
                                        false, PVIDirectoryList::ListCollections, context);
    const bool failed = folders->failed();
    listing->folders.emplace(key, std::move(folders));
    // configure sends nothing after a failed request.
    if (failed) return listing;
  }
  listing->answered = true;
  return listing;
}

bool PVCommandsProcessor::answered(const SharedListing& listing) { return listing.answered; }

bool PVCommandsProcessor::mayBeShared(const SharedListing& listing, const PVRecordPath& path) {
  std::vector<PVRecordPath> roots;
  for (const auto& account : listing.folders) {
    for (const std::string& folder : account.second->answeredCollections()) {
      if (const std::optional<PVRecordPath> root = sharedFolderOf(folder)) roots.push_back(*root);
    }
  }
  return sharedRootIn(roots, path).has_value();
}

void PVCommandsProcessor::applyShared(SharedListing& listing, const PVWebdavClient& connection) {
  if (listing.failure) std::rethrow_exception(listing.failure);
  const std::string& userName = listing.userName;
  PVContextInstance& ctx = requireContext();
  {
    std::lock_guard<std::mutex> lock(_sharedMutex);
    _userName = userName;
  }

  ov::fs::OVPath database = ctx.getWritablePath();
  database.setFileName("filecache.db");
  auto own = std::make_shared<PVBlacklist>(database);
  own->prefixPatterns.push_back(PVFile::relativePath(userName + "\\"));

  std::vector<PVRecordPath> roots;
  std::vector<PVFile> files;
  PVSyncParvelDirectoryList& accounts = *listing.accounts;
  accounts.complete(own);
  bool whole = accounts.isWhole();
  for (const auto& account : accounts.directories()) {
    ov::fs::OVPath relative = ov::fs::OVPath::parse(account.second.absolutePath);
    relative.removeDir();
    auto read = listing.folders.find(relative.toString());
    std::unique_ptr<PVSyncParvelDirectoryList> now;
    if (read == listing.folders.end() || !read->second) {
      now.reset(new PVSyncParvelDirectoryList(
          connection, relative, ov::fs::OVPath::parse(kWebdavRoot), ctx.getBlacklist(), false,
          PVIDirectoryList::ListCollections, context, false));
    } else {
      // An account folder listed twice is answered once; each use completes a copy.
      now = std::make_unique<PVSyncParvelDirectoryList>(*read->second);
      now->complete(ctx.getBlacklist());
    }
    // An account's folder the ignore list leaves out (another's, in own-folders mode)
    // lists nothing, and none of its shared folders would stand at the top level: the
    // same test refuses them there. One refused only for want of its owner is not whole.
    whole = whole && (now->isWhole() || now->isLeftOut());
    for (const auto& folder : now->directories()) {
      const std::optional<PVRecordPath> root = sharedFolderOf(folder.second.absolutePath);
      if (!root) continue;
      roots.push_back(*root);
      files.push_back(folder.second);
    }
  }
  std::lock_guard<std::mutex> lock(_sharedMutex);
  _sharedRoots.swap(roots);
  _sharedRootFiles.swap(files);
  _sharedRootsWhole = whole;
}

bool PVCommandsProcessor::sharedRootsWhole() const {
  std::lock_guard<std::mutex> lock(_sharedMutex);
  return _sharedRootsWhole;
}

std::vector<PVRecordPath> PVCommandsProcessor::sharedRoots() const {
  std::lock_guard<std::mutex> lock(_sharedMutex);
  return _sharedRoots;
}

std::vector<PVFile> PVCommandsProcessor::sharedRootFiles() const {
  std::lock_guard<std::mutex> lock(_sharedMutex);
  return _sharedRootFiles;
}

std::optional<PVRecordPath> PVCommandsProcessor::findSharedRoot(const PVRecordPath& path) const {
  return sharedRootIn(sharedRoots(), path);
}

ov::fs::OVPath PVCommandsProcessor::sharedRootServerPath(const PVRecordPath& root) {
  return ov::fs::OVPath::join({ov::fs::OVPath::parse(kWebdavRoot), root.toRelative()});
}

std::optional<PVRecordPath> PVCommandsProcessor::sharedRootIn(
    const std::vector<PVRecordPath>& roots, const PVRecordPath& path) {
  for (const PVRecordPath& root : roots) {
    const std::vector<std::string> folder = root.names();
    if (startsWith(path, folder)) return root;
    // The owner's folder: the first name.
    if (!folder.empty() && startsWith(path, {folder.front()})) return root;
  }
  return std::nullopt;
}

ov::fs::OVPath PVCommandsProcessor::remotePath(const PVRecordPath& path) const {
  const std::optional<PVRecordPath> shared = findSharedRoot(path);
  if (!shared) return ov::fs::OVPath::join({_rootPath, path.toRelative()});
  const std::vector<std::string> folder = shared->names();
  // Only a path inside the shared folder itself maps into it; the owner's folder and
  // the owner's other folders are not this account's to write.
  if (!startsWith(path, folder) || path.names().size() < folder.size()) {
    return ov::fs::OVPath();
  }
  ov::fs::OVPath rest = path.toRelative();
  rest.removeDir();
  rest.removeDir();
  return ov::fs::OVPath::join({sharedRootServerPath(*shared), rest});
}

std::vector<ov::fs::OVPath> PVCommandsProcessor::getSharedAccounts(
    const PVWebdavClient& connection) const {
  std::string userName;
  {
    std::lock_guard<std::mutex> lock(_sharedMutex);
    userName = _userName;
  }
  std::vector<ov::fs::OVPath> out;
  const PVSyncParvelDirectoryList accounts(connection, ov::fs::OVPath(),
                                           ov::fs::OVPath::parse(kWebdavRoot), nullptr, false,
                                           PVIDirectoryList::ListCollections, context, false);
  for (const auto& account : accounts.directories()) {
    const ov::fs::OVPath server = ov::fs::OVPath::parse(account.second.absolutePath);
    if (server.getDirs().size() < 2 || server.getDirs()[1] == userName) continue;
    ov::fs::OVPath relative(server);
    relative.removeDir();
    const PVSyncParvelDirectoryList folders(connection, relative,
                                            ov::fs::OVPath::parse(kWebdavRoot), nullptr, false,
                                            PVIDirectoryList::ListCollections, context, false);
    if (!folders.directories().empty()) out.push_back(server);
  }
  return out;
}

void PVCommandsProcessor::markChanged(const PVRecordPath& folder) {
  requireContext().files().updateMemdb(folder, changeMarkNow(), "");
}

void PVCommandsProcessor::markParent(const PVRecordPath& path) { markChanged(path.parent()); }

std::optional<PVItemPaths> PVCommandsProcessor::pathsOf(const PVFile& record) {
  return PVItemPaths::of(record, "command path");
}

bool PVCommandsProcessor::refusesSystemItem(const std::string& server, const char* message,
                                            const std::function<void()>& drop) {
  if (!isDefaultRoot(server)) return false;
  if (drop) drop();
  refuse(message, server);
  return true;
}

void PVCommandsProcessor::refuse(const std::string& message, const std::string& text) {
  auto listener = requireContext().notification();
  const std::string shown = fmt::format(message, text);
  OV_LOG(ov::OV_LOG_INFO, "{0}\n", shown);
  if (listener) listener->notify(2, shown);
}

std::string PVCommandsProcessor::serverText(const PVRecordPath& path) {
  const ov::fs::OVPath mapped = remotePath(path);
  if (mapped.isEmpty()) {
    refuse("{0} is not in a folder shared with you", path.text());
    markParent(path);
    return std::string();
  }
  return unixText(mapped);
}

std::string PVCommandsProcessor::seenTag(const PVFile& record) {
  if (record.isDirectory || record.remoteState == PVFile::ON_UNKNOWN) return std::string();
  return record.etag.value.empty() ? std::string() : record.etag.packedHash();
}

void PVCommandsProcessor::takeResource(PVFile& row, const PVWebdavResource& resource) {
  row.size = static_cast<int64_t>(resource.size);
  row.etag = packedTag(resource.etag);
  row.collectionOwner = resource.collectionOwner;
  row.collectionId = resource.collectionId;
  row.shareLink = resource.publicUrl;
}

void PVCommandsProcessor::process(const cmd::PVCCreateDir& command) {
  const PVFile& record = command.file;
  PVContextInstance& ctx = requireContext();
  const std::optional<PVItemPaths> paths = pathsOf(record);
  if (!paths) return;
  const PVRecordPath folder = paths->identifier.asDirectory();
  const bool shared = findSharedRoot(folder).has_value();
  const ov::fs::OVPath mapped = remotePath(folder);
  const std::string server = mapped.isEmpty() ? std::string() : unixText(mapped);
  // The folder is made on the server only while the folder the pass found here is still
  // here: one deleted or moved away meanwhile (by the user, or by the server's own move
  // or deletion of it carried out here) is not made again there; the next pass decides.
  if (!_syncPath.empty() && record.seen->state == PVLocalSeen::PRESENT) {
    ov::fs::OVPath root = ov::fs::OVPath::parse(_syncPath);
    root.makeDirectory();
    const ov::fs::OVPath local = paths->display.asDirectory().toLocal(root);
    PVLocalSeen now;
    if (!PVLocalGuard::holds(record.seen, local, &now)) {
      OV_LOG(ov::OV_LOG_INFO, "Creating dir {0}: {1} is not the folder the pass saw ({2})\n",
             server, local.toString(ov::fs::OVPath::Unix), PVLocalGuard::describe(now));
      ctx.activity().handBack(record.path);
      markParent(paths->display);
      return;
    }
  }
  std::exception_ptr failure;
  if (shared) {
    OV_LOG(ov::OV_LOG_INFO, "{0} is a shared path. Remote dir creation skipped.\n",
           pv::shownRecordPath(record.path));
  } else {
    OV_LOG(ov::OV_LOG_INFO, "Creating dir {0}\n", server);
    try {
      _client->mkdir(server, record.displayName);
    } catch (const PVAuthenticationException&) {
      throw;
    } catch (const ov::OVException& error) {
      OV_LOG(ov::OV_LOG_INFO, "Creating dir exception {0}\n", error.message());
      failure = std::current_exception();
    }
  }
  if (server.empty()) return;
  PVWebdavResource resource;
  const bool there = _client->metadata(server, resource);
  // A folder that could not be made and is not there either: the failure goes to the
  // dispatcher, so that the command is made again later instead of forgotten.
  if (!there && failure) std::rethrow_exception(failure);
  if (there) {
    ctx.files().update(
        record,
        [resource](PVFile& row) {
          takeResource(row, resource);
          row.remoteState = PVFile::ON_REMOTE;
          struct tm time {};
          if (resource.getLastModified(&time)) row.setModified(&time);
        },
        true);
  }
}

void PVCommandsProcessor::process(const cmd::PVCUpdateDir& command) {
  const PVFile& record = command.file;
  PVContextInstance& ctx = requireContext();
  if (record.localState == PVFile::ON_NAME_FIXED) {
    ctx.files().setFixNameFolder(record.path, PVFile::ON_LOCAL);
    return;
  }
  const std::optional<PVItemPaths> paths = pathsOf(record);
  if (!paths) return;
  const std::string server = serverText(paths->identifier);
  if (server.empty()) return;
  if (refusesSystemItem(server, "Cannot remove system folder {0}", [&] {
        ctx.files().removeDirectory(record);
        markParent(paths->identifier);
      })) {
    return;
  }
  OV_LOG(ov::OV_LOG_INFO, "Rename directory {0}\n", server);
  const std::string name = paths->renameTarget.value_or(PVRecordPath()).name();
  if (!_client->renamedir(server, name)) return;
  ctx.files().update(
      record,
      [name](PVFile& row) {
        row.localState = PVFile::ON_LOCAL;
        row.displayName = name;
        row.displayNameRename.clear();
        row.pathRename.clear();
      },
      true);
  if (auto listener = ctx.notification()) listener->onDirectoryUpdated(record);
}

void PVCommandsProcessor::process(const cmd::PVCDeleteDir& command) {
  const PVFile& record = command.file;
  PVContextInstance& ctx = requireContext();
  const std::optional<PVItemPaths> paths = pathsOf(record);
  if (!paths) return;
  const std::string server = serverText(paths->identifier);
  if (server.empty()) return;
  if (refusesSystemItem(server, "Cannot delete system folder {0}", [&] {
        ctx.files().removeDirectory(record);
        markParent(paths->identifier);
      })) {
    return;
  }
  OV_LOG(ov::OV_LOG_INFO, "Deleting directory {0}\n", server);
  if (!_client->rm(server)) return;
  ctx.files().removeDirectory(record);
  listAgainIfMadeAgain(*paths, true);
  if (auto listener = ctx.notification()) {
    // The listener hears of the folder by its display path as stored.
    const PVRecordPath shown = record.pathOrig.empty() ? PVRecordPath() : paths->display;
    listener->onDirectoryDeleted(PVFile(shown.toRelative()));
  }
}

void PVCommandsProcessor::process(const cmd::PVCDeleteFile& command) {
  deleteItem(command.file, "file");
}

void PVCommandsProcessor::process(const cmd::PVCDeletePath& command) {
  deleteItem(command.file, "path");
}

void PVCommandsProcessor::deleteItem(const PVFile& record, const char* kind) {
  PVContextInstance& ctx = requireContext();
  const std::optional<PVItemPaths> paths = pathsOf(record);
  if (!paths) return;
  const std::string server = serverText(paths->identifier);
  if (server.empty()) return;
  OV_LOG(ov::OV_LOG_INFO, "Deleting {0} {1}\n", kind, server);
  try {
    if (!_client->rm(server, seenTag(record))) return;
  } catch (const PVPreconditionFailedException&) {
    // Another client's version came in after the pass decided: it is not deleted, and
    // the next pass sees the change and fetches it.
    OV_LOG(ov::OV_LOG_INFO, "Deleting {0} {1}: changed on the server meanwhile\n", kind, server);
    markParent(paths->identifier);
    return;
  }
  ctx.files().remove(record);
  listAgainIfMadeAgain(*paths, record.isDirectory);
  if (auto listener = ctx.notification()) listener->onItemDeleted(record);
}

void PVCommandsProcessor::listAgainIfMadeAgain(const PVItemPaths& paths, bool directory) {
  if (_syncPath.empty()) return;
  ov::fs::OVPath root = ov::fs::OVPath::parse(_syncPath);
  root.makeDirectory();
  ov::fs::OVFile::EntryInfo info;
  if (!ov::fs::OVFile(paths.display.toLocal(root)).getEntryInfo(info) ||
      info.isDirectory != directory) {
    return;
  }
  OV_LOG(ov::OV_LOG_INFO, "{0} was made again while its deletion ran: it is listed again\n",
         shownRecordPath(paths.display.text()));
  markChanged(paths.display.parent());
  if (directory) markChanged(paths.display);
}

void PVCommandsProcessor::process(const cmd::PVCMoveFile& command) {
  const PVFile& record = command.file;
  PVContextInstance& ctx = requireContext();
  const std::optional<PVItemPaths> paths = pathsOf(record);
  if (!paths) return;
  const PVRecordPath renamed = paths->renameTarget.value_or(PVRecordPath());
  const std::string source = serverText(paths->identifier);
  if (source.empty()) return;
  if (refusesSystemItem(source, "Cannot remove system file {0}", [&] {
        ctx.files().remove(record);
        markParent(renamed);
      })) {
    return;
  }
  const std::string target = paths->renameTarget ? serverText(renamed) : source;
  if (target.empty()) return;
  // A rename onto the file's own path has nothing to send: a server that clears the
  // target before moving would lose the file.
  if (target == source) {
    ctx.files().update(
        record,
        [](PVFile& row) {
          row.localState = PVFile::ON_LOCAL;
          row.displayNameRename.clear();
          row.pathRename.clear();
        },
        false);
    return;
  }
  OV_LOG(ov::OV_LOG_INFO, "Rename file {0}\n", source);
  bool moved = false;
  try {
    moved = _client->mv(source, target, true, seenTag(record));
  } catch (const PVPreconditionFailedException&) {
    // Another client's version came in after the pass decided: the next pass sees the
    // change, fetches it under the stored name and keeps the file moved here as well.
    OV_LOG(ov::OV_LOG_INFO, "Rename file {0}: changed on the server meanwhile\n", source);
  }
  if (!moved) {
    // Both folders are looked at again; the rename stays pending.
    markParent(paths->identifier);
    markParent(renamed);
    return;
  }
  const std::string name = renamed.name();
  const std::string parentId = renamed.parentId();
  ctx.files().update(
      record,
      [name, parentId](PVFile& row) {
        row.localState = PVFile::ON_LOCAL;
        row.displayNameRename.clear();
        row.pathRename.clear();
        row.displayName = name;
        row.itemId = name;
        row.parentId = parentId;
        row.etag.advanceCounter();
      },
      true);
  ctx.files().updateChildrenPaths(paths->identifier, renamed);
}

void PVCommandsProcessor::process(const cmd::PVCMovePath& command) {
  const PVFile& record = command.file;
  PVContextInstance& ctx = requireContext();
  const std::optional<PVItemPaths> paths = pathsOf(record);
  if (!paths) return;
  const PVRecordPath renamed = paths->renameTarget.value_or(PVRecordPath());
  const std::string source = serverText(paths->identifier);
  if (source.empty()) return;
  const std::string target = serverText(renamed);
  if (target.empty()) return;
  if (refusesSystemItem(target, "Cannot remove system file {0}", nullptr)) return;
  OV_LOG(ov::OV_LOG_INFO, "Move file {0}\n", target);
  bool moved = true;
  if (source != target) moved = _client->mv(source, target, true);
  if (!moved) {
    // A failed move is not recorded as done: the rename stays pending and both
    // folders are looked at again.
    markParent(paths->identifier);
    markParent(renamed);
    return;
  }
  const std::string parentId = renamed.parentId();
  if (_client->renamedir(target, record.displayName)) {
    ctx.files().update(
        record,
        [parentId](PVFile& row) {
          row.localState = PVFile::ON_LOCAL;
          row.displayNameRename.clear();
          row.pathRename.clear();
          row.parentId = parentId;
        },
        false);
    const std::optional<PVRecordPath> shown = ctx.files().getDisplayPath2(renamed);
    if (shown) markChanged(*shown);
  } else {
    ctx.files().update(
        record,
        [](PVFile& row) {
          row.localState = PVFile::ON_LOCAL;
          row.displayNameRename.clear();
          row.pathRename.clear();
        },
        false);
  }
}

void PVCommandsProcessor::process(const cmd::PVCCreateFile& command, cmd::PVToken token) {
  uploadFile(command.file, command.stream, token, [&command](double progress) {
    static_cast<const cmd::PVICommand&>(command).emitSignalProgress(progress);
  });
}

void PVCommandsProcessor::process(const cmd::PVCUpdateFile& command, cmd::PVToken token) {
  // An edit goes up as a new file's content does: dropping it would lose the edit.
  uploadFile(command.file, command.stream, token, [&command](double progress) {
    static_cast<const cmd::PVICommand&>(command).emitSignalProgress(progress);
  });
}

void PVCommandsProcessor::uploadFile(const PVFile& record, ov::OVIInputStreamBase* stream,
                                     cmd::PVToken token, const Progress& progress) {
  PVContextInstance& ctx = requireContext();
  const std::optional<PVItemPaths> paths = pathsOf(record);
  if (!paths) return;
  const std::string server = serverText(paths->identifier);
  if (server.empty()) return;
  if (!stream || !stream->isValid()) {
    OV_LOG(ov::OV_LOG_INFO, "Uploading stream not valid {0}\n", server);
    markParent(paths->identifier);
    throw PVNotSettledException("the file to upload cannot be opened", 0);
  }
  // The file goes up only while it is the one the pass decided on: saved again,
  // replaced or removed since, it is left as it is, and the next pass decides anew
  // (its row is read again, as a change that still has to go up).
  const ov::fs::OVPath local(record.absolutePath.c_str());
  PVLocalSeen seenBefore;
  if (!record.absolutePath.empty() && !PVLocalGuard::holds(record.seen, local, &seenBefore)) {
    OV_LOG(ov::OV_LOG_INFO, "Uploading file to {0}: the file changed since it was looked at\n",
           server);
    ctx.activity().handBack(record.path);
    markParent(paths->display);
    markParent(paths->identifier);
    return;
  }
  const ov::fs::OVFile::ContentStamp before = PVLocalGuard::stampOf(seenBefore);
  auto listener = ctx.notification();
  OV_LOG(ov::OV_LOG_INFO, "Uploading file to {0} {1} {2} kB/s\n", server, record.hash.packedHash(),
         _client->getUploadSpeed());
  if (listener) listener->onItemBegin(record);

  double last = 0;
  auto report = [&last, &listener, &record, &progress](double total, double done) {
    if (total <= 0) return;
    const double fraction = std::min(done / total, 0.999);
    // The queue's counter hears of every block sent (it tells a slow transfer from a
    // stalled one); the user only of steps that show.
    if (progress) progress(fraction);
    if (fraction - last > 0.005) {
      if (listener) listener->onItemProgress(record, fraction);
      last = fraction;
    }
  };
  // A file the server holds is replaced only in the version this row was last in step
  // with: another client's version in between is refused by the server (412) instead
  // of overwritten. A file the server never held is made only where it holds none.
  const std::string ifMatch = record.remoteState != PVFile::ON_UNKNOWN && !record.etag.value.empty()
                                  ? record.etag.packedHash()
                                  : std::string();
  const bool ifNoneMatch = record.remoteState == PVFile::ON_UNKNOWN;
  const int64_t sent = stream->hasFixedSize() ? stream->getFixedSize() : -1;
  std::string answeredTag;
  ov::OVAutoPtr<HashingStream> hashing(new HashingStream(stream, sent));
  ov::OVAutoPtr<ov::OVInputProgressStream> wrapper(
      new ov::OVInputProgressStream(hashing.get(), report));
  wrapper->reset(token ? token : ov::OVCancellationToken::None);
  // A long upload runs beside the other commands of the queue: it takes a session of
  // its own, as a neon session serves one thread at a time.
  const std::shared_ptr<PVWebdavClient> session = _client->leaseSession();
  bool unreadable = false;
  try {
    // Nothing was sent when the file can no longer be read (removed or renamed since
    // the command was made, as a program's journal is within a second): the server
    // holds what it held, and the row stays as it is for the next pass to see what
    // became of the file. Taken for an upload, the server's older version would read as
    // another client's change and come back here.
    if (!wrapper->isValid() ||
        !session->put(wrapper.get(), server, ifMatch, ifNoneMatch, answeredTag)) {
      OV_LOG(ov::OV_LOG_INFO, "Uploading file to {0}: the file cannot be read any more\n", server);
      markParent(paths->identifier);
      if (listener) listener->onItemEnd(record);
      unreadable = true;
    }
  } catch (const PVPreconditionFailedException&) {
    // Changed on both sides: the row says so, and the next pass keeps both versions
    // (or none twice, when the bytes turn out equal).
    OV_LOG(ov::OV_LOG_INFO, "Uploading file to {0}: changed on the server meanwhile\n", server);
    ctx.files().update(
        record,
        [](PVFile& row) {
          row.localState = PVFile::ON_MODIFIED;
          row.remoteState = PVFile::ON_MODIFIED;
        },
        true);
    markParent(paths->identifier);
    if (listener) listener->onItemEnd(record);
    return;
  } catch (const PVException&) {
    // The connection aborts a body whose token was canceled and reports a failed
    // request; the dispatcher is told of the cancellation, which is no failure.
    if (token && token->isCancellationRequested()) {
      throw ov::OVOperationCanceledException("Operation canceled", 0);
    }
    throw;
  }
  // The row is as the pass left it and the file may come back just as it was: a change
  // of its own would never hand it on again.
  if (unreadable) throw PVNotSettledException("the file to upload cannot be read any more", 0);
  wrapper = nullptr;
  // What went up: the hash of exactly the bytes sent, and whether the file was written
  // while they were read (its stamp then differs from the one taken before the read; a
  // stream that names no local file tells nothing of it).
  const PVHash sentHash = hashing->sentHash();
  hashing = nullptr;
  PVLocalSeen seenAfter;
  if (!record.absolutePath.empty()) PVLocalGuard::holds(PVLocalSeen(), local, &seenAfter);
  const ov::fs::OVFile::ContentStamp after = PVLocalGuard::stampOf(seenAfter);
  const bool writtenMeanwhile =
      !record.absolutePath.empty() && (before.identity.empty() || after != before);

  // What the server holds at the path now. After a PUT whose answer named the version
  // sent, a HEAD tells all the row needs: the version held and its size. Otherwise (or
  // when the HEAD names no version) the file's record is read.
  PVWebdavResource resource;
  bool there = false;
  bool wholeRecord = true;
  int64_t headLength = -1;
  if (!answeredTag.empty()) {
    PVWebdavClient::Head head;
    try {
      there = session->head(server, head);
    } catch (const PVAuthenticationException&) {
      throw;
    } catch (const PVException& error) {
      // A server that refuses a HEAD still answers the record's read below.
      OV_LOG(ov::OV_LOG_INFO, "Uploading file to {0}: {1}\n", server, error.message());
      there = false;
    }
    if (there && !head.etag.empty()) {
      wholeRecord = false;
      resource.etag = head.etag;
      headLength = head.length;
    }
  }
  if (wholeRecord) there = session->metadata(server, resource);
  if (there) {
    // The tag of the PUT's own answer names the version sent. The read made after it
    // must still name that version: another tag there is another client's write that
    // landed after ours without having seen it (ours is then on no server, and only
    // this file holds it), so both sides count as changed and the next pass keeps both
    // versions. Without a tag on either side the read stands as long as it shows the
    // size that was sent.
    const PVHash tag = packedTag(answeredTag);
    const PVHash held = packedTag(resource.etag);
    const bool tagged = !tag.value.empty();
    const bool sameSize = sent < 0 || static_cast<int64_t>(resource.size) == sent;
    const bool ours = tagged && !held.value.empty() ? held == tag : sameSize;
    if (!ours && tagged && !held.value.empty()) {
      OV_LOG(ov::OV_LOG_INFO,
             "Uploading file to {0}: the server holds version {1}, not {2} that was sent\n", server,
             held.packedHash(), tag.packedHash());
    } else if (!ours) {
      OV_LOG(ov::OV_LOG_INFO, "Uploading file to {0}: the server holds {1} bytes, {2} were sent\n",
             server, resource.size, sent);
    }
    if (writtenMeanwhile) {
      OV_LOG(ov::OV_LOG_INFO, "Uploading file to {0}: the file was written while it went up\n",
             server);
    }
    // The row takes the version that went up as the server's, ours: its tag, size and
    // the hash of the bytes sent, so that neither side reads as changed by it. A pass
    // that ran while a long upload was under way may have found the file edited (or
    // removed, or renamed) again, and bytes written while the upload read the file are
    // a local change as well: the row then keeps (or takes) that local change, which
    // still has to go up.
    bool changedMeanwhile = false;
    const PVFile updated = ctx.files().update(
        record,
        [resource, wholeRecord, headLength, tag, tagged, ours, sent, sentHash, writtenMeanwhile,
         &record, &changedMeanwhile](PVFile& row) {
          changedMeanwhile = !(row.hash == record.hash) || row.localState != record.localState;
          if (wholeRecord) {
            takeResource(row, resource);
          } else {
            // A HEAD names no share link or collection: the row keeps what it has (a
            // file made just now has neither), and the next listing fills in the rest.
            row.etag = packedTag(resource.etag);
            if (headLength >= 0) row.size = headLength;
          }
          if (tagged && ours) {
            row.etag = tag;
            row.size = sent >= 0 ? sent : row.size;
          }
          if (ours && !sentHash.value.empty()) row.hash = sentHash;
          if (!changedMeanwhile) {
            row.localState = ours && !writtenMeanwhile ? PVFile::ON_LOCAL : PVFile::ON_MODIFIED;
          }
          row.remoteState = ours ? PVFile::ON_REMOTE : PVFile::ON_MODIFIED;
          row.isPlaceholder = 1;
        },
        true);
    if (!ours || changedMeanwhile || writtenMeanwhile) markParent(paths->identifier);
    // The file's bytes are the server's now: it can be freed up like any file fetched
    // from there. One changed since they were read keeps its local change.
    if (ours && !changedMeanwhile && !writtenMeanwhile && !before.identity.empty() &&
        (sent < 0 || before.size == static_cast<uint64_t>(sent))) {
      ov::fs::OVPlaceholder::instance().markInSync(record.absolutePath, before);
    }
    if (listener) {
      listener->onItemProgress(record, 1.0);
      listener->onItemEnd(updated);
    }
  }
  OV_LOG(ov::OV_LOG_INFO, "Uploading file to {0} done {1} kB/s\n", server,
         _client->getUploadSpeed());
}

}  // namespace module
}  // namespace pv
