#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "modules/core/src/common/PVFile.h"
#include "modules/core/src/common/PVRecordPath.h"
#include "modules/core/src/common/commands/PVICommandVisitor.h"
#include "runtime/base/OVAutoPtr.h"
#include "runtime/base/OVExport.h"
#include "runtime/base/OVRef.h"
#include "runtime/fs/OVPath.h"
#include "runtime/utils/OVAny.h"

class PVWebdavClient;
struct PVWebdavResource;

namespace ov {
class OVIInputStreamBase;
}

namespace pv {

class PVContextInstance;

namespace module {

// Carries out the output queue's commands on the server: maps each record's relative
// path to a server path (the account's own tree, or a folder another account shares),
// calls the upload connection and records the outcome in the state store and with the
// core listener. Also keeps the shared folders that the listing and the mapping use.
//
// The process operations run on the output dispatcher's thread, one at a time;
// configure may run on another thread meanwhile (the shared folders are replaced under
// a lock). Connection failures, refused rights and cancellation pass to the dispatcher.
//
// A relative path below another account's folder that lies in none of the folders that
// account shares is refused (remotePath gives the empty path and the command is
// refused with a notice): such a path never lands in another user's folder.
class OV_API PVCommandsProcessor : public cmd::PVICommandVisitor, public ov::OVRef {
 public:
  using Settings = std::map<std::string, ov::OVAny>;
  using Progress = std::function<void(double)>;

  // `client` is the module's upload connection (not owned, outlives the processor);
  // `rootPath` the account's file root on the server; `syncPath` the local sync folder.
  PVCommandsProcessor(PVWebdavClient* client, const ov::fs::OVPath& rootPath,
                      const std::string& syncPath);
  ~PVCommandsProcessor() override;
  PVCommandsProcessor(const PVCommandsProcessor&) = delete;
  PVCommandsProcessor& operator=(const PVCommandsProcessor&) = delete;

  // Takes "userName" from `settings` (std::out_of_range when missing, before anything
  // changes) and lists the folders other accounts share with this one through
  // `connection`. Throws ov::OVNullPointerException without a context; WebDAV errors
  // pass to the caller.
  void configure(const Settings& settings, const PVWebdavClient& connection);

  // configure in two steps, so that its requests may be sent ahead of the moment the
  // shared folders are needed, on another thread. readShared sends configure's requests
  // through `connection` and keeps the answers (or the first failure) without a look at
  // the store, the context's blacklist or this processor's state, and throws nothing.
  // applyShared then does with those answers what configure does at this moment: the
  // records are made from the store and blacklists as they are now, the shared folders
  // replaced, and what configure throws is thrown. An account the answers kept did not
  // list is listed then through `connection`. configure is applyShared of readShared.
  class SharedListing;
  std::shared_ptr<SharedListing> readShared(const Settings& settings,
                                            const PVWebdavClient& connection) const;
  void applyShared(SharedListing& listing, const PVWebdavClient& connection);
  // Whether every request of `listing` was answered, and then whether `path` falls under
  // one of the folders the answers name (as findSharedRoot would if those were the
  // shared folders). applyShared keeps only some of them: a guess to check after it.
  static bool answered(const SharedListing& listing);
  static bool mayBeShared(const SharedListing& listing, const PVRecordPath& path);
  // The shared folder (owner\folder\) `path` falls under: the folder itself, or the
  // first folder of the same owner when `path` is that owner's folder or lies elsewhere
  // in it; nothing when none matches.
  std::optional<PVRecordPath> findSharedRoot(const PVRecordPath& path) const;
  // The server path of the shared folder `root` (owner\folder\).
  static ov::fs::OVPath sharedRootServerPath(const PVRecordPath& root);
  // The server path of `path`: below the account's root, or below the shared folder
  // holding it. The empty path for a path in another account's folder that lies in none
  // of its shared folders (the owner's folder itself included).
  ov::fs::OVPath remotePath(const PVRecordPath& path) const;
  // Server paths of the other accounts' folders that hold at least one directory.
  std::vector<ov::fs::OVPath> getSharedAccounts(const PVWebdavClient& connection) const;

  // Copies of the shared folders (owner\folder\) and their listing records, in listing
  // order.
  std::vector<PVRecordPath> sharedRoots() const;
  std::vector<PVFile> sharedRootFiles() const;
  // Whether the listings the shared folders were last taken from were all whole: when
  // not, a shared folder missing from them may still be shared.
  bool sharedRootsWhole() const;

  void process(const cmd::PVCMoveFile& command) override;
  void process(const cmd::PVCMovePath& command) override;
  void process(const cmd::PVCDeletePath& command) override;
  void process(const cmd::PVCDeleteFile& command) override;
  void process(const cmd::PVCUpdateFile& command, cmd::PVToken token) override;
  void process(const cmd::PVCCreateFile& command, cmd::PVToken token) override;
  void process(const cmd::PVCDeleteDir& command) override;
  void process(const cmd::PVCUpdateDir& command) override;
  void process(const cmd::PVCCreateDir& command) override;

  // The account's default folders (server paths); set by the module when it starts.
  std::unordered_set<std::string> defaultRoots;
  ov::OVAutoPtr<PVContextInstance> context;

 private:
  // Uploads `stream` to the record's server path and records the outcome.
  void uploadFile(const PVFile& record, ov::OVIInputStreamBase* stream, cmd::PVToken token,
                  const Progress& progress);
  // The server text of the record path `path` (Unix form); empty when refused, after
  // telling the user and marking the parent of `path` changed.
  std::string serverText(const PVRecordPath& path);
  // The command's paths; nothing (logged) when one of them could leave the sync folder,
  // and the command is then not sent.
  static std::optional<PVItemPaths> pathsOf(const PVFile& record);
  PVContextInstance& requireContext() const;
  // findSharedRoot over `roots`.
  static std::optional<PVRecordPath> sharedRootIn(const std::vector<PVRecordPath>& roots,
                                                  const PVRecordPath& path);
  // Marks `folder` changed for the next pass; markParent marks the folder holding `path`.
  void markChanged(const PVRecordPath& folder);
  void markParent(const PVRecordPath& path);
  bool isDefaultRoot(const std::string& serverText) const {
    return defaultRoots.count(serverText) != 0;
  }
  void refuse(const std::string& message, const std::string& serverText);
  // A default root (a system folder of the account) is never renamed, moved or
  // deleted: true for one, after `drop` (may be empty) has dropped what the command
  // stood for and the user has been told `message` with the server path.
  bool refusesSystemItem(const std::string& server, const char* message,
                         const std::function<void()>& drop);
  // Deletes the record's item on the server, then its row; `kind` names it in the log.
  void deleteItem(const PVFile& record, const char* kind);
  // Once a deletion's rows are gone: an item of the same kind found again at its local
  // place was made again while the deletion ran (a tree set aside and installed anew),
  // and a listing may have stored it in the rows that went. Its folder is marked, and
  // a folder itself too, so that the next pass lists it and what it holds again.
  void listAgainIfMadeAgain(const PVItemPaths& paths, bool directory);
  // The server's entity tag of the file version the pass saw, for the condition a
  // change of it is sent with; empty for a folder (their tags are not kept in step) and
  // for a file the pass did not see on the server.
  static std::string seenTag(const PVFile& record);
  // The record fields a server resource gives (etag, size, collection values, link).
  static void takeResource(PVFile& row, const PVWebdavResource& resource);

  PVWebdavClient* _client;
  ov::fs::OVPath _rootPath;
  std::string _syncPath;
  // Guards the user name and the shared folders: configure() writes them while the
  // sync thread may read them.
  mutable std::mutex _sharedMutex;
  std::string _userName;
  std::vector<PVRecordPath> _sharedRoots;
  std::vector<PVFile> _sharedRootFiles;
  bool _sharedRootsWhole = true;
};

}  // namespace module
}  // namespace pv
