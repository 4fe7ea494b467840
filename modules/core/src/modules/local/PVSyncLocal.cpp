#include "modules/core/src/modules/local/PVSyncLocal.h"

#include <atomic>
#include <future>
#include <memory>
#include <optional>
#include <vector>

#include "modules/core/src/PVContextInstance.h"
#include "modules/core/src/common/PVContentSources.h"
#include "modules/core/src/common/PVFile.h"
#include "modules/core/src/common/PVRecordPath.h"
#include "modules/core/src/modules/local/PVChunkHasher.h"
#include "modules/core/src/modules/local/PVLocalCommandsProcessor.h"
#include "modules/core/src/modules/local/PVSyncLocalDirectoryList.h"
#include "modules/core/src/modules/local/PVSyncLocalWatcherListener.h"
#include "modules/core/src/storage/PVBlacklist.h"
#include "modules/core/src/storage/PVFileStorage.h"
#include "runtime/base/OVException.h"
#include "runtime/base/OVLog.h"
#include "runtime/base/OVLogIgnored.h"
#include "runtime/crypto/OVSHA256Ctx.h"
#include "runtime/fs/OVDirectoryIterator.h"
#include "runtime/fs/OVFile.h"
#include "runtime/io/OVInputFilesStream.h"
#include "runtime/threads/OVCancellationTokenSource.h"
#include "runtime/utils/OVUnicodeConverter.h"

namespace pv {

namespace cf = ov::platform::cloudfiles;

namespace {

// The module whose store the layer's keeper of deleted files asks (the last one started).
std::atomic<PVSyncLocal*> g_keeperOwner{nullptr};

}  // namespace

PVSyncLocal::PVSyncLocal() : watcher(new ov::fs::OVDirectoryWatcher()) {
  callbackTable[0].type = cf::OVCfCallbackType::FetchData;
  callbackTable[0].callback = &PVSyncLocal::onFetchDataCallback;
  callbackTable[1].type = cf::OVCfCallbackType::None;
  callbackTable[1].callback = nullptr;
  callbackTable[2].type = cf::OVCfCallbackType::None;
  callbackTable[2].callback = nullptr;
  commandsProcessor = new PVLocalCommandsProcessor();
  ov::fs::OVDirectoryWatcher* watching = watcher.get();
  commandsProcessor->setFolderPlaced(
      [watching](const ov::fs::OVPath& folder) { watching->follow(folder); });
}

PVSyncLocal::~PVSyncLocal() {
  try {
    watcher->stop(true);
  } catch (...) {
    OV_LOG_IGNORED(ov::OV_LOG_ERROR, "stopping the folder watcher");
  }
  // The store this module's keeper of deleted files asks goes with it.
  PVSyncLocal* self = this;
  if (g_keeperOwner.compare_exchange_strong(self, nullptr)) {
    cf::OVCloudFilter::setDeletionKeeper(nullptr);
  }
  // The process-wide instance never had a context: nothing to remove then.
  if (context && registered) {
    context->inputQueue().removeVisitor(getLocalMountPoint(), commandsProcessor);
  }
  commandsProcessor->release();
  commandsProcessor = nullptr;
  watcher.reset();
  context = nullptr;
}

void PVSyncLocal::setRootDirectory(const ov::fs::OVPath& root) {
  if (!context) {
    throw ov::OVInvalidArgumentException("Context not set, call setContext(...) first.", 0);
  }
  ov::fs::OVPath folder(root);
  if (folder.isFile()) folder.makeDirectory();
  rootDirectory = folder;
  watcher->setPath(rootDirectory);
  watcher->setListener(
      std::make_shared<sync::local::PVSyncLocalWatcherListener>(rootDirectory, context));
  watcher->setExceptionHandler(
      [](ov::OVException& error) { OV_LOG(ov::OV_LOG_ERROR, "{0}\n", error.message()); });
  commandsProcessor->setRootDirectory(rootDirectory);
}

bool PVSyncLocal::isRootDirectoryValid(std::vector<ov::fs::OVPath>& found) const {
  if (rootDirectory.isEmpty() || !ov::fs::OVFile(rootDirectory).directoryExists()) return true;
  std::shared_ptr<PVBlacklist> blacklist = context ? context->getBlacklist() : nullptr;
  bool valid = true;
  for (ov::fs::OVDirectoryIterator it(rootDirectory), end; it != end; ++it) {
    if (it->isDirectory()) continue;
    if (blacklist) {
      ov::fs::OVPath name;
      name.setFileName(it.name());
      if (blacklist->isIgnored(name, "__self__")) continue;
    }
    found.push_back(it.path());
    valid = false;
  }
  return valid;
}

cmd::PVILocalCommandVisitor* PVSyncLocal::getCommandsProcessor() const { return commandsProcessor; }

void PVSyncLocal::setContext(ov::OVAutoPtr<PVContextInstance> context) {
  this->context = context;
  if (!context) throw ov::OVNullPointerException("The local module needs a context.", 0);
  commandsProcessor->setContext(context);
  registered = context->inputQueue().addVisitor(getLocalMountPoint(),
                                                PVInputQueue::shareCounted(commandsProcessor));
}

ov::OVAutoPtr<PVIDirectoryList> PVSyncLocal::getDirectoryList(const ov::fs::OVPath& directory) {
  ov::OVAutoPtr<PVIDirectoryList> list(
      new PVSyncLocalDirectoryList(directory, rootDirectory, context));
  followFolders(*list);
  return list;
}

void PVSyncLocal::followFolders(const PVIDirectoryList& list) {
  // The watcher sees what other programs do; what the runtime made itself it never saw.
  for (const auto& entry : list.directories()) {
    if (!entry.second.absolutePath.empty()) {
      watcher->follow(ov::fs::OVPath::parse(entry.second.absolutePath));
    }
  }
}

ov::OVAutoPtr<PVIDirectoryList> PVSyncLocal::readDirectory(const ov::fs::OVPath& directory) {
  if (!context) throw ov::OVNullPointerException("The local listing needs a context.", 0);
  return ov::OVAutoPtr<PVIDirectoryList>(
      PVSyncLocalDirectoryList::readDisk(directory, rootDirectory, context->getBlacklist()));
}

ov::OVAutoPtr<PVIDirectoryList> PVSyncLocal::completeDirectoryList(
    ov::OVAutoPtr<PVIDirectoryList> read) {
  auto* list = dynamic_cast<PVSyncLocalDirectoryList*>(read.get());
  if (list == nullptr) throw ov::OVInvalidArgumentException("Not a listing of readDirectory", 0);
  list->takeStoredParentId(context);
  followFolders(*list);
  return read;
}

ov::OVIInputStreamBase* PVSyncLocal::getInputStream(const ov::fs::OVPath& path) {
  return new ov::OVInputFilesStream(ov::fs::OVFile(ov::fs::OVPath::join({rootDirectory, path})),
                                    true);
}

bool PVSyncLocal::start() {
  // A folder whose mount was taken away and could not be mounted again is not synced
  // half: without the mount, other programs would read placeholders as empty files.
  std::string reason;
  if (!ov::fs::OVPlaceholder::instance().restoreMount(reason)) {
    throw ov::OVPlatformSpecificException("The sync folder cannot be mounted: " + reason, 0);
  }
  fetchPlaceholdersWithoutMount();
  keepDeletedFilesInTrash();
  watcher->start();
  return true;
}

void PVSyncLocal::keepDeletedFilesInTrash() {
  if (!context) return;
  g_keeperOwner = this;
  ov::OVAutoPtr<PVContextInstance> held = context;
  cf::OVCloudFilter::setDeletionKeeper([held](const std::string&, const std::string& relative) {
    try {
      const std::optional<PVRecordPath> shown = PVRecordPath::fromMark("/" + relative);
      if (!shown || shown->isRoot() || shown->isDirectory()) return false;
      const PVFile row = held->files().getFileView(*shown);
      return !row.path.empty() && !row.isDirectory && row.localState == PVFile::ON_LOCAL;
    } catch (...) {
      OV_LOG_IGNORED(ov::OV_LOG_ERROR, "asking whether a deleted file is the sync's");
      return false;
    }
  });
}

void PVSyncLocal::fetchPlaceholdersWithoutMount() {
  ov::fs::OVPlaceholder& placeholders = ov::fs::OVPlaceholder::instance();
  if (!context || rootDirectory.isEmpty() || placeholders.access() ||
      placeholders.syncRoot().empty() || placeholders.servesOpens()) {
    return;
  }
  int fetched = 0;
  int left = 0;
  for (const PVFile& row : context->files().getFullListView(false)) {
    if (row.isPlaceholder == 0) continue;
    const std::optional<PVRecordPath> shown = PVRecordPath::fromRecord(row.pathOrig, "placeholder");
    if (!shown || shown->isRoot()) continue;
    const std::string local = shown->toLocal(rootDirectory).toString();
    if (ov::fs::OVPlaceholder::contentOf(local) != ov::fs::OVPlaceholder::Content::OnlineOnly) {
      continue;
    }
    if (placeholders.hydrate(local)) {
      ++fetched;
    } else {
      ++left;
      OV_LOG(ov::OV_LOG_ERROR, "Cannot download {0} whole without the mount\n", shown->text());
    }
  }
  if (fetched + left > 0) {
    OV_LOG(ov::OV_LOG_INFO,
           "The sync folder is not mounted: {0} online-only files downloaded whole, {1} left\n",
           fetched, left);
  }
}

bool PVSyncLocal::reportsChanges() const { return watcher && watcher->isRunning(); }

bool PVSyncLocal::stop(bool force) {
  watcher->stop(force);
  return true;
}

PVSyncLocal& PVSyncLocal::getInstance() {
  static PVSyncLocal instance;
  return instance;
}

void PVSyncLocal::onFetchDataCallback(const ov::fs::OVPlaceholder::CallbackInfo* info,
                                      const cf::OVCfCallbackParameters* params) {
  try {
    getInstance().onFetchData(info, params);
  } catch (...) {
    OV_LOG_IGNORED(ov::OV_LOG_ERROR, "serving a file's content");
  }
}

namespace {

// Records the finished `hash` as the content of the stored file `path`, while its row
// still names the server version `etag` that was fetched: a newer version downloaded
// over the file meanwhile keeps its own hash.
void recordFetched(PVContextInstance& context, const ov::fs::OVPath& path, const PVHash& etag,
                   const ov::crypto::OVSHA256Ctx& hash) {
  const PVHash digest(hash.digest.toHex(), 0);
  context.files().update(
      PVFile(path),
      [&digest, &etag](PVFile& row) {
        if (row.etag == etag) row.hash = digest;
      },
      true);
}

// One hydration: everything it uses is taken from the placeholder service at the start.
// Returns whether the whole file went to the layer and was recorded.
bool hydrate(const ov::fs::OVPlaceholder::CallbackInfo& info,
             const cf::OVCfCallbackParameters* params) {
  ov::fs::OVPlaceholder& placeholders = ov::fs::OVPlaceholder::instance();
  const std::string full = ov::OVUnicodeConverter::toUTF8(info.volumeDosName + info.normalizedPath);
  const std::optional<PVRecordPath> shown = PVRecordPath::fromLocal(
      ov::fs::OVPath::parse(full), ov::fs::OVPath::parse(placeholders.syncRoot()), "fetched file");
  if (!shown || shown->isRoot()) {
    OV_LOG(ov::OV_LOG_ERROR, "Fetching data: {0} is not below the sync root\n", full);
    return false;
  }
  const std::string& relative = shown->text();
  auto* context = static_cast<PVContextInstance*>(placeholders.fileStorage());
  void* connection = placeholders.webdavClient();
  if (!context || !connection) {
    OV_LOG(ov::OV_LOG_ERROR, "Fetching data for {0}: not signed in\n", relative);
    return false;
  }
  const PVFile record = context->files().getFileView(*shown);
  if (record.path.empty()) {
    OV_LOG(ov::OV_LOG_ERROR, "Fetching data for {0}: no record\n", relative);
    return false;
  }
  const std::optional<PVRecordPath> stored = PVRecordPath::fromRecord(record.path, "stored file");
  if (!stored) {
    OV_LOG(ov::OV_LOG_ERROR, "Fetching data for {0}: no server path\n", relative);
    return false;
  }
  // The layer asks first for what its opener needs: the first block of the file for a
  // program that reads, all of it for one that waits for the whole file. The rest, when
  // the layer takes more, comes by a second request, of the same version.
  const uint64_t size = info.fileSize;
  uint64_t first = size;
  if (params != nullptr && params->fetchData.requiredFileOffset == 0 &&
      params->fetchData.requiredLength > 0 && params->fetchData.requiredLength < size) {
    first = params->fetchData.requiredLength;
  }
  using Stream = std::unique_ptr<ov::OVIInputStreamBase, void (*)(ov::OVIInputStreamBase*)>;
  auto open = [&](uint64_t from, uint64_t count, const std::string& ifMatch,
                  const std::shared_ptr<std::string>& tag) {
    PVContentSources::Part part;
    if (count < size) {
      part.from = from;
      part.count = count;
      part.ifMatch = ifMatch;
      part.entityTag = tag;
    }
    return Stream(PVContentSources::open(connection, *stored, size, part),
                  [](ov::OVIInputStreamBase* opened) { opened->release(); });
  };
  const auto tag = std::make_shared<std::string>();
  Stream head = open(0, first, std::string(), tag);
  Stream rest(nullptr, [](ov::OVIInputStreamBase* opened) { opened->release(); });
  if (!head) {
    OV_LOG(ov::OV_LOG_ERROR, "Fetching data for {0}: no server path\n", relative);
    return false;
  }
  ov::OVCancellationTokenSource cancellation;
  head->reset(cancellation.token());
  // The file's public link is asked for beside the transfer of the whole file, on a
  // connection of its own; not for a look at its first bytes.
  std::future<std::string> sharing;
  auto askLink = [&sharing](ov::OVIInputStreamBase* linked) {
    sharing = std::async(std::launch::async, [linked]() { return linked->getShareLink(); });
  };
  if (first == size) askLink(head.get());
  // Two chunk buffers: the next chunk is read while the hasher still reads the last one.
  std::vector<unsigned char> buffers[2] = {std::vector<unsigned char>(PVSyncLocal::kChunkSize, 0),
                                           std::vector<unsigned char>(PVSyncLocal::kChunkSize, 0)};
  int current = 0;
  PVChunkHasher hasher;
  uint64_t offset = 0;
  bool accepted = true;
  bool recorded = false;
  bool valid = true;
  ov::OVIInputStreamBase* stream = head.get();
  for (;;) {
    while (!stream->eof()) {
      std::vector<unsigned char>& buffer = buffers[current];
      const uint64_t count = stream->read(buffer.data(), buffer.size());
      if (count == 0) continue;
      hasher.add(buffer.data(), count);
      // The file's bytes are the server's: the record holds their hash before the last
      // part completes the file, so that no pass ever sees the fetched file without it
      // and takes the fetch for an edit of the user.
      if (offset + count == size && stream->eof() && stream->isValid()) {
        hasher.finish();
        recordFetched(*context, stored->toRelative(), record.etag, hasher.digest());
        recorded = true;
      }
      // The layer takes the last chunk of the first block once someone wants more.
      if (!placeholders.fetchFileData(&info, buffer.data(), offset, count)) {
        accepted = false;
        break;
      }
      offset += count;
      current = 1 - current;
    }
    valid = valid && stream->isValid();
    if (!accepted || !valid || offset != first || first == size || rest) break;
    // The rest, of the version the first block was.
    rest = open(first, size - first, *tag, nullptr);
    if (!rest) break;
    rest->reset(cancellation.token());
    askLink(rest.get());
    stream = rest.get();
  }
  // A transfer left behind must not hold the stream's release on a full buffer.
  if (!stream->eof()) cancellation.cancel();
  const std::string link = sharing.valid() ? sharing.get() : std::string();
  // A transfer that failed or came short is never taken for the file.
  if (!accepted || !valid || offset != size) {
    OV_LOG(ov::OV_LOG_ERROR, "Fetching data for {0} failed after {1} of {2} bytes\n", relative,
           std::to_string(offset), std::to_string(info.fileSize));
    return false;
  }
  if (!recorded) {
    hasher.finish();
    recordFetched(*context, stored->toRelative(), record.etag, hasher.digest());
  }
  if (!link.empty()) {
    context->files().update(
        PVFile(stored->toRelative()),
        [&link](PVFile& row) {
          row.shareLink = link;
          row.isPlaceholder = 1;
        },
        true);
  }
  return true;
}

}  // namespace

void PVSyncLocal::onFetchData(const ov::fs::OVPlaceholder::CallbackInfo* info,
                              const cf::OVCfCallbackParameters* params) {
  OV_LOG(ov::OV_LOG_INFO, "Fetching data file\n");
  if (!info) return;
  try {
    if (hydrate(*info, params)) OV_LOG(ov::OV_LOG_INFO, "Fetching data SUCCESS\n");
  } catch (const ov::OVException& error) {
    OV_LOG(ov::OV_LOG_ERROR, "Fetching data failed: {0}\n", error.message());
  } catch (const std::exception& error) {
    OV_LOG(ov::OV_LOG_ERROR, "Fetching data failed: {0}\n", error.what());
  } catch (...) {
    OV_LOG_IGNORED(ov::OV_LOG_ERROR, "fetching a file's content");
  }
}

ov::OVAutoPtr<PVILocalSyncModule> createLocalModule() {
  return ov::OVAutoPtr<PVILocalSyncModule>(new PVSyncLocal());
}

}  // namespace pv
