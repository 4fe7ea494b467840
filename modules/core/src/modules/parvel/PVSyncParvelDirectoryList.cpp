#include "modules/core/src/modules/parvel/PVSyncParvelDirectoryList.h"

#include <algorithm>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <tuple>
#include <utility>

#include "modules/core/src/PVContextInstance.h"
#include "modules/core/src/PVSyncRootMarker.h"
#include "modules/core/src/common/PVIContextNotificationListener.h"
#include "modules/core/src/common/PVRecordPath.h"
#include "modules/core/src/storage/PVBlacklist.h"
#include "runtime/base/OVException.h"
#include "runtime/base/OVLog.h"
#include "runtime/base/OVLogOnce.h"
#include "runtime/platform/OVFreeMemory.h"
#include "runtime/utils/OVUnicodeConverter.h"
#include "webdav/PVException.h"
#include "webdav/PVWebdavClient.h"
#include "webdav/PVWebdavResource.h"

namespace pv {

namespace {

// A one-level answer of at least this many entries is given back as it is taken.
constexpr size_t kGiveBackFrom = 1024;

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

// The names the program keeps for itself at the top of the sync folder: a server entry
// there would land in the program's cache or over its marker.
bool isInternalName(const std::string& name) {
  return name == PVSyncRootMarker::kCacheFolderName || name == PVSyncRootMarker::kMarkerName;
}

// The address of a listed entry without its trailing "/".
std::string trimmedPath(const PVWebdavResource& resource) {
  std::string path = resource.path;
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

// The name an entry gets here: its display name, else the last name of its address.
std::string localNameOf(const PVWebdavResource& resource) {
  if (!resource.displayName.empty()) return resource.displayName;
  const std::string path = trimmedPath(resource);
  return path.substr(path.rfind('/') + 1);
}

// The address of the folder holding an entry.
std::string parentOf(const PVWebdavResource& resource) {
  const std::string path = trimmedPath(resource);
  const size_t cut = path.rfind('/');
  return cut == std::string::npos ? std::string() : path.substr(0, cut + 1);
}

const std::string kNotOwnEntry = "not in the listed folder";

// The owner the ignore test is asked with for the account's own items.
const char* const kOwnUid = "__self__";

// The entries of one listing the server refused to name here, by cause: written to the
// log as one line per folder and cause (a count and the first few names) and told to
// the user once per folder and cause, however many entries and passes there are.
class RefusedNames {
 public:
  void add(const std::string& cause, const std::string& name) {
    Cause& entry = _causes[cause];
    if (entry.first.size() < kShown) entry.first.push_back(name);
    ++entry.count;
  }
  void report(const std::string& folder, PVContextInstance* context) const {
    for (const auto& [cause, entry] : _causes) {
      if (!ov::OVLogOnce::first("Listing: refused names in " + folder + ": " + cause)) continue;
      std::string shown;
      for (const std::string& name : entry.first) shown += (shown.empty() ? "" : ", ") + name;
      if (entry.count > entry.first.size()) shown += ", ...";
      OV_LOG(ov::OV_LOG_ERROR,
             "Listing: {0} server names in {1} cannot be synchronized here ({2}): {3}\n",
             entry.count, folder, cause, shown);
      // an entry of another folder is the server's slip, nothing the user can mend
      if (!context || cause == kNotOwnEntry) continue;
      ov::OVAutoPtr<PVIContextNotificationListener> listener = context->notification();
      if (!listener) continue;
      listener->notify(2, std::to_string(entry.count) + " items in the server folder " + folder +
                              " cannot be synchronized here (" + cause + "), among them " +
                              entry.first.front() + ". The other items go on.");
    }
  }

 private:
  static constexpr size_t kShown = 5;
  struct Cause {
    size_t count = 0;
    std::vector<std::string> first;
  };
  std::map<std::string, Cause> _causes;
};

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
  // A list that returns before it read the answer says nothing of what is missing
  // from it: it is not whole, whatever made it return.
  if (filter == ListNothing) {
    markNotWhole();
    return;
  }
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
  if (blacklist && !_directory.isEmpty() && isIgnored(_directory, owner)) {
    // Not synchronised here, or not known to be: with the own entry missing, or the
    // owner not given in it, a test that keeps the own folders has nothing to tell them
    // by. Either way the list holds nothing of the folder, and nothing stored for it
    // reads as deleted.
    _leftOut = !owner.empty() || isIgnored(_directory, kOwnUid);
    noteNotWhole(_leftOut ? "the ignore list leaves it out"
                          : "its owner is not given, and the ignore list leaves it out");
    return;
  }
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
  RefusedNames refused;
  // One level lists the folder's own entries only: a name holding an encoded "/" would
  // land a folder deeper, on the local path of another entry, and an entry of another
  // folder is no part of this one.
  const std::string directoryText = _directory.toString();
  auto isOwnEntry = [recursive, &directoryText, &refused](const PVFile& record,
                                                          const PVWebdavResource& resource) {
    if (recursive || record.dir == directoryText) return true;
    refused.add(kNotOwnEntry, resource.path);
    return false;
  };
  auto isSafe = [&refused](const PVFile& record, const PVWebdavResource& resource) {
    const char* cause = refusalOf(record);
    if (cause) refused.add(cause, resource.path);
    return cause == nullptr;
  };
  const std::vector<bool> leftOut =
      sharedLocalNames(resources, wantCollections, wantFiles, storedPathByPath);
  // An entry left out for its name may stand for an item stored here.
  auto notWhole = [this] { noteNotWhole("a name was refused"); };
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
  // The entries of the answer taken before resources[0] (see below).
  size_t taken = 0;
  for (size_t i = 0; i < resources.size(); ++i) {
    if (!recursive && i >= kGiveBackFrom && 4 * i >= resources.size()) {
      // Each time a quarter of a large answer is taken, the rest moves into a vector of
      // its own size and the larger one is given back: the answer (360 bytes an entry)
      // and the records made of it (about 1 KiB) are not held whole at the same time.
      {
        std::vector<PVWebdavResource> rest(std::make_move_iterator(resources.begin() + i),
                                           std::make_move_iterator(resources.end()));
        resources.swap(rest);
      }
      // What the answer's reading left free, and the entries taken so far, are kept by
      // the heap of the thread that read it: given back, the records made here do not
      // grow the process beside them.
      ov::platform::OVFreeMemory::release();
      taken += i;
      i = 0;
    }
    PVWebdavResource& resource = resources[i];
    if (leftOut[taken + i]) continue;
    dropUnreadableEtag(resource);
    if (resource.isDirectory() && wantCollections) {
      if (!resource.shouldDisplayDirectory()) continue;
      PVFile record(resource, _rootText);
      if (!isSafe(record, resource) || !isOwnEntry(record, resource)) {
        notWhole();
        continue;
      }
      if (rootFlag) {
        const std::optional<bool> holds = holdsFileCollection(*connection, resource);
        // A search not answered whole may have missed the file collection below it:
        // the folder is neither listed nor taken for gone.
        if (!holds) withhold(record.path);
        if (!holds.value_or(false)) continue;
      }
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
        if (!isSafe(record, resource)) {
          notWhole();
          continue;
        }
        record.collectionId = resource.collectionId;
        accepted.push_back({std::move(record), Kind::Folder});
      }
    } else if (wantFiles) {
      PVFile record(resource, _rootText);
      if (!isSafe(record, resource) || !isOwnEntry(record, resource)) {
        notWhole();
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
    // One level needs no entry again once its record is made (a tree's paths are built
    // from the other entries): a large folder's answer shrinks as its records grow,
    // rather than being held whole beside them.
    if (!recursive) resource = PVWebdavResource();
  }
  refused.report(_requestPath, _context.get());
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
                            "The folder is not synchronized until the item has a shorter path.");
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

const char* PVSyncParvelDirectoryList::refusalOf(const PVFile& record) {
  if (record.path.empty() || record.path == "\\") return "not a plain name in the folder";
  if (!record.displayName.empty() && !isSafeName(record.displayName)) {
    return "a name with a control character, \"/\" or \"\\\", or no valid UTF-8";
  }
  const std::vector<std::string> parts = names(record.path);
  for (const std::string& name : parts) {
    if (!isSafeName(name)) {
      return "a name with a control character, \"/\" or \"\\\", or no valid UTF-8";
    }
  }
  // At the top of the sync folder the program keeps its cache and its marker.
  if ((!parts.empty() && isInternalName(parts.front())) ||
      (record.dir.empty() && isInternalName(record.displayName))) {
    return "a name the program keeps for itself";
  }
  return nullptr;
}

std::vector<bool> PVSyncParvelDirectoryList::sharedLocalNames(
    const std::vector<PVWebdavResource>& resources, bool wantCollections, bool wantFiles,
    const std::map<std::string, std::string>& storedPathByPath) {
  std::vector<bool> leftOut(resources.size(), false);
  // Entries by the local path they would take: their folder and their local name.
  std::map<std::pair<std::string, std::string>, std::vector<size_t>> byLocalPath;
  for (size_t i = 0; i < resources.size(); ++i) {
    const PVWebdavResource& resource = resources[i];
    const bool taken =
        resource.isDirectory() && wantCollections ? resource.shouldDisplayDirectory() : wantFiles;
    if (taken) byLocalPath[{parentOf(resource), localNameOf(resource)}].push_back(i);
  }
  std::map<std::string, std::string> storedFolders;  // record path -> stored display path
  bool foldersRead = false;
  std::vector<std::string> leftOutFolders;
  for (const auto& [key, entries] : byLocalPath) {
    if (entries.size() < 2) continue;
    struct Candidate {
      size_t index;
      int rank;
      std::string address;
      std::string path;    // the record path the listing would give it
      std::string stored;  // its stored display path, when the store knows it
    };
    std::vector<Candidate> candidates;
    for (size_t i : entries) {
      const PVWebdavResource& resource = resources[i];
      const PVFile record(resource, _rootText);
      const std::map<std::string, std::string>* stored = &storedPathByPath;
      if (resource.isDirectory() && wantCollections) {
        if (!foldersRead && _context) {
          for (PVFile& item : _context->files().getItemListView(_directory, true)) {
            storedFolders.emplace(std::move(item.path), std::move(item.pathOrig));
          }
        }
        foldersRead = true;
        stored = &storedFolders;
      }
      const auto known = stored->find(record.path);
      Candidate candidate{i, 2, trimmedPath(resource), record.path,
                          known == stored->end() ? std::string() : known->second};
      // The rule gives the same answer at every pass: the entry stored here under that
      // name keeps it (the local item is its own), else one whose address ends in that
      // name, else the first address in byte order.
      const std::optional<PVRecordPath> storedHere =
          candidate.stored.empty() ? std::nullopt : PVRecordPath::fromRecord(candidate.stored);
      if (storedHere && storedHere->name() == key.second) {
        candidate.rank = 0;
      } else if (candidate.address.substr(candidate.address.rfind('/') + 1) == key.second) {
        candidate.rank = 1;
      }
      candidates.push_back(std::move(candidate));
    }
    const auto keeper = std::min_element(
        candidates.begin(), candidates.end(), [](const Candidate& a, const Candidate& b) {
          return std::tie(a.rank, a.address) < std::tie(b.rank, b.address);
        });
    std::string others;
    for (const Candidate& candidate : candidates) {
      if (candidate.index == keeper->index) continue;
      leftOut[candidate.index] = true;
      if (!candidate.path.empty()) withhold(candidate.path);
      if (!candidate.stored.empty()) withhold(candidate.stored);
      if (resources[candidate.index].isDirectory()) {
        leftOutFolders.push_back(candidate.address + "/");
      }
      others += (others.empty() ? "" : ", ") + candidate.address;
    }
    if (!ov::OVLogOnce::first("Listing: one local name for " + key.first + key.second)) continue;
    OV_LOG(ov::OV_LOG_ERROR,
           "Listing: {0} server entries in {1} have the name {2}: {3} is synchronized, {4} "
           "left out\n",
           candidates.size(), key.first, key.second, keeper->address, others);
    if (!_context) continue;
    ov::OVAutoPtr<PVIContextNotificationListener> listener = _context->notification();
    if (listener) {
      listener->notify(2, "The server folder " + key.first + " holds " +
                              std::to_string(candidates.size()) + " items named \"" + key.second +
                              "\". Only one of them can be synchronized here; " +
                              "rename the others on the server to synchronize them too.");
    }
  }
  // In a listing of a whole tree, what lies in a folder left out is left out with it: it
  // would land in the folder that kept the name.
  if (!leftOutFolders.empty()) {
    for (size_t i = 0; i < resources.size(); ++i) {
      if (leftOut[i]) continue;
      for (const std::string& folder : leftOutFolders) {
        if (resources[i].path.compare(0, folder.size(), folder) != 0) continue;
        leftOut[i] = true;
        const std::string path = PVFile(resources[i], _rootText).path;
        if (!path.empty()) withhold(path);
        break;
      }
    }
  }
  return leftOut;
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
  return holdsFileCollection(connection, resource).value_or(false);
}

std::optional<bool> PVSyncParvelDirectoryList::holdsFileCollection(
    const PVWebdavClient& connection, const PVWebdavResource& resource) {
  if (resource.isUploadCollection()) return false;
  if (resource.isFileCollection()) return true;
  const PVWebdavListing below = connection.listing(resource.path, PVWebdavClient::Collections);
  for (const PVWebdavResource& collection : below.entries) {
    if (collection.isFileCollection()) return true;
  }
  if (!below.isWhole()) return std::nullopt;
  return false;
}

}  // namespace pv
