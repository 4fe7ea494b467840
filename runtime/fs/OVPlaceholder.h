#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "runtime/base/OVExport.h"
#include "runtime/fs/OVFile.h"
#include "runtime/platform/cloudfiles/OVCloudFilter.h"

namespace ov {
namespace fs {

// The process-wide gateway to the cloud-filter platform: registers the sync folder as
// a sync root and connects the sync core's callback table to it, creates placeholders
// for server items, converts local entries into placeholders, frees up the space of a
// placeholder file, and answers the platform's data requests.
//
// Path texts are runtime texts (Windows form; the native form is accepted as well).
// Every operation reports by its result; none throws.
//
// Thread-safe: the shell, the engine and the platform's callback threads share the
// instance. The sync root, user name, callback table and connection key are read and
// written under one mutex, so connect and disconnect may run while callbacks arrive;
// the access flag and the two opaque pointers are atomic.
class OV_API OVPlaceholder {
 public:
  using CallbackRegistration = ov::platform::cloudfiles::OVCfCallbackRegistration;
  using CallbackInfo = ov::platform::cloudfiles::OVCfCallbackInfo;

  // The provider the sync root is registered for.
  static constexpr const char* kProviderName = "ParvelFoldwise";
  static constexpr const char* kProviderVersion = "1.0.1";
  static constexpr const char* kSyncRootIdentity = "ParvelFoldwise!ProdIdentity";
  static constexpr const char* kProviderId = "{7d3c51a2-0f4e-4b86-9c1d-5e2a8b6f40c7}";

  OVPlaceholder(const OVPlaceholder&) = delete;
  OVPlaceholder& operator=(const OVPlaceholder&) = delete;

  // Created on first use (thread-safe), destroyed at process exit.
  static OVPlaceholder& instance();

  // Stores the user name and the sync root (also when what follows fails), registers
  // the folder as a sync root (updating an existing registration) and, on success,
  // keeps `table` (which the caller keeps alive while connected) and connects it.
  // True when both succeed; a failed connect leaves the root registered.
  bool rootRegistration(const std::string& syncRoot, const std::string& userName,
                        const CallbackRegistration* table);
  // Removes the registration of `syncRoot`; true on success.
  bool rootUnregistration(const std::string& syncRoot);
  // Registers and connects again with the stored root, user and table.
  bool connect();
  // The same for another root, with the stored user and table.
  bool connect(const std::string& syncRoot);
  // Ends the connection; data requests of the old connection fail from now on.
  void disconnect();
  // Another program may unmount the connected folder; it is mounted again at once and
  // `listener` hears of it (see OVCloudFilter::setMountListener), on a thread of its own.
  void setMountListener(ov::platform::cloudfiles::OVCloudFilter::MountListener listener);
  // Mounts the connected folder again when its mount was taken away and could not be
  // mounted again then; false (with `reason`) while that still fails. True without a
  // connection or a mount that was taken away.
  bool restoreMount(std::string& reason);

  // One in-sync directory placeholder `name` in root + parent (plain concatenation: the
  // caller supplies separators). False while access is off, for a name that is empty,
  // ".", "..", or holds "/", "\" or NUL, for a parent that climbs with "..", for a base
  // outside the registered root, or when the entry exists.
  bool createPlaceholderDirectory(const std::string& root, const std::string& name,
                                  const std::string& parent);
  // One file placeholder of `size` bytes whose content is not on the disk, not in sync.
  // Refused as above.
  bool createPlaceholderFile(const std::string& root, const std::string& name,
                             const std::string& parent, uint64_t size);
  // The same with the server's modified time (nanoseconds since 1970, UTC), which the
  // placeholder shows and keeps once hydrated.
  // With `identity`, the new file's (OVFile::getUID of its path) is put there.
  bool createPlaceholderFile(const std::string& root, const std::string& name,
                             const std::string& parent, uint64_t size, int64_t modifiedTimeNs,
                             std::string* identity = nullptr);
  // The same in the stored sync root.
  bool createPlaceholderFile(const std::string& parent, const std::string& name, uint64_t size);

  // Makes an existing directory an in-sync placeholder; true at once when it already is.
  bool convertToPlaceholderDirectory(const std::string& path);
  // Makes an existing file an in-sync placeholder with the identity its path text gives
  // (placeholderIdentity). A file that cannot be read, a symbolic link or a sparse file
  // is refused, with a line on the standard error stream.
  bool convertToPlaceholderFile(const std::string& path);
  // The same; without `markInSync` the file is a placeholder that is not in sync (a
  // file about to be uploaded: the server does not hold its bytes yet).
  bool convertToPlaceholderFile(const std::string& path, bool markInSync);
  // Marks the placeholder file `path` in sync once the server holds its bytes: only
  // while the file is still what `uploaded` describes (the stamp of the file whose
  // bytes were sent, taken before they were read and found the same after). False,
  // with nothing changed, otherwise or while access is off.
  bool markInSync(const std::string& path, const OVFile::ContentStamp& uploaded);
  // A placeholder file whose content is not on the disk and that a program wrote to
  // while the sync folder was not mounted (the program was stopped) holds the user's
  // edit: it becomes an ordinary changed file from now on, listed with its own size and
  // never replaced by the server's bytes. True when that was the case. Also while
  // access is off: such a file stays the user's whatever the mode.
  static bool keepLocalEdit(const std::string& path);
  // Frees up the space of a placeholder file (unpin and dehydrate). False while another
  // program has the file open, and for a file whose local changes are not in sync.
  bool updatePlaceholderFile(const std::string& path);
  // What freeing up the space of a placeholder file came to, with the reason of a
  // refusal; Off while access is off (every file is kept whole on the disk).
  enum class FreeUp { Done, Off, InUse, NotInSync, OtherNames, Failed };
  FreeUp freeUpPlaceholderFile(const std::string& path);

  // Hands one chunk of a file's content to the platform for the request `info` came
  // with; without data, acknowledges a deletion. True when accepted. A chunk refused
  // because the platform ended the request itself (every program that read the file
  // closed it before it was whole, the file was written to meanwhile, its opener gave
  // up waiting, the root was disconnected) sets `stopped`, when given, and writes
  // nothing to the error stream: the platform logs each of these that is a failure,
  // and the request gets no more data. Any other refusal writes one line there.
  bool fetchFileData(const CallbackInfo* info, const void* data, uint64_t offset, uint64_t length,
                     bool* stopped = nullptr);
  // Before the first chunk: the request is answered with another version of the file
  // than its placeholder shows (the server's changed since), of `size` bytes and
  // modified at `modifiedNs` (nanoseconds since 1970, UTC), which the placeholder takes.
  // False, with nothing changed, once a chunk was handed over or when the file changed
  // here meanwhile (see OVCloudFilter::transferAnotherVersion).
  bool fetchAnotherVersion(const CallbackInfo* info, uint64_t size, int64_t modifiedNs);

  // Where the content of the entry at `path` is: Available for a placeholder whose
  // content is all on this device, OnlineOnly for one with content still on the server,
  // NotPlaceholder for a plain item or one whose record cannot be read. `path` names the
  // real file below the sync root.
  enum class Content { NotPlaceholder, Available, OnlineOnly };
  static Content contentOf(const std::string& path);

  // Stands for an application opening the placeholder `path`: the connected callback
  // table fetches its content. True when the file is fully present afterwards.
  bool hydrate(const std::string& path, uint64_t timeoutMs = 60000);

  // How long a program that opens a placeholder waits for its content before it gets
  // an error (the mount over a connected sync root). Default 60,000 ms.
  void setFetchTimeout(uint64_t timeoutMs);

  // Whether other programs' opens of the connected folder's placeholders fetch their
  // content: the folder is mounted over. False without a connection, and where FUSE
  // cannot be used (no /dev/fuse, no fusermount3, the mount refused).
  bool servesOpens() const;
  // Placeholders for server files only where `wanted` (the settings' on-demand mode) and
  // other programs' opens fetch their content (servesOpens): without the mount another
  // program would read a placeholder as an empty file, and an editor save that over the
  // server's version. Otherwise every file is downloaded whole. Sets the access flag and
  // returns it.
  bool setOnDemand(bool wanted);
  // While false, creating, converting and updating placeholders return false at once
  // without touching the disk. True at construction.
  void setAccess(bool access) { _access = access; }
  bool access() const { return _access; }
  // Opaque pointers for the sync modules; stored and returned unchanged, not owned.
  void setFileStorage(void* storage) { _fileStorage = storage; }
  void* fileStorage() const { return _fileStorage; }
  void setWebdavClient(void* client) { _webdavClient = client; }
  void* webdavClient() const { return _webdavClient; }
  // A copy of the sync-root text given at registration.
  std::string syncRoot() const;
  std::string userName() const;

  // The 16-byte identity of a converted file: FNV-1a-64 over the UTF-16LE bytes of the
  // path text, then over "kvrn:" followed by the same text, each little-endian.
  static std::vector<uint8_t> placeholderIdentity(const std::string& pathText);
  // The current UTC time in 100-nanosecond units since 1601-01-01.
  static uint64_t LargeTime();
  // Asks file managers to redraw the sync folder; the desktop's file managers follow
  // the folder themselves, so there is nothing to do here.
  void RefresDirectory();

 private:
  OVPlaceholder();
  bool registerAndConnect(const std::string& syncRoot, const std::string& userName,
                          const CallbackRegistration* table);
  bool createPlaceholder(const std::string& root, const std::string& name,
                         const std::string& parent, bool directory, uint64_t size,
                         int64_t modifiedTimeNs, std::string* identity = nullptr);

  mutable std::mutex _mutex;
  const CallbackRegistration* _callbackTable = nullptr;
  ov::platform::cloudfiles::OVCfConnectionKey _connectionKey = 0;
  std::string _userName;
  std::string _syncRoot;
  std::atomic<void*> _fileStorage{nullptr};
  std::atomic<void*> _webdavClient{nullptr};
  std::atomic<bool> _access{true};
};

}  // namespace fs
}  // namespace ov
