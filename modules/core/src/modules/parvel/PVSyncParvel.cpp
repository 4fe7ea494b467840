#include "modules/core/src/modules/parvel/PVSyncParvel.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <mutex>
#include <stdexcept>

#include "modules/core/src/PVContextInstance.h"
#include "modules/core/src/PVRuntimeInstance.h"
#include "modules/core/src/PVSettings.h"
#include "modules/core/src/common/PVContentSources.h"
#include "modules/core/src/common/PVILocalSyncModule.h"
#include "modules/core/src/common/PVRecordPath.h"
#include "modules/core/src/common/PVShownPath.h"
#include "modules/core/src/diff/PVDiffDatabase.h"
#include "modules/core/src/modules/parvel/PVAccountServices.h"
#include "modules/core/src/modules/parvel/PVChannelCatchUp.h"
#include "modules/core/src/modules/parvel/PVCommandsProcessor.h"
#include "modules/core/src/modules/parvel/PVSyncParvelACLManager.h"
#include "modules/core/src/modules/parvel/PVSyncParvelAPI.h"
#include "modules/core/src/modules/parvel/PVSyncParvelAutoconfig.h"
#include "modules/core/src/modules/parvel/PVSyncParvelDirectoryList.h"
#include "modules/core/src/modules/parvel/PVSyncParvelDownloadStream.h"
#include "modules/core/src/modules/parvel/PVSyncParvelWSAPI.h"
#include "modules/core/src/modules/parvel/PVSyncParvelWatcherListener.h"
#include "modules/core/src/storage/PVBlacklist.h"
#include "modules/core/src/storage/PVMapStorage.h"
#include "runtime/base/OVException.h"
#include "runtime/base/OVLog.h"
#include "runtime/base/OVLogIgnored.h"
#include "runtime/crypto/OVProtectedString.h"
#include "runtime/fs/OVPlaceholder.h"
#include "runtime/net/OVInternetConnectionStateNotifier.h"
#include "runtime/utils/OVString.h"
#include "runtime/utils/OVURI.h"
#include "webdav/PVNotificationClient.h"
#include "webdav/PVRudidoVer.h"
#include "webdav/PVWebdavResource.h"

namespace pv {
namespace module {

namespace {

const char* const kWebdavRoot = "/webdav/";
// How long the start waits for the notification channel's first attempt.
constexpr std::chrono::milliseconds kFirstChannelAttempt{3000};

// Whether requests to `address` would go unencrypted: an "http:" address, in any case.
// An address without a scheme is taken as https, as the connections take it.
bool isPlainHttp(const std::string& address) {
  const std::string::size_type colon = address.find(':');
  if (colon == std::string::npos) return false;
  std::string scheme = address.substr(0, colon);
  for (char& c : scheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return scheme == "http";
}

// Guards each module's processor pointer while init replaces it: hydration maps paths
// through it on the layer's threads.
std::mutex& processorMutex() {
  static std::mutex mutex;
  return mutex;
}

const std::string& required(const PVISyncModule::Settings& settings, const std::string& key) {
  static thread_local std::string text;
  auto found = settings.find(key);
  if (found == settings.end()) throw std::out_of_range("invalid map<K, T> key");
  text = found->second.toString();
  return text;
}

// The value of `href` in a PROPFIND answer, whether the server keyed it with or without
// the trailing slash; "" when there is none.
std::string valueFor(const std::map<std::string, std::string>& values, const std::string& href) {
  for (const std::string& key : {href, href + "/", href.substr(0, href.size() - 1)}) {
    auto found = values.find(key);
    if (found != values.end() && !found->second.empty()) return found->second;
  }
  return std::string();
}

// The process-wide services, null when there is none.
std::shared_ptr<PVSyncParvelWSAPI> wsService() {
  try {
    return PVAccountServices::api();
  } catch (const ov::OVNullPointerException&) {
    return nullptr;
  }
}

std::shared_ptr<PVSyncParvelAPI> httpService() {
  try {
    return PVAccountServices::metadata();
  } catch (const ov::OVNullPointerException&) {
    return nullptr;
  }
}

}  // namespace

PVSyncParvel::PVSyncParvel() {
  // Hydration opens content through this module's download connection, and lists a file
  // again there when its fetch meets another version than the one its record names.
  PVContentSources::add(
      &downloadClient,
      [this](const PVRecordPath& path, uint64_t size, const PVContentSources::Part& part) {
        const ov::fs::OVPath remote = remotePath(path);
        if (remote.isEmpty()) return static_cast<ov::OVIInputStreamBase*>(nullptr);
        auto* stream = new PVSyncParvelDownloadStream(&downloadClient, remote,
                                                      part.count == 0 ? size : part.count);
        if (part.count != 0) stream->setPart(part.from, size);
        stream->setVersion(part.ifMatch, part.tagRequired);
        stream->setAnswer(part.answer);
        return static_cast<ov::OVIInputStreamBase*>(stream);
      },
      [this](const PVRecordPath& path) -> std::optional<PVFile> {
        const ov::fs::OVPath remote = remotePath(path);
        if (remote.isEmpty()) return std::nullopt;
        try {
          PVWebdavResource resource;
          const std::shared_ptr<PVWebdavClient> session = downloadClient.leaseSession();
          if (!session->metadata(remote.toString(ov::fs::OVPath::Unix), resource) ||
              resource.isDirectory()) {
            return std::nullopt;
          }
          return PVFile(resource, rootPath.toString(ov::fs::OVPath::Unix));
        } catch (const std::exception&) {
          OV_LOG_IGNORED(ov::OV_LOG_INFO, "listing a file again");
          return std::nullopt;
        }
      });
}

PVSyncParvel::~PVSyncParvel() {
  PVContentSources::remove(&downloadClient);
  try {
    if (auto service = httpService()) {
      if (service->isRunning()) service->stop(true);
    }
  } catch (...) {
    OV_LOG_IGNORED(ov::OV_LOG_ERROR, "stopping the server service");
  }
  PVAccountServices::setMetadata(nullptr);
  try {
    if (auto service = wsService()) {
      if (service->isRunning()) service->stop(true);
    }
  } catch (...) {
    OV_LOG_IGNORED(ov::OV_LOG_ERROR, "stopping the chat service");
  }
  PVAccountServices::setApi(nullptr);
  PVAccountServices::setPvApi(nullptr);
  try {
    if (aclManager && aclManager->isRunning()) aclManager->stop(true);
    releaseAclConnection();
  } catch (...) {
    OV_LOG_IGNORED(ov::OV_LOG_ERROR, "stopping the sharing service");
  }
  aclManager.reset();
  if (notificationClient) {
    try {
      notificationClient->stop(true);
    } catch (...) {
      OV_LOG_IGNORED(ov::OV_LOG_ERROR, "stopping the notification client");
    }
    notificationClient.reset();
  }
  unregisterProcessor();
  commandsProcessor.reset();
  // The hydration callback must not reach a connection that is gone.
  auto& placeholders = ov::fs::OVPlaceholder::instance();
  if (placeholders.webdavClient() == &downloadClient) placeholders.setWebdavClient(nullptr);
}

void PVSyncParvel::unregisterProcessor() {
  if (registeredProcessor && context) {
    context->outputQueue().removeVisitor(getLocalMountPoint(), registeredProcessor);
  }
  registeredProcessor = nullptr;
}

void PVSyncParvel::releaseAclConnection() {
  // The user interface may keep its handle of the manager longer than this module keeps
  // the connection the manager works on.
  if (auto* manager = dynamic_cast<PVSyncParvelACLManager*>(aclManager.get())) {
    manager->releaseConnection();
  }
}

void PVSyncParvel::setContext(ov::OVAutoPtr<PVContextInstance> context) { this->context = context; }

PVContextInstance& PVSyncParvel::requireContext() const {
  if (!context) throw ov::OVNullPointerException("The server module has no context.", 0);
  return *context;
}

std::shared_ptr<PVSyncParvelWSAPI> PVSyncParvel::api() { return PVAccountServices::api(); }
std::shared_ptr<PVSyncParvelAPI> PVSyncParvel::metadata() { return PVAccountServices::metadata(); }
std::shared_ptr<PVRudidoVer> PVSyncParvel::pvApi() { return PVAccountServices::pvApi(); }

ov::fs::OVPath PVSyncParvel::getDefaultDirectory() const {
  if (defaultRoots.empty()) return ov::fs::OVPath();
  ov::fs::OVPath first = ov::fs::OVPath::parse(*defaultRoots.begin());
  first.relative(rootPath);
  return first;
}

std::shared_ptr<cmd::PVICommandVisitor> PVSyncParvel::getCommandsProcessor() const {
  return commandsProcessor;
}

bool PVSyncParvel::init(const Settings& section, const std::string& syncFolder) {
  const std::string server = required(section, "server");
  const std::string user = required(section, "userName");
  const std::string protectedPassword = required(section, "userPass");
  const std::string uuid = required(section, "uuid");
  const std::string password =
      ov::crypto::decryptString(protectedPassword, ov::crypto::entropyPhrase());

  std::vector<std::string> pieces;
  ov::OVString::split(user, "@", [&pieces](const std::string& piece) { pieces.push_back(piece); });
  const std::string domain = pieces.size() == 2 ? pieces[1] : std::string();

  // Over plain http every request carries the password in clear: only an address the
  // user confirmed as such is signed in to, and nothing is sent to any other.
  if (isPlainHttp(server)) {
    auto confirmed = section.find("plainHttpConfirmed");
    if (confirmed == section.end() || confirmed->second.toString() != server) {
      OV_LOG(ov::OV_LOG_ERROR, "Sign-in refused: plain http address not confirmed by the user.\n");
      throw ov::OVInvalidArgumentException(
          "The server address uses plain http, which sends the password unencrypted; it is "
          "used only once the user has confirmed it.",
          0);
    }
  }

  rootPath = ov::fs::OVPath::parse(std::string(kWebdavRoot) + user + "/");
  if (!initLocalPath(server, user, password)) return false;

  const std::string root = rootPath.toString(ov::fs::OVPath::Unix);
  struct Connection {
    PVWebdavClient* client;
    const char* agent;
  };
  const Connection connections[] = {{&downloadClient, "ParvelFoldwise-{1}-download{0}"},
                                    {&uploadClient, "ParvelFoldwise-{1}-upload{0}"},
                                    {&listingClient, "ParvelFoldwise-{1}-listing{0}"},
                                    {&aclClient, "ParvelFoldwise-{1}-acl{0}"}};
  for (const Connection& connection : connections) {
    if (!connection.client->init(server, user, password)) return false;
    // Reached over plain http only once the user accepted it (above).
    connection.client->setPlainHttpAccepted(isPlainHttp(server));
    connection.client->setInstanceUUID(uuid);
    connection.client->setRootPath(root);
    connection.client->setUserAgent(connection.agent);
    if (connection.client == &listingClient) {
      ov::fs::OVPlaceholder::instance().setWebdavClient(&downloadClient);
    }
  }

  ov::OVURI uri(server);
  if (uri.getScheme().empty()) uri.setScheme("https");
  if (uri.getHost().empty() && !uri.getPath().empty()) {
    uri.setHost(uri.getPath());
    uri.setPath("");
  }
  if (notificationClient) notificationClient->stop(true);
  notificationClient =
      std::make_shared<PVNotificationClient>(uri.toString(), user, domain, password);

  PVContextInstance& ctx = requireContext();
  ov::fs::OVPath database = ctx.getWritablePath();
  database.setFileName("filecache.db");

  std::shared_ptr<PVRudidoVer> chat = notificationClient->pvApi();
  PVAccountServices::setPvApi(chat);
  // Whether the account services can start now: the account's own server answers
  // (or the probe host the settings name).
  auto probe = section.find("probeHost");
  const std::string probeHost = probe != section.end() && !probe->second.toString().empty()
                                    ? probe->second.toString()
                                    : PVSettings::probeHostOf(server);
  if (chat && chat->isOldServerVersion()) {
    auto service = std::make_shared<PVSyncParvelWSAPI>(database, uri.toString(), user, password);
    PVAccountServices::setApi(service);
    if (ov::net::hasInternetConnection(probeHost)) {
      OV_LOG(ov::OV_LOG_INFO, "Starting WS API Manager.\n");
      service->start();
    }
  } else {
    auto service = std::make_shared<PVSyncParvelAPI>(database, chat);
    PVAccountServices::setMetadata(service);
    if (ov::net::hasInternetConnection(probeHost)) {
      OV_LOG(ov::OV_LOG_INFO, "Starting API Manager.\n");
      service->start();
    }
  }

  if (aclManager && aclManager->isRunning()) aclManager->stop(true);
  aclManager = ov::OVSharedPtr<PVIACLManager>(new PVSyncParvelACLManager(&aclClient));

  // A second init replaces the processor this module registered before; another
  // module's entry is left in place.
  unregisterProcessor();
  {
    std::lock_guard<std::mutex> lock(processorMutex());
    commandsProcessor.reset(new PVCommandsProcessor(&uploadClient, rootPath, syncFolder),
                            [](PVCommandsProcessor* processor) { processor->release(); });
  }
  commandsProcessor->context = context;
  auto shared = PVOutputQueue::shareCounted(commandsProcessor.get());
  if (ctx.outputQueue().addVisitor(getLocalMountPoint(), shared)) {
    registeredProcessor = commandsProcessor.get();
  }

  diffDatabase =
      ov::OVAutoPtr<PVDiffDatabase>(new PVDiffDatabase(PVContextInstance::recordLookup(context)));
  std::shared_ptr<PVNotificationClientListener> listener =
      std::make_shared<sync::parvel::PVSyncParvelWatcherListener>(rootPath, context, diffDatabase,
                                                                  this);
  notificationClient->setListener(listener);
  channelCatchUp = std::make_shared<sync::parvel::PVChannelCatchUp>(context);
  std::shared_ptr<PVNotificationClientConnectionEventListener> channelEvents = channelCatchUp;
  notificationClient->setConnectionEventListener(channelEvents);

  commandsProcessor->configure(section, PVWebdavClient(listingClient));
  return onSettingsChanged(section);
}

bool PVSyncParvel::initLocalPath(const std::string& server, const std::string& user,
                                 const std::string& password) {
  PVWebdavClient probe;
  if (!probe.init(server, user, password)) return false;
  probe.setUserAgent("ParvelFoldwise-{1}-tmp{0}");
  using Properties =
      std::map<std::pair<std::string, std::string>, std::map<std::string, std::string>>;
  Properties principal{{{"DAV:", "current-user-principal"}, {}}};
  probe.propfind(kWebdavRoot, principal, false);
  const std::string principalPath = PVWebdavResource::percentDecode(
      valueFor(principal[{"DAV:", "current-user-principal"}], kWebdavRoot));
  if (principalPath.empty()) return false;

  Properties home{{{"urn:ietf:params:xml:ns:caldav", "calendar-home-set"}, {}}};
  probe.propfind(principalPath, home, false);
  const std::string homePath = PVWebdavResource::percentDecode(
      valueFor(home[{"urn:ietf:params:xml:ns:caldav", "calendar-home-set"}], principalPath));
  if (homePath.empty()) return false;
  rootPath = ov::fs::OVPath::parse(homePath);
  rootPath.makeDirectory();
  return true;
}

bool PVSyncParvel::start() {
  OV_LOG(ov::OV_LOG_INFO, "Authorize client.\n");
  PVWebdavClient::AuthState state = PVWebdavClient::AuthStateOk;
  if (!listingClient.isAuthenticated(state, "")) return false;

  OV_LOG(ov::OV_LOG_INFO, "Fetch default roots.\n");
  defaultRoots = listingClient.getDefaultRoots();
  if (commandsProcessor) commandsProcessor->defaultRoots = defaultRoots;

  if (notificationClient) {
    OV_LOG(ov::OV_LOG_INFO, "Starting remote FS Watcher.\n");
    notificationClient->start();
    // The first full pass begins after the channel's first attempt, if it comes soon, so
    // that the pass itself answers the catch-up the opening asks for.
    if (channelCatchUp) channelCatchUp->waitForFirstAttempt(kFirstChannelAttempt);
  } else {
    OV_LOG(ov::OV_LOG_ERROR, "PVSyncModule: Watcher is null!");
  }
  if (auto service = wsService()) {
    if (!service->isRunning()) {
      OV_LOG(ov::OV_LOG_INFO, "Starting WS API Manager.\n");
      service->start();
    }
  }
  if (aclManager && !aclManager->isRunning()) {
    OV_LOG(ov::OV_LOG_INFO, "Starting ACL API Manager.\n");
    aclManager->start();
  }
  if (auto service = httpService()) {
    if (!service->isRunning()) {
      OV_LOG(ov::OV_LOG_INFO, "Starting API Manager.\n");
      service->start();
    }
  }
  return true;
}

bool PVSyncParvel::stop(bool force) {
  if (notificationClient) notificationClient->stop(force);
  if (aclManager && aclManager->isRunning()) {
    OV_LOG(ov::OV_LOG_INFO, "Stopping ACL Manager.\n");
    aclManager->stop(force);
    OV_LOG(ov::OV_LOG_INFO, "Stopped ACL Manager.\n");
  }
  if (auto service = wsService()) {
    if (service->isRunning()) {
      OV_LOG(ov::OV_LOG_INFO, "Stopping WS API Manager.\n");
      service->stop(force);
      OV_LOG(ov::OV_LOG_INFO, "Stopped WS API Manager.\n");
    }
  }
  if (auto service = httpService()) {
    if (service->isRunning()) {
      OV_LOG(ov::OV_LOG_INFO, "Stopping API Manager.\n");
      service->stop(force);
      OV_LOG(ov::OV_LOG_INFO, "Stopped API Manager.\n");
    }
  }
  return true;
}

PVSyncParvel::Settings PVSyncParvel::settingsNow() const {
  std::lock_guard<std::mutex> lock(settingsMutex);
  return settings;
}

bool PVSyncParvel::onSettingsChanged(const Settings& section) {
  if (&section != &settings) {
    std::lock_guard<std::mutex> lock(settingsMutex);
    settings = section;
  }
  const std::string user = required(section, "userName");
  int32_t mode = 0;
  auto found = section.find("syncMode");
  if (found != section.end()) mode = ov::OVAnyCast<int32_t>(found->second);
  std::shared_ptr<PVBlacklist> blacklist = requireContext().getBlacklist();
  if (blacklist) {
    if (mode == 0) {
      blacklist->clear(false);
      // Own folders only: another owner's folder is ignored, files never are.
      blacklist->setFilter([user](const ov::fs::OVPath& path, const std::string& owner) {
        return path.isDirectory() && owner != "__self__" && owner != user;
      });
    } else if (mode == 2) {
      blacklist->setFilter(nullptr);
    } else {
      blacklist->clear(false);
      blacklist->setFilter(nullptr);
    }
  }
  if (commandsProcessor) commandsProcessor->configure(section, PVWebdavClient(listingClient));
  return true;
}

std::optional<PVFile> PVSyncParvel::findFolder(const std::string& tagValue) const {
  if (tagValue.empty()) return std::nullopt;
  const std::string root = rootPath.toString(ov::fs::OVPath::Unix);
  std::optional<PVFile> found;
  for (const PVWebdavResource& resource : listingClient.findCollectionsById(tagValue, root)) {
    PVFile record(resource, root);
    // Only the folder whose tag it is: the search may name the item identifier otherwise.
    if (record.path.empty() || !record.isDirectory || record.etag.value != tagValue) continue;
    if (found) return std::nullopt;
    found = std::move(record);
  }
  if (!found) return std::nullopt;
  const std::shared_ptr<PVBlacklist> blacklist = requireContext().getBlacklist();
  if (blacklist && blacklist->isIgnored(PVFile::relativePath(found->path), found->collectionOwner))
    return std::nullopt;
  return found;
}

ov::OVAutoPtr<PVIDirectoryList> PVSyncParvel::getDirectoryList(
    const ov::fs::OVPath& path, bool recursive, bool useBlacklist,
    PVIDirectoryList::ListFilter filter) const {
  std::shared_ptr<PVBlacklist> blacklist;
  if (useBlacklist) blacklist = requireContext().getBlacklist();
  const ov::fs::OVPath webdavRoot = ov::fs::OVPath::parse(kWebdavRoot);
  if (path.isEmpty()) {
    auto* list = new PVSyncParvelDirectoryList(listingClient, ov::fs::OVPath(), rootPath, blacklist,
                                               recursive, filter, context, true);
    ov::OVAutoPtr<PVIDirectoryList> result(list);
    if (!commandsProcessor) return result;
    // The shared folders stand at the top level too: a top level whose shared folders
    // came from a listing not read whole is not whole either.
    if (!commandsProcessor->sharedRootsWhole()) list->markNotWhole();
    // What the account's own folders take: their local names and their paths. Only they
    // can take a share's place; another share of the same owner is already there.
    std::set<std::string> ownPaths;
    std::set<std::string> ownNames;
    for (const auto& own : list->directories()) {
      ownPaths.insert(own.first);
      ownNames.insert(own.second.displayName);
    }
    std::set<std::string> ownersAdded;
    for (PVFile record : commandsProcessor->sharedRootFiles()) {
      std::string first = record.path.substr(0, record.path.find('\\') + 1);
      record.path = first;
      record.pathReverse = PVFile::reversePath(first);
      record.absolutePath = "\\webdav\\" + first;
      record.displayName = !record.collectionOwner.empty() ? record.collectionOwner
                                                           : first.substr(0, first.size() - 1);
      record.collectionId = record.displayName;
      // The item id of a folder ends in "\\" like every other folder's, so that the
      // stored paths built from item ids below it stay folder paths.
      record.itemId = first;
      record.parentId.clear();
      record.dir.clear();
      record.isAccountRoot = true;
      if (!PVSyncParvelDirectoryList::isSafeName(record.displayName)) continue;
      // A share whose local name one of the account's own folders takes stays out (the
      // own folder keeps its name), withheld so that it is not read as deleted, and the
      // user is told once by this module.
      const bool taken =
          ownPaths.count(record.path) != 0 || ownNames.count(record.displayName) != 0;
      if (!taken) {
        // An own folder there whose answer was not whole is withheld: the share does not
        // take its place, and nothing is told while it is not known to be taken.
        if (list->isWithheld(record.path)) continue;
        if (ownersAdded.insert(record.path).second) list->addDirectory(record);
        continue;
      }
      list->withholdRecord(record.path);
      {
        std::lock_guard<std::mutex> lock(toldMutex);
        if (!toldTakenShares.insert(record.path).second) continue;
      }
      OV_LOG(ov::OV_LOG_ERROR, "Listing: the share {0} has the local name of an own folder\n",
             pv::shownRecordPath(record.path));
      ov::OVAutoPtr<PVIContextNotificationListener> listener;
      if (context) listener = context->notification();
      if (listener) {
        listener->notify(2, "The folder \"" + record.displayName +
                                "\" shared with you has the name of one of your own folders. "
                                "Only your own folder is synchronized here; rename it on the "
                                "server to synchronize the shared one too.");
      }
    }
    if (recursive) {
      for (const PVRecordPath& root : commandsProcessor->sharedRoots()) {
        const PVSyncParvelDirectoryList shared(listingClient, root.toRelative(), webdavRoot,
                                               blacklist, recursive, filter, context, false);
        if (!shared.isWhole()) list->markNotWhole();
        for (const auto& entry : shared.directories()) list->addDirectory(entry.second);
        for (const auto& entry : shared.files()) list->addFileRecord(entry.second);
      }
    }
    return result;
  }
  if (!commandsProcessor) {
    return ov::OVAutoPtr<PVIDirectoryList>(new PVSyncParvelDirectoryList(
        listingClient, path, rootPath, blacklist, recursive, filter, context, false));
  }
  // A session of the listing connection's pool: outside a full pass whose start read
  // them, the shared roots are listed again before every folder, over a connection kept
  // open and signed in from the last time.
  if (!passListing()) commandsProcessor->configure(settingsNow(), *listingClient.leaseSession());
  const bool shared = underSharedRoot(path);
  return ov::OVAutoPtr<PVIDirectoryList>(
      new PVSyncParvelDirectoryList(listingClient, path, shared ? webdavRoot : rootPath, blacklist,
                                    recursive, filter, context, false));
}

namespace {

// What readDirectory sends ahead: the shared folders' refresh and the folder's own
// request, with the server root the refresh's answers point to. Holds no record.
class ReadListing : public PVIDirectoryList {
 public:
  explicit ReadListing(const ov::fs::OVPath& folder) : folder(folder) {}
  ov::fs::OVPath getDirectory() const override { return folder; }
  ov::fs::OVPath getRoot() const override { return ov::fs::OVPath(); }

  const ov::fs::OVPath folder;
  // The shared folders read for this folder alone; null when none were read (no
  // processor) or the pass's were taken (`ofPass`).
  std::shared_ptr<PVCommandsProcessor::SharedListing> shared;
  bool ofPass = false;
  bool underSharedRoot = false;
  std::unique_ptr<PVSyncParvelDirectoryList> list;
};

}  // namespace

ov::OVAutoPtr<PVIDirectoryList> PVSyncParvel::readDirectory(const ov::fs::OVPath& path) const {
  if (path.isEmpty()) throw ov::OVInvalidArgumentException("The top level lists in one step", 0);
  auto* read = new ReadListing(path);
  ov::OVAutoPtr<PVIDirectoryList> result(read);
  // Of the module's state only what init set and the engine's run leaves alone is read
  // here: the root, the settings (copied under their lock), the processor (whose shared folders
  // have a lock of their own and are not looked at) and the listing connection, whose pool hands
  // this thread a session no other thread uses meanwhile.
  const std::shared_ptr<PVWebdavClient> session = listingClient.leaseSession();
  const std::shared_ptr<PVCommandsProcessor::SharedListing> pass =
      commandsProcessor ? passListing() : nullptr;
  if (pass) {
    // The pass's shared folders, applied at its start; the completion looks at the
    // processor's, which only a settings change replaces meanwhile.
    read->ofPass = true;
    const std::optional<PVRecordPath> folder = PVRecordPath::fromRelative(path);
    read->underSharedRoot = folder && PVCommandsProcessor::mayBeShared(*pass, *folder);
  } else if (commandsProcessor) {
    read->shared = commandsProcessor->readShared(settingsNow(), *session);
    // A failed refresh ends the listing before the folder's request, as in
    // getDirectoryList.
    if (!PVCommandsProcessor::answered(*read->shared)) return result;
    // A folder that is no plain record path lies under no shared folder.
    const std::optional<PVRecordPath> folder = PVRecordPath::fromRelative(path);
    read->underSharedRoot = folder && PVCommandsProcessor::mayBeShared(*read->shared, *folder);
  }
  read->list = PVSyncParvelDirectoryList::read(
      *session, path, read->underSharedRoot ? ov::fs::OVPath::parse(kWebdavRoot) : rootPath, false,
      PVIDirectoryList::ListAll, context);
  return result;
}

ov::OVAutoPtr<PVIDirectoryList> PVSyncParvel::completeDirectoryList(
    ov::OVAutoPtr<PVIDirectoryList> listing) const {
  auto* read = dynamic_cast<ReadListing*>(listing.get());
  if (read == nullptr) throw ov::OVInvalidArgumentException("Not a listing of readDirectory", 0);
  std::shared_ptr<PVBlacklist> blacklist = requireContext().getBlacklist();
  if (read->shared || read->ofPass) {
    if (!commandsProcessor) throw ov::OVNullPointerException("The processor is gone.", 0);
    // From here on as getDirectoryList, at this moment, with the answers read ahead:
    // nothing the walk did since they were read (it writes the store) changed them,
    // since reading them looked at the server only.
    if (read->shared) commandsProcessor->applyShared(*read->shared, *listingClient.leaseSession());
    const bool shared = underSharedRoot(read->folder);
    // A refresh of the shared folders that was not answered sent no request for the
    // folder (which applyShared need not have thrown for): it is listed now.
    if (!read->list || shared != read->underSharedRoot) {
      return ov::OVAutoPtr<PVIDirectoryList>(new PVSyncParvelDirectoryList(
          listingClient, read->folder, shared ? ov::fs::OVPath::parse(kWebdavRoot) : rootPath,
          blacklist, false, PVIDirectoryList::ListAll, context, false));
    }
  }
  read->list->complete(blacklist);
  return ov::OVAutoPtr<PVIDirectoryList>(read->list.release());
}

bool PVSyncParvel::getDirectories(std::vector<ov::fs::OVPath>& directories,
                                  std::vector<ov::fs::OVPath>& excluded,
                                  std::unordered_set<std::string>&) const {
  PVWebdavClient connection(listingClient);
  connection.setUserAgent("ParvelFoldwise-{1}-tmp{0}");
  PVContextInstance& ctx = requireContext();
  ctx.maps().removeAll();
  const std::string prefix = "\\" + required(settingsNow(), "userName");

  const PVSyncParvelDirectoryList own(connection, ov::fs::OVPath("./"), rootPath, nullptr, true,
                                      PVIDirectoryList::ListCollections, context, true);
  for (const auto& entry : own.directories()) {
    std::string path = entry.second.path;
    std::string id = entry.second.collectionId;
    if (("\\" + path).compare(0, prefix.size(), prefix) == 0) {
      path = path.substr(std::min(path.size(), path.find('\\') + 1));
      id = id.substr(std::min(id.size(), id.find('\\') + 1));
    }
    ctx.maps().setMap("\\" + id, path);
    if (const auto folder = PVRecordPath::fromRecord(path, "server folder")) {
      directories.push_back(folder->toRelative());
    }
  }
  if (auto blacklist = ctx.getBlacklist()) excluded = blacklist->folderRules;
  std::sort(directories.begin(), directories.end());

  std::vector<ov::fs::OVPath> shared;
  if (commandsProcessor) {
    for (const ov::fs::OVPath& account : commandsProcessor->getSharedAccounts(connection)) {
      const PVSyncParvelDirectoryList list(connection, ov::fs::OVPath("./"), account, nullptr, true,
                                           PVIDirectoryList::ListCollections, context, false);
      for (const auto& entry : list.directories()) {
        ctx.maps().setMap("\\" + entry.second.collectionId, entry.second.path);
        if (const auto folder = PVRecordPath::fromRecord(entry.second.path, "shared folder")) {
          shared.push_back(folder->toRelative());
        }
      }
    }
  }
  std::sort(shared.begin(), shared.end());
  directories.insert(directories.end(), shared.begin(), shared.end());
  return true;
}

std::shared_ptr<PVCommandsProcessor::SharedListing> PVSyncParvel::passListing() const {
  std::lock_guard<std::mutex> lock(passMutex);
  return passShared;
}

void PVSyncParvel::beginListingPass() {
  endListingPass();
  if (!commandsProcessor) return;
  try {
    std::shared_ptr<PVCommandsProcessor::SharedListing> shared =
        commandsProcessor->readShared(settingsNow(), *listingClient.leaseSession());
    if (!PVCommandsProcessor::answered(*shared)) return;
    commandsProcessor->applyShared(*shared, *listingClient.leaseSession());
    std::lock_guard<std::mutex> lock(passMutex);
    passShared = std::move(shared);
  } catch (...) {
    // Each folder then reads them itself and meets the failure at its turn.
    OV_LOG(ov::OV_LOG_INFO, "Shared folders could not be read at the start of the pass\n");
  }
}

void PVSyncParvel::endListingPass() {
  std::lock_guard<std::mutex> lock(passMutex);
  passShared.reset();
}

bool PVSyncParvel::underSharedRoot(const ov::fs::OVPath& folder) const {
  // A folder that is no plain record path lies under no shared folder.
  const std::optional<PVRecordPath> checked = PVRecordPath::fromRelative(folder);
  return checked && commandsProcessor->findSharedRoot(*checked).has_value();
}

ov::fs::OVPath PVSyncParvel::remotePath(const PVRecordPath& path) const {
  std::lock_guard<std::mutex> lock(processorMutex());
  if (commandsProcessor) return commandsProcessor->remotePath(path);
  return ov::fs::OVPath::join({rootPath, path.toRelative()});
}

ov::OVIInputStreamBase* PVSyncParvel::getInputStream(const ov::fs::OVPath& path, uint64_t size,
                                                     const std::string& version) {
  // A path that is no plain record path maps to no server path: its transfer fails.
  const std::optional<PVRecordPath> checked = PVRecordPath::fromRelative(path, "download path");
  const ov::fs::OVPath remote = checked ? remotePath(*checked) : ov::fs::OVPath();
  // A path no folder of this account maps to has no connection: its transfer fails.
  auto* stream =
      new PVSyncParvelDownloadStream(remote.isEmpty() ? nullptr : &downloadClient, remote, size);
  stream->setVersion(version, false);
  return stream;
}

PVDiffDelta PVSyncParvel::delta(ov::OVAutoPtr<PVILocalSyncModule> local) {
  if (!diffDatabase) throw ov::OVNullPointerException("The server module has no change list.", 0);
  auto localLister = [&local](const ov::fs::OVPath& path) {
    if (!local) throw ov::OVNullPointerException("No local module.", 0);
    return local->getDirectoryList(path);
  };
  auto remoteLister = [this](const ov::fs::OVPath& path) {
    return getDirectoryList(path, false, true, PVIDirectoryList::ListAll);
  };
  PVDiffDelta result = diffDatabase->collectDelta(localLister, remoteLister,
                                                  std::chrono::microseconds(lastDeltaTime));
  lastDeltaTime = std::max<int64_t>(lastDeltaTime, result.last.count());
  local = ov::OVAutoPtr<PVILocalSyncModule>();
  return result;
}

std::string PVSyncParvel::resolveDomain(const std::string& email, const std::string& password) {
  PVSyncParvelAutoconfig autoconfig;
  return autoconfig.resolveDomain(email, password);
}

ov::OVSharedPtr<PVIACLManager> PVSyncParvel::createAclManager() {
  if (!aclManager) {
    aclManager = ov::OVSharedPtr<PVIACLManager>(new PVSyncParvelACLManager(&aclClient));
    aclManager->start();
  }
  return aclManager;
}

ov::OVAutoPtr<PVISyncModule> createServerModule() {
  return ov::OVAutoPtr<PVISyncModule>(new PVSyncParvel());
}

}  // namespace module
}  // namespace pv
