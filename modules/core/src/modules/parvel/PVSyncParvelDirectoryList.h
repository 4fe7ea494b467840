#pragma once

#include <exception>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "modules/core/src/common/PVIDirectoryList.h"
#include "runtime/base/OVAutoPtr.h"
#include "runtime/base/OVExport.h"
#include "runtime/fs/OVPath.h"
#include "webdav/PVWebdavListing.h"
#include "webdav/PVWebdavResource.h"

class PVWebdavClient;

namespace pv {

class PVBlacklist;
class PVContextInstance;

// One server folder listed over WebDAV as file and directory records relative to a
// server root (the account's own root, or "/webdav/" for folders other accounts share).
// The listing is made by the constructor; afterwards the list is a plain value read by
// one thread.
//
// Server names become local names: a resource whose name is empty, ".", "..", holds
// "/", "\", NUL or a control character, or is not valid UTF-8 is left out, so a server
// cannot make the sync folder address anything outside itself or alias another entry;
// so is, in a one-level listing, a resource that is not directly in the listed folder,
// and at the top of the sync folder one named like the program's own ".parvel.cache" or
// ".parvel". The refused names are logged as one line per folder and cause (a count and
// the first few names) and told to the user, once per folder and cause. Of several
// resources of one server folder that would take one local name, one is listed and the
// others are withheld (see sharedLocalNames). A resource whose entity tag is not
// "value:counter" is listed without a tag.
class OV_API PVSyncParvelDirectoryList : public PVIDirectoryList {
 public:
  // Lists `path` (relative to `root`) through `connection`: one level (`recursive`
  // false), the collection tree (recursive with filter ListCollections) or the whole
  // subtree. `blacklist` may be empty; `context` supplies the state database's views;
  // `rootFlag` marks the account's top level, where only collections holding a file
  // collection are listed, and no file lying directly at the top (the sync folder's
  // root holds folders only). WebDAV errors pass to the caller; a one-level listing of a
  // folder the server does not hold (404: deleted, or moved away) throws
  // PVNotFoundException; an answer that names nothing at all, not even the folder (no answer
  // in time, a server out of reach, an answer that is no listing) throws
  // PVTimeoutException, never an empty list; an answer that lacks the folder's own entry
  // (found by its href, wherever it stands) or holds an entry that could not be read or
  // was refused gives a list that is not whole (isWhole);
  // an answer naming an address too long to be read throws the client's PVException
  // (PVWebdavClient::kAddressTooLongCode) after a notice to the user;
  // a listed folder that the blacklist ignores (asked with the owner its own entry
  // gives, none when that entry or its owner is missing) gives an empty list that is
  // not whole (see isLeftOut). Throws ov::OVNullPointerException without a context once
  // the server answered.
  PVSyncParvelDirectoryList(const PVWebdavClient& connection, const ov::fs::OVPath& path,
                            const ov::fs::OVPath& root, std::shared_ptr<PVBlacklist> blacklist,
                            bool recursive, ListFilter filter,
                            ov::OVAutoPtr<PVContextInstance> context, bool rootFlag);
  // The constructor in two steps, so that the request may be sent ahead of the moment
  // the listing is needed, on another thread. read sends the request of a listing that
  // is not `rootFlag`'s and keeps the answer, or its failure, without a look at the store
  // or a blacklist; it throws nothing the listing itself fails with. The list holds no
  // record until complete.
  static std::unique_ptr<PVSyncParvelDirectoryList> read(const PVWebdavClient& connection,
                                                         const ov::fs::OVPath& path,
                                                         const ov::fs::OVPath& root, bool recursive,
                                                         ListFilter filter,
                                                         ov::OVAutoPtr<PVContextInstance> context);
  // Makes the records of a list made by read from the kept answer, `blacklist` and the
  // store as they are now: the list then is the one the constructor would have made at
  // this moment from that answer. Throws what the constructor throws, the listing's
  // failure included (and tells the user of an address too long here). Once only.
  void complete(std::shared_ptr<PVBlacklist> blacklist);
  // The server paths (absolute, Unix form) of the collections a list made by read was
  // answered with, before any of the tests that take the store or a blacklist: those
  // complete keeps are among them. Empty after a failed listing.
  std::vector<std::string> answeredCollections() const;
  // Whether the request of a list made by read failed (complete then throws).
  bool failed() const { return _failure != nullptr; }
  // Whether the blacklist leaves the listed folder itself out as the server gave it:
  // refused with the owner its own entry names, or by a rule whoever owns it. The list
  // is then empty and not whole, as it is when the folder is refused only for want of
  // an owner (its own entry, or the owner in it, missing).
  bool isLeftOut() const { return _leftOut; }

  PVSyncParvelDirectoryList(const PVSyncParvelDirectoryList& other) = default;
  PVSyncParvelDirectoryList& operator=(const PVSyncParvelDirectoryList& other) = default;
  ~PVSyncParvelDirectoryList() override;

  ov::fs::OVPath getDirectory() const override { return _directory; }
  ov::fs::OVPath getRoot() const override { return _root; }

  // The display path of the file collection `id` from the chain of collection ids in
  // `resources`: the display names of its ancestors joined with "\"; "" when no
  // resource carries the id.
  static std::string buildPath(const std::string& id,
                               const std::vector<PVWebdavResource>& resources);
  // The collection is a file collection or holds one (never for an upload collection).
  static bool containsFileCollection(const PVWebdavClient& connection,
                                     const PVWebdavResource& resource);
  // The same, or nothing when the search below the collection was not answered whole
  // and named no file collection (it may have missed one).
  static std::optional<bool> holdsFileCollection(const PVWebdavClient& connection,
                                                 const PVWebdavResource& resource);
  // The request the constructor sends: the listing of `path` one level deep, of its
  // collections, or of its whole subtree.
  static PVWebdavListing listPath(const PVWebdavClient& connection, const std::string& path,
                                  bool recursive, ListFilter filter);
  // A server name that may become a local name (see the class comment).
  static bool isSafeName(const std::string& name);

  // Adds a record made elsewhere (the module's shared roots), under the same rules.
  void addDirectory(const PVFile& record) { addDir(record); }
  void addFileRecord(const PVFile& record) { addFile(record); }
  // Withholds a record made elsewhere (see PVIDirectoryList::isWithheld).
  void withholdRecord(const std::string& path) { withhold(path); }

 private:
  // The first step of the constructor: the request and its answer, or its failure.
  PVSyncParvelDirectoryList(const ov::fs::OVPath& path, const ov::fs::OVPath& root, bool recursive,
                            ListFilter filter, ov::OVAutoPtr<PVContextInstance> context);
  void fetch(const PVWebdavClient& connection);
  // The second step; `connection` is needed for a `rootFlag` listing only.
  void build(const PVWebdavClient* connection, std::shared_ptr<PVBlacklist> blacklist,
             bool rootFlag);
  // Why the record cannot become a local item here (its path names are not all safe
  // names, or it takes a name the program keeps for itself at the top of the sync
  // folder), or null when it can.
  static const char* refusalOf(const PVFile& record);
  // Which of `resources` (the listed folder's own entry removed) are left out because
  // another entry of the same server folder takes the same local name: one keeps it by a
  // rule stable across passes (the entry the store holds under that name, else one whose
  // address ends in it, else the first address in byte order); the others, and in a
  // tree what lies below them, are withheld (PVIDirectoryList::isWithheld), logged and
  // told to the user once per folder and name.
  std::vector<bool> sharedLocalNames(const std::vector<PVWebdavResource>& resources,
                                     bool wantCollections, bool wantFiles,
                                     const std::map<std::string, std::string>& storedPathByPath);
  // Marks the list not whole and logs why, once per folder and reason.
  void noteNotWhole(const std::string& why);
  // Tells the user (level-2 notice) and the log, once per folder and process, that the
  // folder cannot be listed because an address in it is too long to be read.
  void noticeUnlistable(const std::string& requestPath) const;

  std::string _rootText;
  ov::fs::OVPath _directory;
  ov::fs::OVPath _root;
  ov::OVAutoPtr<PVContextInstance> _context;
  bool _recursive = false;
  ListFilter _filter = ListNothing;
  // The answer kept from fetch to build: the resources, or the request's failure.
  std::string _requestPath;
  PVWebdavListing _answer;
  std::exception_ptr _failure;
  bool _leftOut = false;
};

}  // namespace pv
