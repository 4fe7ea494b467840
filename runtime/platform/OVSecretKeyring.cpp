/*
 * Looks up, stores and clears secrets through libsecret, whose functions are found by name at run
 * time. Each of these operations checks for a session bus, gets the function table from api(),
 * takes g_callMutex and hands a lambda to runWithDeadline. The lambda builds a Call on the helper
 * thread, connects, and writes its result into locals of the caller. Those locals need no lock of
 * their own, because the helper is joined before they are read.
 */
#include "runtime/platform/OVSecretKeyring.h"

#include <libsecret/secret.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <thread>

#include "runtime/base/OVLog.h"
#include "runtime/platform/OVDynamicLibrary.h"

namespace ov {
namespace platform {

namespace {

// The entry points we use, found in libsecret (and, through it, in GLib and GIO).
struct SecretApi {
  // decltype takes each type from the library's headers without evaluating the name, so calls
  // through the pointers are type-checked while no symbol has to be linked.
  decltype(&::secret_service_get_sync) serviceGet = nullptr;
  decltype(&::secret_service_search_sync) search = nullptr;
  decltype(&::secret_service_store_sync) store = nullptr;
  decltype(&::secret_service_clear_sync) clear = nullptr;
  decltype(&::secret_collection_for_alias_sync) collectionForAlias = nullptr;
  decltype(&::secret_collection_get_locked) collectionLocked = nullptr;
  decltype(&::secret_item_get_locked) itemLocked = nullptr;
  decltype(&::secret_item_get_secret) itemSecret = nullptr;
  decltype(&::secret_value_new) valueNew = nullptr;
  decltype(&::secret_value_get_text) valueText = nullptr;
  decltype(&::secret_value_unref) valueUnref = nullptr;
  decltype(&::g_hash_table_new) hashNew = nullptr;
  decltype(&::g_hash_table_insert) hashInsert = nullptr;
  decltype(&::g_hash_table_unref) hashUnref = nullptr;
  decltype(&::g_str_hash) strHash = nullptr;
  decltype(&::g_str_equal) strEqual = nullptr;
  decltype(&::g_list_free_full) listFreeFull = nullptr;
  decltype(&::g_object_unref) objectUnref = nullptr;
  decltype(&::g_error_free) errorFree = nullptr;
  decltype(&::g_cancellable_new) cancellableNew = nullptr;
  decltype(&::g_cancellable_cancel) cancellableCancel = nullptr;
};

// A missing symbol leaves `target` null and gives false, which ends the && chain in api() at that
// name.
template <typename F>
bool bind(void* library, const char* name, F& target) {
  target = reinterpret_cast<F>(findSymbol(library, name));
  return target != nullptr;
}

// Opened once and kept: GLib cannot be unloaded from a process that used it.
const SecretApi* api() {
  // The initialiser of a local static runs once, and threads arriving meanwhile wait for it. A
  // failure is kept too: after a null result the library is not tried again in this process.
  static const SecretApi* loaded = []() -> const SecretApi* {
    void* library = openLibrary("libsecret-1.so.0");
    if (!library) return nullptr;
    static SecretApi a;
    bool ok = bind(library, "secret_service_get_sync", a.serviceGet) &&
              bind(library, "secret_service_search_sync", a.search) &&
              bind(library, "secret_service_store_sync", a.store) &&
              bind(library, "secret_service_clear_sync", a.clear) &&
              bind(library, "secret_collection_for_alias_sync", a.collectionForAlias) &&
              bind(library, "secret_collection_get_locked", a.collectionLocked) &&
              bind(library, "secret_item_get_locked", a.itemLocked) &&
              bind(library, "secret_item_get_secret", a.itemSecret) &&
              bind(library, "secret_value_new", a.valueNew) &&
              bind(library, "secret_value_get_text", a.valueText) &&
              bind(library, "secret_value_unref", a.valueUnref) &&
              bind(library, "g_hash_table_new", a.hashNew) &&
              bind(library, "g_hash_table_insert", a.hashInsert) &&
              bind(library, "g_hash_table_unref", a.hashUnref) &&
              bind(library, "g_str_hash", a.strHash) && bind(library, "g_str_equal", a.strEqual) &&
              bind(library, "g_list_free_full", a.listFreeFull) &&
              bind(library, "g_object_unref", a.objectUnref) &&
              bind(library, "g_error_free", a.errorFree) &&
              bind(library, "g_cancellable_new", a.cancellableNew) &&
              bind(library, "g_cancellable_cancel", a.cancellableCancel);
    if (!ok) {
      OV_LOG_ERROR_LINE("Keyring: libsecret lacks an entry point; the keyring is not used\n");
      return nullptr;
    }
    return &a;
  }();
  return loaded;
}

// libsecret reads the attribute list up to the entry with a null name. Search, store and clear all
// pass this one schema, so they address the same items.
const SecretSchema& schema() {
  static const SecretSchema s = {
      "halden.orvane.parvel.Foldwise",
      SECRET_SCHEMA_NONE,
      {{"profile", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
      0,
      nullptr,
      nullptr,
      nullptr,
      nullptr,
      nullptr,
      nullptr,
      nullptr};
  return s;
}

// Held for a whole call, the wait included. With the default of 5000 ms, a second caller may stand
// here for about 5 s before its own 5 s begin.
std::mutex g_callMutex;
std::atomic<int> g_timeoutMs{5000};

// Owns what one call allocates in GLib.
class Call {
 public:
  // g_hash_table_new sets no destroy functions, so the table holds bare pointers and frees neither
  // key nor value. The value points into profile_, the copy kept here, which therefore has to
  // outlive the table and stay unchanged.
  Call(const SecretApi& a, const std::string& profile) : a_(a), profile_(profile) {
    attributes_ = a_.hashNew(a_.strHash, a_.strEqual);
    a_.hashInsert(attributes_, const_cast<char*>("profile"), const_cast<char*>(profile_.c_str()));
  }
  // The error and the service are there only if a call set them; the table is made in the
  // constructor.
  ~Call() {
    if (error_) a_.errorFree(error_);
    if (service_) a_.objectUnref(service_);
    a_.hashUnref(attributes_);
  }
  Call(const Call&) = delete;
  Call& operator=(const Call&) = delete;

  bool connect(GCancellable* cancel) {
    service_ = a_.serviceGet(static_cast<SecretServiceFlags>(SECRET_SERVICE_OPEN_SESSION), cancel,
                             &error_);
    return service_ != nullptr;
  }
  // True when the default keyring exists and is unlocked: storing into it asks nothing.
  bool defaultUnlocked(GCancellable* cancel) {
    // Null has two meanings: with error_ set the request failed, without it there is no default
    // keyring. store() tells them apart by error_ when it words its log line.
    SecretCollection* collection = a_.collectionForAlias(service_, SECRET_COLLECTION_DEFAULT,
                                                         SECRET_COLLECTION_NONE, cancel, &error_);
    if (!collection) return false;
    bool unlocked = !a_.collectionLocked(collection);
    a_.objectUnref(collection);
    return unlocked;
  }
  std::string errorText() const { return error_ && error_->message ? error_->message : ""; }

  const SecretApi& a_;
  std::string profile_;
  GHashTable* attributes_ = nullptr;
  SecretService* service_ = nullptr;
  // GLib expects an error pointer to be null on entry, so after a call has set it the operations
  // make no further request through the same Call.
  GError* error_ = nullptr;
};

// Runs `work` on a helper thread; after the deadline cancels it and waits for it to
// return (a cancelled D-Bus exchange returns at once). False when it timed out.
bool runWithDeadline(const SecretApi& a, const std::function<void(GCancellable*)>& work) {
  GCancellable* cancel = a.cancellableNew();
  std::mutex m;
  std::condition_variable cv;
  bool done = false;
  // `done` is set after an exception too, so the waiting side wakes at once instead of sitting out
  // the deadline.
  std::thread worker([&] {
    try {
      work(cancel);
    } catch (...) {
    }
    std::lock_guard<std::mutex> lock(m);
    done = true;
    cv.notify_all();
  });
  bool inTime;
  {
    std::unique_lock<std::mutex> lock(m);
    // The predicate covers a worker that finished before the wait began, as well as spurious
    // wakeups.
    inTime = cv.wait_for(lock, std::chrono::milliseconds(g_timeoutMs.load()), [&] { return done; });
  }
  if (!inTime) a.cancellableCancel(cancel);
  // Joined after a cancel as well, since `work` refers to locals of the caller. The cancellable is
  // released only afterwards, because `work` may use it until it returns.
  worker.join();
  a.objectUnref(cancel);
  return inTime;
}

}  // namespace

bool OVSecretKeyring::sessionBusPresent() {
  const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  if (address && *address) return true;
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  // Only an absolute directory is accepted. For example, /run/user/1000 leads to
  // /run/user/1000/bus, which must exist and be a socket.
  if (!runtime || *runtime != '/') return false;
  struct stat info {};
  return ::stat((std::string(runtime) + "/bus").c_str(), &info) == 0 && S_ISSOCK(info.st_mode);
}

OVSecretKeyring::Answer OVSecretKeyring::lookup(const std::string& profile, std::string& secret) {
  if (!sessionBusPresent()) return Answer::Unavailable;
  const SecretApi* a = api();
  if (!a) return Answer::Unavailable;
  std::lock_guard<std::mutex> serial(g_callMutex);
  // Starts as the failing answer, so an early return from the lambda needs to set only the failure
  // text.
  Answer answer = Answer::Unavailable;
  std::string found;
  std::string failure;
  bool inTime = runWithDeadline(*a, [&](GCancellable* cancel) {
    Call call(*a, profile);
    if (!call.connect(cancel)) {
      failure = call.errorText();
      return;
    }
    // Without SECRET_SEARCH_UNLOCK a locked item comes back without its secret
    // instead of raising a prompt.
    GList* items = a->search(call.service_, &schema(), call.attributes_, SECRET_SEARCH_LOAD_SECRETS,
                             cancel, &call.error_);
    // The error is what tells a failed search from an empty one, since a null list is also how
    // GLib shows no matches.
    if (call.error_) {
      failure = call.errorText();
      return;
    }
    // The keyring has answered from here on. No items leaves Missing, a locked item turns it into
    // Unavailable, and a readable item after that still turns it into Found.
    answer = Answer::Missing;
    for (GList* it = items; it; it = it->next) {
      auto* item = static_cast<SecretItem*>(it->data);
      if (a->itemLocked(item)) {
        answer = Answer::Unavailable;
        failure = "the item is locked";
        continue;
      }
      SecretValue* value = a->itemSecret(item);
      if (!value) continue;
      // Null when the value's content type is not text/plain; such an item does not count as
      // found. The text belongs to `value`, so it is copied before the unref.
      const gchar* text = a->valueText(value);
      if (text) {
        found = text;
        answer = Answer::Found;
      }
      a->valueUnref(value);
      if (answer == Answer::Found) break;
    }
    // Frees the list and drops the reference held on each item.
    a->listFreeFull(items, a->objectUnref);
  });
  if (!inTime) {
    OV_LOG_ERROR_LINE("Keyring: no answer within {0} ms\n", g_timeoutMs.load());
    return Answer::Unavailable;
  }
  // A locked item passed over before a readable one leaves its failure text behind, so the answer
  // is tested as well.
  if (answer == Answer::Unavailable && !failure.empty()) {
    OV_LOG_INFO_LINE("Keyring: not used ({0})\n", failure);
  }
  if (answer == Answer::Found) secret.swap(found);
  return answer;
}

bool OVSecretKeyring::store(const std::string& profile, const std::string& label,
                            const std::string& secret) {
  if (!sessionBusPresent()) return false;
  const SecretApi* a = api();
  if (!a) return false;
  std::lock_guard<std::mutex> serial(g_callMutex);
  bool stored = false;
  std::string failure;
  bool inTime = runWithDeadline(*a, [&](GCancellable* cancel) {
    Call call(*a, profile);
    if (!call.connect(cancel)) {
      failure = call.errorText();
      return;
    }
    if (!call.defaultUnlocked(cancel)) {
      failure = call.error_ ? call.errorText() : "the default keyring is locked or missing";
      return;
    }
    // The text/plain type is what lets lookup() read the value back as text.
    SecretValue* value =
        a->valueNew(secret.c_str(), static_cast<gssize>(secret.size()), "text/plain");
    stored = a->store(call.service_, &schema(), call.attributes_, SECRET_COLLECTION_DEFAULT,
                      label.c_str(), value, cancel, &call.error_);
    a->valueUnref(value);
    if (!stored) failure = call.errorText();
  });
  if (!inTime) {
    OV_LOG_ERROR_LINE("Keyring: no answer within {0} ms\n", g_timeoutMs.load());
    return false;
  }
  if (!stored) OV_LOG_INFO_LINE("Keyring: cannot store the secret ({0})\n", failure);
  return stored;
}

bool OVSecretKeyring::clear(const std::string& profile) {
  if (!sessionBusPresent()) return false;
  const SecretApi* a = api();
  if (!a) return false;
  std::lock_guard<std::mutex> serial(g_callMutex);
  bool answered = false;
  bool inTime = runWithDeadline(*a, [&](GCancellable* cancel) {
    Call call(*a, profile);
    if (!call.connect(cancel)) return;
    a->clear(call.service_, &schema(), call.attributes_, cancel, &call.error_);
    // "Nothing to clear" comes back as FALSE without an error.
    answered = call.error_ == nullptr;
  });
  // The removal must have ended without an error and within the deadline.
  return inTime && answered;
}

int OVSecretKeyring::timeoutMs() { return g_timeoutMs.load(); }

// Takes no mutex: a wait under way keeps the deadline it read, and the next one uses the new
// value.
void OVSecretKeyring::setTimeoutMs(int milliseconds) { g_timeoutMs.store(milliseconds); }

}  // namespace platform
}  // namespace ov
