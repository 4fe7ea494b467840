/*
 * Puts an object on the session bus whose slots each answer for one verb. A slot hands its verb id
 * to applies(), which has verbsFor() compute the full list for the selection and looks the id up
 * in it. verbsFor() only gathers facts about each item and the sync folder; PVFileManagerVerbs
 * decides. What publish() achieved is remembered in two flags, so the destructor undoes just that.
 */
#include "platform/PVFileManagerVerbService.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDir>
#include <QFileInfo>
#include <QUrl>
#include <algorithm>

#include "desktop/PVFileManagerVerbs.h"
#include "platform/PVRealFiles.h"
#include "runtime/base/OVLog.h"
#include "runtime/platform/cloudfiles/OVCloudFilter.h"

using pv::desktop::PVFileManagerVerbs;

PVFileManagerVerbService::PVFileManagerVerbService(std::function<std::string()> syncRoot,
                                                   QObject* parent)
    : QObject(parent), syncRoot(std::move(syncRoot)) {}

PVFileManagerVerbService::~PVFileManagerVerbService() {
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (registered) bus.unregisterObject(QString::fromLatin1(PVFileManagerVerbs::kBusPath));
  if (named) bus.unregisterService(QString::fromLatin1(PVFileManagerVerbs::kBusName));
}

bool PVFileManagerVerbService::publish() {
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected()) {
    OV_LOG_ERROR_LINE("No session bus: Dolphin shows none of the program's verbs\n");
    return false;
  }
  // The object is registered before the name is taken, so a caller that sees the name appear finds
  // the object behind it. Only slots are exported; verbsFor() stays local.
  registered = bus.registerObject(QString::fromLatin1(PVFileManagerVerbs::kBusPath),
                                  QString::fromLatin1(PVFileManagerVerbs::kBusInterface), this,
                                  QDBusConnection::ExportAllSlots);
  named = bus.registerService(QString::fromLatin1(PVFileManagerVerbs::kBusName));
  // One half may have succeeded: it is kept although the result is false, and the destructor takes
  // it back.
  if (!registered || !named) {
    OV_LOG_ERROR_LINE("Cannot publish the verbs' conditions on the session bus: {0}\n",
                      bus.lastError().message().toStdString());
  }
  return registered && named;
}

std::vector<std::string> PVFileManagerVerbService::verbsFor(const QStringList& urls) const {
  std::vector<PVFileManagerVerbs::Item> items;
  for (const QString& text : urls) {
    const QUrl url(text);
    // One unsuitable item empties the answer for the whole selection: a "trash:/a" among ten local
    // files leaves no verb.
    if (!url.isValid() || !url.isLocalFile()) return {};
    // Removes "..", doubled and trailing slashes: "/home/me/Docs/../a/" becomes "/home/me/a".
    const QString path = QDir::cleanPath(url.toLocalFile());
    if (!QDir::isAbsolutePath(path)) return {};
    PVFileManagerVerbs::Item item;
    item.path = path.toStdString();
    // Looked at beside the mount this process serves over the sync folder.
    const QFileInfo info(pv::platform::PVRealFiles::real(path));
    item.directory = info.isDir();
    ov::platform::cloudfiles::OVCfPlaceholderInfo placeholder;
    // False both for a partial placeholder and for an item on which the query gives no
    // information.
    item.availablePlaceholder =
        ov::platform::cloudfiles::OVCloudFilter::getPlaceholderInfo(item.path, placeholder) &&
        !placeholder.partial;
    items.push_back(item);
  }
  std::string root;
  // A failing callback must not throw out of a slot called from the bus; the verbs are then judged
  // with an empty root.
  try {
    if (syncRoot) root = syncRoot();
  } catch (const std::exception& error) {
    OV_LOG_ERROR_LINE("No sync folder for the verbs: {0}\n", error.what());
  }
  return PVFileManagerVerbs::verbsFor(items, root);
}

// The list is computed anew for each question, so asking about all five verbs examines every
// selected item five times.
bool PVFileManagerVerbService::applies(const char* id, const QStringList& urls) const {
  const std::vector<std::string> verbs = verbsFor(urls);
  return std::find(verbs.begin(), verbs.end(), id) != verbs.end();
}

// The slot names are the method names on the bus, and the ids must equal the texts that
// PVFileManagerVerbs returns.
bool PVFileManagerVerbService::MoveApplies(const QStringList& urls) const {
  return applies("move", urls);
}

bool PVFileManagerVerbService::ShareApplies(const QStringList& urls) const {
  return applies("share", urls);
}

bool PVFileManagerVerbService::LinkApplies(const QStringList& urls) const {
  return applies("link", urls);
}

bool PVFileManagerVerbService::OnlineApplies(const QStringList& urls) const {
  return applies("online", urls);
}

bool PVFileManagerVerbService::OfflineApplies(const QStringList& urls) const {
  return applies("offline", urls);
}
