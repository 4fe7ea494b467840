#include "mainwindow/PVUIMainWindow.h"

#include <QDesktopServices>
#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QScreen>
#include <QUrl>
#include <QWindow>
#include <QtConcurrent>
#include <QtQml>

#include "app/AppDelegate.h"
#include "app/PVQmlTypes.h"
#include "app/PVUIMain.h"
#include "app/PVUIMainSignals.h"
#include "models/FileSortFilterProxyModel.h"
#include "models/PVGenericListModel.h"
#include "models/PVUIMainWindowModel.h"
#include "modules/core/src/PVRuntimeInstance.h"
#include "modules/core/src/common/PVFile.h"
#include "runtime/base/OVException.h"
#include "runtime/base/OVLog.h"
#include "runtime/platform/desktops/OVDesktops.h"
#include "share/PVShareModelItem.h"
#include "tray/PVUISystemTrayWidget.h"
#include "ui/PVUIHelper.h"
#include "wizard/PVSettingsViewModel.h"

namespace pv {
namespace ui {

namespace {

constexpr int kDefaultWidth = 852;
constexpr int kDefaultHeight = 570;

std::string text(const QString& value) { return value.toStdString(); }

ov::fs::OVPath relativePath(const QString& value) { return ov::fs::OVPath(text(value)); }

// The folder part of an item's path ("A\B\x.txt" -> "A\B\", "A\B\" -> "A\").
QString folderOf(const PVDataModelItem& item) {
  ov::fs::OVPath path = relativePath(item.filePath());
  if (path.isDirectory()) {
    path.makeParent();
  } else {
    path = path.dirPath();
  }
  return QString::fromStdString(path.toString());
}

PVGenericListModel::Holder blockedRow(const QString& filePath) {
  pv::PVFile record;
  record.path = text(filePath);
  record.isDirectory = filePath.endsWith(QLatin1Char('\\'));
  return PVGenericListModel::share(
      new PVDataModelItem(record, true, 1.0, PVDataModelItem::PVSyncStateBlockedForSync));
}

}  // namespace

PVUIMainWindow::PVUIMainWindow(QObject* parent)
    : QObject(parent), _viewModel(new PVUIMainWindowModel(parent)), _engine(new QQmlEngine()) {}

PVUIMainWindow::~PVUIMainWindow() {
  if (_aclManager) _aclManager->setEventHandler(ov::OVSharedPtr<pv::PVIACLNotification>());
  onDialogClosed();
  if (_window) {
    disconnect(_window, nullptr, this, nullptr);
    delete _window.data();
  }
  disconnectSettings();
  _engine->rootContext()->setContextProperty(QStringLiteral("viewModel"), nullptr);
  delete _viewModel;
  _aclManager = ov::OVSharedPtr<pv::PVIACLManager>();
  delete _engine;
}

void PVUIMainWindow::setAclManager(ov::OVSharedPtr<pv::PVIACLManager> manager) {
  _aclManager = std::move(manager);
}

pv::PVIACLManager& PVUIMainWindow::aclManager() const {
  if (!_aclManager) throw ov::OVNullPointerException(0);
  return *_aclManager;
}

void PVUIMainWindow::init(PVUIMainSignals* hub) {
  registerAllTypes();
  qmlRegisterType<PVUIMainWindowModel>("Parvel.Models", 1, 0, "PVUIMainWindowModel");
  qmlRegisterType<PVGenericListModel>("Parvel.Models", 1, 0, "PVGenericListModel");
  qmlRegisterType<PVSettingsViewModel>("Parvel.Models", 1, 0, "PVSettingsViewModel");
  qmlRegisterType<PVShareModelItem>("Parvel.Models", 1, 0, "PVShareModelItem");
  qRegisterMetaType<pv::PVACLList>("pv::PVACLList");
  qRegisterMetaType<std::string>("std::string");

  bool signedIn = false;
  try {
    auto runtime = AppDelegate::runtime();
    signedIn = runtime->isLoggedIn();
    _accountName = QString::fromStdString(runtime->getSettings().userName());
    if (!_viewModel->settings()) {
      auto* settings = new PVSettingsViewModel();
      settings->loadSettings(runtime->getSettings());
      _viewModel->setSettings(settings);
    }
  } catch (const std::exception& error) {
    OV_LOG_ERROR_LINE("Main window without runtime: {0}\n", error.what());
  }
  if (!_viewModel->settings()) _viewModel->setSettings(new PVSettingsViewModel());

  prepareEngine(*_engine);
  _engine->rootContext()->setContextProperty(QStringLiteral("viewModel"), _viewModel);

  if (hub) {
    connect(hub, &PVUIMainSignals::beginItemChanged, this, &PVUIMainWindow::onItemChanged);
    connect(hub, &PVUIMainSignals::endItemChanged, this, &PVUIMainWindow::onItemChanged);
    connect(hub, &PVUIMainSignals::progressItemChanged, this,
            &PVUIMainWindow::onItemChangedProgress);
    connect(hub, &PVUIMainSignals::directoryCreated, this, &PVUIMainWindow::onDirectoryCreated);
    connect(hub, &PVUIMainSignals::directoryUpdated, this, &PVUIMainWindow::onDirectoryUpdated);
    connect(hub, &PVUIMainSignals::directoryDeleted, this, &PVUIMainWindow::onDirectoryDeleted);
    connect(hub, &PVUIMainSignals::itemDeleted, this, &PVUIMainWindow::onItemDeleted);
    connect(hub, &PVUIMainSignals::totalProgressChanged, this,
            [this](double progress, qint64 seconds) { onTotalProgress(progress, seconds); });
    connect(hub, &PVUIMainSignals::progressEnd, this, &PVUIMainWindow::onSyncBatchEnded);
    // The title bar's status line mirrors the tray widget's.
    if (auto* main = qobject_cast<PVUIMain*>(hub)) {
      if (PVUISystemTrayWidget* tray = main->trayWidget()) {
        _viewModel->bindSyncStatus(tray->widgetModel());
      }
    }
  }
  connect(this, &PVUIMainWindow::aclChange, this, &PVUIMainWindow::onAclChange);
  connect(this, &PVUIMainWindow::aclPreview, this, &PVUIMainWindow::onAclPreview);
  connect(this, &PVUIMainWindow::aclChangeError, this, &PVUIMainWindow::onAclChangeError);
  connect(this, &PVUIMainWindow::aclLoadError, this, &PVUIMainWindow::onAclLoadError);
  connect(this, &PVUIMainWindow::showShareDialog, this, &PVUIMainWindow::onShowShareDialog);

  if (signedIn) loadSafely(_viewModel->path(), QString());
}

void PVUIMainWindow::loadSafely(const ov::fs::OVPath& folder, const QString& selectName) {
  try {
    loadDirectory(folder, QString(), selectName);
  } catch (const std::exception& error) {
    OV_LOG_ERROR_LINE("Folder listing failed: {0}\n", error.what());
  }
}

void PVUIMainWindow::loadDirectory(const ov::fs::OVPath& folder, const QString& sortField,
                                   const QString& selectName) {
  auto runtime = AppDelegate::runtime();
  auto context = runtime->getContext();
  if (!context) throw ov::OVNullPointerException(0);
  pv::PVFileStorage& files = context->files();
  const ov::fs::OVPath display = folder.isEmpty() ? folder : files.getDisplayPath2(folder);
  _viewModel->setPath(folder, display.isEmpty() ? folder : display);

  _shownFolderChanged = false;
  auto listing = files.getDirectoryList(folder, true);
  std::vector<ov::fs::OVPath> excluded;
  if (auto blacklist = context->getBlacklist()) {
    excluded = blacklist->getDirectoryList(folder, PathIgnore::Folder);
  }
  const std::string account = runtime->getSettings().userName();

  QList<PVGenericListModel::Holder> items;
  for (const auto& [key, record] : listing->directories()) {
    const bool owner = record.collectionOwner == account;
    auto item = PVGenericListModel::share(
        new PVDataModelItem(record, owner, 1.0, PVDataModelItem::PVSyncStateSynced));
    items << item;
    aclManager().getACLUsers(text(static_cast<PVDataModelItem*>(item.get())->fileid()), owner,
                             true);
  }
  for (const auto& [key, record] : listing->files()) {
    items << PVGenericListModel::share(
        new PVDataModelItem(record, false, 1.0, PVDataModelItem::PVSyncStateSynced));
  }
  for (const ov::fs::OVPath& path : excluded) {
    items << blockedRow(QString::fromStdString(path.toString()));
  }
  const std::string current = folder.toString();
  if (!folder.getDirs().empty()) {
    const QString up = QString::fromStdString(current) + QStringLiteral("..") +
                       QString(QChar::fromLatin1(current.back()));
    items.prepend(PVGenericListModel::share(
        new PVDataModelItem(up, QStringLiteral(".."), 1.0f, QDateTime())));
  }
  if (items.isEmpty()) {
    _viewModel->list()->clear();
  } else {
    _viewModel->list()->setItems(items);
  }
  if (!sortField.isEmpty()) {
    _viewModel->setSortBy(sortField);
  } else {
    _viewModel->resort();
  }
  // The search is dropped before the selection is computed, so the row found is a row of
  // the full list.
  _viewModel->proxy()->setFilterFixedString(QString());
  int selected = 0;
  if (!selectName.isEmpty()) {
    for (int row = 0; row < _viewModel->proxy()->rowCount(); ++row) {
      PVDataModelItem* item = _viewModel->itemAtProxyRow(row);
      if (item && item->filename() == selectName) {
        selected = row;
        break;
      }
    }
  }
  _viewModel->setSelectedIndex(selected);
  _viewModel->setFilter(QString());
  PVDataModelItem* chosen = _viewModel->itemAtProxyRow(selected);
  OV_LOG_INFO_LINE("Main window lists '{0}': {1} rows, '{2}' selected\n", current,
                   _viewModel->proxy()->rowCount(),
                   chosen ? text(chosen->filename()) : std::string());
}

QString PVUIMainWindow::localPathOf(const QString& filePath) {
  const auto runtime = AppDelegate::runtime();
  return QString::fromStdString(
      ov::fs::OVPath::join(ov::fs::OVPath(runtime->getSettings().syncPath()),
                           relativePath(filePath))
          .toString(ov::fs::OVPath::Unix));
}

void PVUIMainWindow::onSignedIn() {}

void PVUIMainWindow::onSignedOut() {}

void PVUIMainWindow::onOpenFoldwiseClicked() {
  if (!_window) {
    QQmlComponent component(_engine, QUrl(QStringLiteral("qrc:/qml/MainWindow.qml")));
    if (component.isError()) {
      for (const QQmlError& error : component.errors()) {
        OV_LOG_ERROR_LINE("error loading MainWindow: {0}\n", text(error.toString()));
      }
      return;
    }
    QObject* object = component.create();
    auto* window = qobject_cast<QWindow*>(object);
    if (!window) {
      for (const QQmlError& error : component.errors()) {
        OV_LOG_ERROR_LINE("error loading MainWindow: {0}\n", text(error.toString()));
      }
      delete object;
      return;
    }
    _window = window;
    connect(window, SIGNAL(windowClosing()), this, SLOT(onWindowClosed()));
    connect(window, SIGNAL(fileSelected(int)), this, SLOT(onFileSelected(int)));
    connect(window, SIGNAL(headerClicked(QString)), this, SLOT(onColumnHeaderClicked(QString)));
    connect(window, SIGNAL(breadCrumbClicked(int)), this, SLOT(onBreadCrumbClicked(int)));
    connect(window, SIGNAL(fileShareClicked(int)), this, SLOT(onFileShareClicked(int)));
    connect(window, SIGNAL(fileViewNativeClicked(int)), this, SLOT(onFileViewNativeClicked(int)));
    connect(window, SIGNAL(fileRightClicked(int, double, double)), this,
            SLOT(onFileRightClicked(int, double, double)));
    connect(window, SIGNAL(fileDownloadClicked(int)), this, SLOT(onFileDownloadClicked(int)));
    connect(window, SIGNAL(openSettingsClicked()), this, SLOT(onOpenSettingsClicked()));

    if (PVSettingsViewModel* settings = _viewModel->settings()) {
      _settingsConnections << connect(settings, &PVSettingsViewModel::finderIntegrationChanged,
                                      this, &PVUIMainWindow::onFinderIntegrationChanged)
                           << connect(settings, &PVSettingsViewModel::notificationsEnabledChanged,
                                      this, &PVUIMainWindow::onNotificationsEnabledChanged)
                           << connect(settings, &PVSettingsViewModel::startupEnabledChanged, this,
                                      &PVUIMainWindow::onSettingsChanged)
                           << connect(settings, &PVSettingsViewModel::conflictResolveEnabledChanged,
                                      this, &PVUIMainWindow::onSettingsChanged)
                           << connect(settings, &PVSettingsViewModel::selectedLanguageChanged, this,
                                      &PVUIMainWindow::onSettingsChanged);
    }

    if (_savedGeometry.isNull()) {
      const QSize size(window->width() > 0 ? window->width() : kDefaultWidth,
                       window->height() > 0 ? window->height() : kDefaultHeight);
      if (QScreen* screen = QGuiApplication::primaryScreen()) {
        const QRect area = screen->availableGeometry();
        window->setGeometry(
            QRect(area.center() - QPoint(size.width() / 2, size.height() / 2), size));
      }
    } else {
      window->setGeometry(_savedGeometry);
      window->setProperty("innerViewState", _maximized ? QStringLiteral("maximized") : QString());
    }
    bool signedIn = false;
    try {
      signedIn = AppDelegate::runtime()->isLoggedIn();
    } catch (const std::exception& error) {
      OV_LOG_ERROR_LINE("Main window without runtime: {0}\n", error.what());
    }
    if (signedIn) loadSafely(_viewModel->path(), QString());
    if (_maximized && !_savedGeometry.isNull()) {
      window->showMaximized();
    } else {
      window->show();
    }
  }
  _window->raise();
  _window->requestActivate();
  // An open dialog stays above the main window.
  for (QWindow* other : QGuiApplication::topLevelWindows()) {
    if (other != _window && other->isVisible() && other->modality() != Qt::NonModal) {
      other->raise();
    }
  }
}

void PVUIMainWindow::onOpenSettingsClicked() {
  // The preferences window is its own controller, reached through the hub.
  try {
    PVUIMain* hub = AppDelegate::mainUi();
    if (!QMetaObject::invokeMethod(hub, "onOpenPreferencesClicked")) {
      OV_LOG_INFO_LINE("No preferences window to open\n");
    }
  } catch (const std::exception& error) {
    OV_LOG_ERROR_LINE("Preferences: {0}\n", error.what());
  }
}

void PVUIMainWindow::onShowSettingsClicked() { onOpenSettingsClicked(); }

void PVUIMainWindow::onShowBusyIndicator() {
  onOpenFoldwiseClicked();
  if (_window) QMetaObject::invokeMethod(_window, "startBusyIndicator");
}

void PVUIMainWindow::onHideBusyIndicator() {
  if (_window) QMetaObject::invokeMethod(_window, "stopBusyIndicator");
}

void PVUIMainWindow::disconnectSettings() {
  for (const QMetaObject::Connection& connection : _settingsConnections) disconnect(connection);
  _settingsConnections.clear();
}

void PVUIMainWindow::onWindowClosed() {
  if (!_window) return;
  QWindow* window = _window;
  _savedGeometry = window->geometry();
  _maximized = window->property("innerViewState")
                   .toString()
                   .compare(QLatin1String("maximized"), Qt::CaseInsensitive) == 0;
  disconnect(window, nullptr, this, nullptr);
  window->setParent(nullptr);
  window->deleteLater();
  _window = nullptr;
  disconnectSettings();
}

void PVUIMainWindow::onFileSelected(int index) {
  PVDataModelItem* item = _viewModel->itemAtProxyRow(index);
  if (!item || item->syncState() == PVDataModelItem::PVSyncStateBlockedForSync) return;
  try {
    if (!item->isDirectory()) {
      QDesktopServices::openUrl(QUrl::fromLocalFile(localPathOf(item->filePath())));
      return;
    }
    QString select;
    if (item->filename() == QLatin1String("..")) {
      const auto& dirs = _viewModel->path().getDirs();
      if (!dirs.empty()) select = QString::fromStdString(dirs.back());
    }
    ov::fs::OVPath target = relativePath(item->filePath());
    if (item->filename() == QLatin1String("..")) {
      target = _viewModel->path();
      target.makeParent();
    }
    loadDirectory(target, QString(), select);
  } catch (const std::exception& error) {
    OV_LOG_ERROR_LINE("Opening a row failed: {0}\n", error.what());
  }
}

void PVUIMainWindow::onColumnHeaderClicked(QString column) { _viewModel->setSortBy(column); }

void PVUIMainWindow::onBreadCrumbClicked(int index) {
  const std::vector<std::string>& dirs = _viewModel->path().getDirs();
  if (index < -1 || index >= int(dirs.size())) return;
  ov::fs::OVPath target;
  for (int i = 0; i <= index; ++i) target.pushDirectory(dirs[size_t(i)]);
  if (target.toString() == _viewModel->path().toString()) return;
  const QString select = QString::fromStdString(dirs[size_t(index + 1)]);
  try {
    loadDirectory(target, QString(), select);
  } catch (const std::exception& error) {
    OV_LOG_ERROR_LINE("Breadcrumb failed: {0}\n", error.what());
  }
}

void PVUIMainWindow::onFileViewNativeClicked(int index) {
  PVDataModelItem* item = _viewModel->itemAtProxyRow(index);
  if (!item) return;
  try {
    const ov::fs::OVPath local(text(localPathOf(item->filePath())));
    // The desktop layer waits for the file manager's answer: off the GUI thread.
    (void)QtConcurrent::run([local]() {
      try {
        ov::platform::desktops::OVDesktops::openItemInFolder(local);
      } catch (const std::exception& error) {
        OV_LOG_ERROR_LINE("Ignored exception: {0}:{1}\n", __FILE__, __LINE__);
        OV_LOG_ERROR_LINE("{0}\n", error.what());
      }
    });
  } catch (const std::exception& error) {
    OV_LOG_ERROR_LINE("Show in folder failed: {0}\n", error.what());
  }
}

void PVUIMainWindow::onFileRightClicked(int index, double x, double y) {
  if (!_window) return;
  try {
    QString target;
    if (index < 0) {
      target = localPathOf(QString::fromStdString(_viewModel->path().toString()));
    } else {
      PVDataModelItem* item = _viewModel->itemAtProxyRow(index);
      if (!item || item->syncState() == PVDataModelItem::PVSyncStateBlockedForSync) return;
      target = localPathOf(item->filePath());
    }
    ov::platform::desktops::OVDesktops::showContextMenuForPathsAt(
        {ov::fs::OVPath(text(target))}, reinterpret_cast<void*>(_window->winId()), int(x), int(y));
  } catch (const std::exception& error) {
    OV_LOG_ERROR_LINE("Context menu failed: {0}\n", error.what());
  }
}

void PVUIMainWindow::onFileDownloadClicked(int index) {
  PVDataModelItem* item = _viewModel->itemAtProxyRow(index);
  if (!item || item->syncState() != PVDataModelItem::PVSyncStateBlockedForSync) return;
  try {
    auto context = AppDelegate::runtime()->getContext();
    if (!context) throw ov::OVNullPointerException(0);
    const ov::fs::OVPath path = relativePath(item->filePath());
    if (auto blacklist = context->getBlacklist()) blacklist->remove(path);
    ov::fs::OVPath parent(path);
    if (parent.isDirectory()) {
      parent.makeParent();
    } else {
      parent = parent.dirPath();
    }
    context->files().updateMemdb(parent, std::string());
  } catch (const std::exception& error) {
    OV_LOG_ERROR_LINE("Fetching an excluded row failed: {0}\n", error.what());
  }
}

bool PVUIMainWindow::inShownFolder(const PVDataModelItem& item) const {
  return folderOf(item) == QString::fromStdString(_viewModel->path().toString());
}

void PVUIMainWindow::onItemChanged(pv::ui::PVDataModelItemPtr item) {
  if (!item || !inShownFolder(*item)) return;
  _shownFolderChanged = true;
  _viewModel->updateItem(item.get(), true);
}

void PVUIMainWindow::onItemChangedProgress(pv::ui::PVDataModelItemPtr item) {
  if (!item) return;
  if (inShownFolder(*item)) _viewModel->updateItem(item.get(), false);
}

void PVUIMainWindow::dropItem(const PVDataModelItem& item) {
  bool blocked = false;
  try {
    auto context = AppDelegate::runtime()->getContext();
    if (context && context->getBlacklist()) {
      blocked = context->getBlacklist()->isBlockedBySystem(relativePath(item.filePath()));
    }
  } catch (const std::exception& error) {
    OV_LOG_ERROR_LINE("Exclusion check failed: {0}\n", error.what());
  }
  if (blocked) {
    auto row = blockedRow(item.filePath());
    _viewModel->deleteItem(&item);
    _viewModel->updateItem(static_cast<PVDataModelItem*>(row.get()), true);
  } else {
    _viewModel->deleteItem(&item);
  }
}

void PVUIMainWindow::onItemDeleted(pv::ui::PVDataModelItemPtr item) {
  if (!item || !inShownFolder(*item)) return;
  _shownFolderChanged = true;
  dropItem(*item);
}

void PVUIMainWindow::onDirectoryCreated(pv::ui::PVDataModelItemPtr item) {
  if (!item || !inShownFolder(*item)) return;
  _shownFolderChanged = true;
  _viewModel->updateItem(item.get(), true);
  try {
    aclManager().getACLUsers(text(item->filePath()), false, true);
  } catch (const std::exception& error) {
    OV_LOG_ERROR_LINE("Access list request failed: {0}\n", error.what());
  }
}

void PVUIMainWindow::onDirectoryUpdated(pv::ui::PVDataModelItemPtr item) {
  onDirectoryCreated(item);
}

void PVUIMainWindow::onDirectoryDeleted(pv::ui::PVDataModelItemPtr item) {
  if (!item) return;
  const ov::fs::OVPath deleted = relativePath(item->filePath());
  const ov::fs::OVPath& current = _viewModel->path();
  if (deleted.toString() == current.toString() || deleted.isAncestorOf(current)) {
    ov::fs::OVPath parent(deleted);
    parent.makeParent();
    loadSafely(parent, QString());
    return;
  }
  if (inShownFolder(*item)) {
    _shownFolderChanged = true;
    dropItem(*item);
  }
}

void PVUIMainWindow::onTotalProgress(double progress, qlonglong) {
  if (progress == 1.0 && _viewModel->list()->rowCount() == 0 && _viewModel->path().isEmpty()) {
    loadSafely(ov::fs::OVPath(), QString());
  }
}

void PVUIMainWindow::onSyncBatchEnded() {
  // A closed window is listed again when it opens.
  if (!_shownFolderChanged || !_window) return;
  bool signedIn = false;
  try {
    signedIn = AppDelegate::runtime()->isLoggedIn();
  } catch (const std::exception& error) {
    OV_LOG_ERROR_LINE("Main window without runtime: {0}\n", error.what());
  }
  if (signedIn) refreshShownFolder();
}

void PVUIMainWindow::refreshShownFolder() {
  PVDataModelItem* selected = _viewModel->itemAtProxyRow(_viewModel->selectedIndex());
  const QString selectName = selected ? selected->filename() : QString();
  const QString search = _viewModel->filter();
  loadSafely(_viewModel->path(), selectName);
  if (search.isEmpty()) return;
  // The listing drops the search; the user's search text comes back with its rows, and
  // the selected row stays selected when the search still shows it.
  _viewModel->proxy()->setFilterFixedString(search);
  _viewModel->setFilter(search);
  _viewModel->resort();
  int row = 0;
  for (int proxyRow = 0; proxyRow < _viewModel->proxy()->rowCount(); ++proxyRow) {
    PVDataModelItem* item = _viewModel->itemAtProxyRow(proxyRow);
    if (item && item->filename() == selectName) {
      row = proxyRow;
      break;
    }
  }
  _viewModel->setSelectedIndex(row);
}

void PVUIMainWindow::onSettingsChanged() {
  try {
    auto runtime = AppDelegate::runtime();
    pv::PVSettings& settings = runtime->getSettingsWritable();
    if (_viewModel->settings()) _viewModel->settings()->storeSettings(settings);
    settings.serialize();
    runtime->reloadSettings(false);
    AppDelegate::applyIntegrationSettings(runtime->getSettings());
  } catch (const std::exception& error) {
    OV_LOG_ERROR_LINE("Storing the settings failed: {0}\n", error.what());
  }
}

void PVUIMainWindow::onFinderIntegrationChanged() {
  onSettingsChanged();
  try {
    if (AppDelegate::runtime()->getSettings().isFinderIntegration()) {
      AppDelegate::addSyncFolderToSidebar();
    } else {
      AppDelegate::removeSyncFolderFromSidebar();
    }
  } catch (const std::exception& error) {
    OV_LOG_ERROR_LINE("Side pane entry: {0}\n", error.what());
  }
}

void PVUIMainWindow::onNotificationsEnabledChanged() {
  onSettingsChanged();
  if (_viewModel->settings() && _viewModel->settings()->notificationsEnabled()) {
    try {
      Q_EMIT AppDelegate::mainUi()->showTrayBaloon(std::string(),
                                                   text(tr("Notifications enabled.")), false);
    } catch (const std::exception& error) {
      OV_LOG_ERROR_LINE("Balloon: {0}\n", error.what());
    }
  }
}

}  // namespace ui
}  // namespace pv
