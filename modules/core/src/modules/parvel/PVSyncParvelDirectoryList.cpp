#include "modules/core/src/modules/parvel/PVSyncParvelDirectoryList.h"

#include <map>
#include <memory>
#include <utility>

#include "modules/core/src/PVContextInstance.h"
#include "modules/core/src/storage/PVBlacklist.h"
#include "runtime/base/OVException.h"
#include "runtime/base/OVLog.h"
#include "runtime/base/OVLogOnce.h"
#include "runtime/utils/OVUnicodeConverter.h"
#include "webdav/PVException.h"
#include "webdav/PVWebdavClient.h"
#include "webdav/PVWebdavResource.h"

namespace pv {

namespace {

// The path in directory form (a file name becomes the last directory).
ov::fs::OVPath asDirectory(ov::fs::OVPath path) {
  path.makeDirectory();
  return path;
}

// Splits a record path ("a\b\c\" or "a\b.txt") into its names.
std::vector<std::string> names(const std::string& path) {
  std::vector<std::string> out;
  size_t start = 0;
  while (start < path.size()) {
    size_t cut = path.find('\\', start);
    if (cut == std::string::npos) cut = path.size();
    out.push_back(path.substr(start, cut - start));
    start = cut + 1;
  }
  return out;
}

// A record reads the entity tag as "value:counter" with a 32-bit counter and refuses
// anything else by throwing. A tag the server garbled is dropped (the record then has
// no known tag) so that one odd resource does not stop the listing of its folder.
void dropUnreadableEtag(PVWebdavResource& resource) {
  try {
    PVHash probe;
    probe.setPackedHash(resource.etag);
  } catch (const std::exception&) {
    OV_LOG(ov::OV_LOG_ERROR, "Listing: unreadable entity tag of {0}\n", resource.path);
    resource.etag.clear();
  }
}

}  // namespace

PVSyncParvelDirectoryList::PVSyncParvelDirectoryList(
    const PVWebdavClient& connection, const ov::fs::OVPath& path, const ov::fs::OVPath& root,
    std::shared_ptr<PVBlacklist> blacklist, bool recursive, ListFilter filter,
    ov::OVAutoPtr<PVContextInstance> context, bool rootFlag)
    : PVSyncParvelDirectoryList(path, root, recursive, filter, std::move(context)) {
  fetch(connection);
  build(&connection, std::move(blacklist), rootFlag);
}

PVSyncParvelDirectoryList::PVSyncParvelDirectoryList(const ov::fs::OVPath& path,
                                                     const ov::fs::OVPath& root, bool recursive,
                                                     ListFilter filter,
                                                     ov::OVAutoPtr<PVContextInstance> context)
    : _directory(asDirectory(path)),
      _root(asDirectory(root)),
      _context(std::move(context)),
      _recursive(recursive),
      _filter(filter) {
  setPathStyle(ov::fs::OVPath::Unix);
  _rootText = _root.toString(ov::fs::OVPath::Unix);
  _requestPath = ov::fs::OVPath::join({_root, _directory}).toString(ov::fs::OVPath::Unix);
}

std::unique_ptr<PVSyncParvelDirectoryList> PVSyncParvelDirectoryList::read(
    const PVWebdavClient& connection, const ov::fs::OVPath& path, const ov::fs::OVPath& root,
    bool recursive, ListFilter filter, ov::OVAutoPtr<PVContextInstance> context) {
  std::unique_ptr<PVSyncParvelDirectoryList> list(
      new PVSyncParvelDirectoryList(path, root, recursive, filter, std::move(context)));
  list->fetch(connection);
  return list;
}

void PVSyncParvelDirectoryList::complete(std::shared_ptr<PVBlacklist> blacklist) {
  build(nullptr, std::move(blacklist), false);
}

std::vector<std::string> PVSyncParvelDirectoryList::answeredCollections() const {
  std::vector<std::string> out;
  for (const PVWebdavResource& resource : _answer.entries) {
    if (resource.isDirectory()) out.push_back(PVFile(resource, _rootText).absolutePath);
  }
  return out;
}

void PVSyncParvelDirectoryList::fetch(const PVWebdavClient& connection) {
  if (_filter == ListNothing) return;
  try {
    _answer = listPath(connection, _requestPath, _recursive, _filter);
    if (!_answer.self && _answer.entries.empty()) {
      // Every listing names the listed folder. Without any entry no listing came (a
      // server out of reach or out of time, an answer that is no listing), and an empty
      // list would read as every entry deleted on the server. The engine passes over a
      // folder whose listing timed out.
      throw PVTimeoutException(
          fmt::format("Listing of {0}: the server gave no listing", _requestPath), 0);
    }
  } catch (...) {
    // Raised by build, at the moment the listing is needed.
    _answer = PVWebdavListing();
    _failure = std::current_exception();
  }
}

void PVSyncParvelDirectoryList::noteNotWhole(const std::string& why) {
  markNotWhole();
  if (ov::OVLogOnce::first("Listing: not whole " + _requestPath + " " + why)) {
    OV_LOG(ov::OV_LOG_ERROR,
           "Listing: {0} is not read whole ({1}): nothing in it reads as deleted\n", _requestPath,
           why);
  }
}

void PVSyncParvelDirectoryList::build(const PVWebdavClient* connection,
                                      std::shared_ptr<PVBlacklist> blacklist, bool rootFlag) {
  setIgnoreTest(PVBlacklist::ignoreTest(blacklist));
  const std::string rootName = _root.getDir();
  const bool recursive = _recursive;
  const ListFilter filter = _filter;
  if (filter == ListNothing) return;
  if (_failure) {
    const std::exception_ptr failure = std::exchange(_failure, nullptr);
    try {
      std::rethrow_exception(failure);
    } catch (const PVException& error) {
      // An entry whose address is too long to be read: the folder cannot be listed as
      // it stands (the caller passes over it, so nothing in it reads as deleted), and
      // the user is told once which folder stays out of sync.
      if (error.getCode() == PVWebdavClient::kAddressTooLongCode) noticeUnlistable(_requestPath);
      throw;
    }
  }
  PVWebdavListing answer = std::move(_answer);
  _answer = PVWebdavListing();
  std::vector<PVWebdavResource> resources = std::move(answer.entries);
  const std::string owner = answer.self ? answer.self->collectionOwner : std::string();
  if (blacklist && !_directory.isEmpty() && isIgnored(_directory, owner)) return;
  if (!answer.self) noteNotWhole("the folder's own entry is missing");
  // Each entry is logged by the client as it is left out; the folder once here.
  if (!answer.unread.empty()) noteNotWhole("an entry could not be read");
  if (!_context) throw ov::OVNullPointerException("No context for the listing.", 0);
  // The stored items' own paths by the paths the server names them with; the rest of
  // their records is not needed (a large folder's records would be held beside the list).
  std::map<std::string, std::string> storedPathByPath;
  {
    std::vector<PVFile> items = _context->files().getItemListView(_directory, false);
    for (PVFile& item : items) {
      storedPathByPath.emplace(std::move(item.path), std::move(item.pathOrig));
    }
  }

  const bool wantCollections = (filter & ListCollections) != 0;
  const bool wantFiles = (filter & ListFiles) != 0;
  // One level lists the folder's own entries only: a name holding an encoded "/" would
  // land a folder deeper, on the local path of another entry, and an entry of another
  // folder is no part of this one.
  const std::string directoryText = _directory.toString();
  auto isOwnEntry = [recursive, &directoryText](const PVFile& record,
                                                const PVWebdavResource& resource) {
    if (recursive || record.dir == directoryText) return true;
    OV_LOG(ov::OV_LOG_ERROR, "Listing: {0} is not in the listed folder\n", resource.path);
    return false;
  };
  // An entry left out for its name may stand for an item stored here.
  auto refused = [this] { noteNotWhole("a name was refused"); };
  // The folders are taken in the listing's order and added once the stored display
  // folders of the listed folders are known: one lookup of those paths for the whole
  // listing. Files go into the list as they are taken (they are keyed apart from the
  // folders), so that a large folder's records are not held twice.
  enum class Kind { Folder, FolderToPlace };
  struct Accepted {
    PVFile record;
    Kind kind;
  };
  std::vector<Accepted> accepted;
  std::vector<std::string> folderPaths;
  for (size_t i = 0; i < resources.size(); ++i) {
    PVWebdavResource& resource = resources[i];
    dropUnreadableEtag(resource);
    if (resource.isDirectory() && wantCollections) {
      if (!resource.shouldDisplayDirectory()) continue;
      PVFile record(resource, _rootText);
      if (!hasSafePath(record, resource) || !isOwnEntry(record, resource)) {
        refused();
        continue;
      }
      if (rootFlag && !containsFileCollection(*connection, resource)) continue;
      if (!recursive) {
        record.modified = resource.etag;
        folderPaths.push_back(record.path);
        accepted.push_back({std::move(record), Kind::FolderToPlace});
      } else {
        if (resource.collectionOwner.empty()) {
          resource.collectionOwner = rootName;
          resource.collectionId = rootName + "\\" + resource.displayName;
        } else {
          resource.collectionId = resource.collectionOwner + "\\" + resource.collectionId;
        }
        record.path = buildPath(resource.collectionId, resources) + "\\";
        if (!hasSafePath(record, resource)) {
          refused();
          continue;
        }
        record.collectionId = resource.collectionId;
        accepted.push_back({std::move(record), Kind::Folder});
      }
    } else if (wantFiles) {
      PVFile record(resource, _rootText);
      if (!hasSafePath(record, resource) || !isOwnEntry(record, resource)) {
        refused();
        continue;
      }
      // The sync folder's root holds folders only: the local side never lists a file
      // there, so a server file listed at the top would read as deleted here at the
      // next pass, and that deletion would go up to the server.
      if (rootFlag && record.dir.empty()) continue;
      auto known = storedPathByPath.find(record.path);
      if (known != storedPathByPath.end() && !known->second.empty()) record.path = known->second;
      addFile(std::move(record));
    }
  }
  std::vector<PVWebdavResource>().swap(resources);
  storedPathByPath.clear();
  const std::map<std::string, std::string> displayDirs =
      _context->files().getFolderDisplayDirs(folderPaths);
  for (Accepted& entry : accepted) {
    PVFile& record = entry.record;
    if (entry.kind == Kind::FolderToPlace) {
      auto known = displayDirs.find(record.path);
      if (known != displayDirs.end() && isSafeName(record.displayName)) {
        // Known under its stored display folder, with the name the server shows now.
        record.path = known->second + record.displayName + "\\";
      }
    }
    addDir(std::move(record));
  }
}

PVSyncParvelDirectoryList::~PVSyncParvelDirectoryList() = default;

void PVSyncParvelDirectoryList::noticeUnlistable(const std::string& requestPath) const {
  if (!ov::OVLogOnce::first("Listing: address too long in " + requestPath)) return;
  OV_LOG(ov::OV_LOG_ERROR, "Listing: {0} holds an address too long to be read\n", requestPath);
  if (!_context) return;
  ov::OVAutoPtr<PVIContextNotificationListener> listener = _context->notification();
  if (listener) {
    listener->notify(2, "The folder " + _directory.toString() +
                            " holds an item whose server address is too long to be read. "
                            "The folder is not synchronised until the item has a shorter path.");
  }
}

PVWebdavListing PVSyncParvelDirectoryList::listPath(const PVWebdavClient& connection,
                                                    const std::string& path, bool recursive,
                                                    ListFilter filter) {
  if (!recursive) return connection.listing(path, PVWebdavClient::ExistingChildren);
  if (filter == ListCollections) return connection.listing(path, PVWebdavClient::Collections);
  return connection.listing(path, PVWebdavClient::Subtree);
}

bool PVSyncParvelDirectoryList::isSafeName(const std::string& name) {
  if (name.empty() || name == "." || name == "..") return false;
  for (unsigned char c : name) {
    if (c < 0x20 || c == 0x7F || c == '/' || c == '\\') return false;
  }
  // Only valid UTF-8 survives the way to a local name unchanged: an undecodable
  // sequence would become a replacement character, so two server names could land on
  // one local file (and an overlong form may decode to a separator).
  return ov::OVUnicodeConverter::toUTF8(ov::OVUnicodeConverter::toUTF16(name)) == name;
}

bool PVSyncParvelDirectoryList::hasSafePath(const PVFile& record,
                                            const PVWebdavResource& resource) {
  bool safe = !record.path.empty() && record.path != "\\" &&
              (record.displayName.empty() || isSafeName(record.displayName));
  if (safe) {
    for (const std::string& name : names(record.path)) {
      if (!isSafeName(name)) safe = false;
    }
  }
  // The same name is refused at every pass over its folder: it is logged once.
  if (!safe && ov::OVLogOnce::first("Listing: refused server name " + resource.path)) {
    OV_LOG(ov::OV_LOG_ERROR, "Listing: refused server name {0}\n", resource.path);
  }
  return safe;
}

std::string PVSyncParvelDirectoryList::buildPath(const std::string& id,
                                                 const std::vector<PVWebdavResource>& resources) {
  // Walks up the chain of ids; a chain is at most as long as the list, so a cycle in
  // the server's ids cannot loop for ever.
  const PVWebdavResource* found = nullptr;
  for (const PVWebdavResource& resource : resources) {
    if (resource.collectionId == id) {
      found = &resource;
      break;
    }
  }
  if (!found) return std::string();
  std::vector<const PVWebdavResource*> chain{found};
  std::string current = id;
  std::string tail;
  for (size_t depth = 0; depth <= resources.size(); ++depth) {
    const size_t cut = current.rfind('\\');
    const std::string parent = cut == std::string::npos ? std::string() : current.substr(0, cut);
    if (parent.empty()) {
      std::string out = chain.back()->displayName;
      for (auto it = chain.rbegin() + 1; it != chain.rend(); ++it) out += "\\" + (*it)->displayName;
      return out;
    }
    const PVWebdavResource* up = nullptr;
    for (const PVWebdavResource& resource : resources) {
      if (resource.collectionId == parent) {
        up = &resource;
        break;
      }
    }
    if (!up) {
      // The parent carries no resource: the chain starts at its owner.
      std::string out = chain.back()->collectionOwner + "\\" + chain.back()->displayName;
      for (auto it = chain.rbegin() + 1; it != chain.rend(); ++it) out += "\\" + (*it)->displayName;
      return out;
    }
    chain.push_back(up);
    current = parent;
  }
  return std::string();
}

bool PVSyncParvelDirectoryList::containsFileCollection(const PVWebdavClient& connection,
                                                       const PVWebdavResource& resource) {
  if (resource.isUploadCollection()) return false;
  if (resource.isFileCollection()) return true;
  for (const PVWebdavResource& below : connection.dirTree(resource.path, false)) {
    if (below.isFileCollection()) return true;
  }
  return false;
}

}  // namespace pv
