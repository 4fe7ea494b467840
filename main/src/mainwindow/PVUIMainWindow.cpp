/*
 * Runs the main window: it lists one folder of the sync index at a time, keeps the rows current
 * while items change, and turns clicks into item actions. init has to run before the window is
 * opened, since it registers the types, prepares the QML engine and connects the view model and
 * the hub. loadDirectory fills the view model, which outlives the window: closing drops only the
 * window, and the next opening lists the same folder again. Hub signals patch single rows and mark
 * the shown folder as changed, and the end of a batch then lists it anew.
 */
#include "mainwindow/PVUIMainWindow.h"

#include <algorithm>

#include <QDesktopServices>
#include <QGuiApplication>
#include <QMenu>
#include <QMetaMethod>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QUrl>
#include <QWindow>
#include <QtQml>

#include "hub/PVQmlTypes.h"
#include "hub/PVUIHelper.h"
#include "hub/PVUIMainSignals.h"
#include "models/FileSortFilterProxyModel.h"
#include "models/PVGenericListModel.h"
#include "models/PVSettingsViewModel.h"
#include "models/PVShareModelItem.h"
#include "models/PVUIMainWindowModel.h"
#include "modules/core/src/PVRuntimeInstance.h"
#include "modules/core/src/common/PVFile.h"
#include "modules/core/src/common/PVShownPath.h"
#include "runtime/base/OVException.h"
#include "runtime/base/OVLog.h"
#include "runtime/platform/desktops/OVDesktops.h"
#include "services/PVItemActions.h"
#include "services/PVSyncIndex.h"
#include "ui/PVWindowPlacement.h"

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
  // inShownFolder compares this text with the path of the shown folder, so both have to be written
  // the same way, with the same separators and the trailing one.
  return QString::fromStdString(path.toString());
}

PVGenericListModel::Holder blockedRow(const QString& filePath) {
  pv::PVFile record;
  record.path = text(filePath);
  // An exclusion is known by its path alone, so the trailing backslash has to tell the kind:
  // "A\B\" becomes a folder row, "A\b.txt" a file row.
  record.isDirectory = filePath.endsWith(QLatin1Char('\\'));
  return PVGenericListModel::share(
      new PVDataModelItem(record, true, 1.0, PVDataModelItem::PVSyncStateBlockedForSync));
}

}  // namespace

PVUIMainWindow::PVUIMainWindow(QObject* parent, PVUIServices services)
    : QObject(parent),
      _services(std::move(services)),
      _actions(_services.itemActions),
      _viewModel(new PVUIMainWindowModel(parent)),
      _engine(new QQmlEngine()) {
  // The actions object of the services is only borrowed; without one the window makes its own and
  // owns it. Either way _actions is set from here on, and the slots use it without checking.
  if (!_actions) {
    _ownActions = std::make_unique<PVItemActions>(_services.runtimeProvider);
    _actions = _ownActions.get();
  }
  if (_services.copyIntoSync) _viewModel->setCopyIntoSync(_services.copyIntoSync);
}

PVUIMainWindow::~PVUIMainWindow() {
  if (_window) {
    // The window goes first and at once, because its QML uses the view model and the engine that
    // are deleted below. It is disconnected before that, so that its destruction calls no slot of
    // this half-destroyed object.
    disconnect(_window, nullptr, this, nullptr);
    delete _window.data();
  }
  disconnectSettings();
  delete _viewModel;
  _aclManager = ov::OVSharedPtr<pv::PVIACLManager>();
  delete _engine;
}

void PVUIMainWindow::setAclManager(ov::OVSharedPtr<pv::PVIACLManager> manager) {
  _aclManager = std::move(manager);
}

// Throws when no manager is set. A listing asks for it for each subfolder, so setAclManager has to
// come before a folder with subfolders is listed.
pv::PVIACLManager& PVUIMainWindow::aclManager() const {
  if (!_aclManager) throw ov::OVNullPointerException(0);
  return *_aclManager;
}

void PVUIMainWindow::init(PVUIMainSignals* hub) {
  registerAllTypes();
  // Hub signals such as showTrayBaloon carry std::string, and Qt can queue a signal to another
  // thread only when it knows the argument types.
  qRegisterMetaType<std::string>("std::string");

  bool signedIn = false;
  try {
    auto runtime = _services.runtime();
    signedIn = runtime->isLoggedIn();
    // Settings that the view model already holds are kept, not loaded over.
    if (!_viewModel->settings()) {
      auto* settings = new PVSettingsViewModel();
      settings->loadSettings(runtime->getSettings());
      _viewModel->setSettings(settings);
    }
  } catch (const std::exception& error) {
    OV_LOG_ERROR_LINE("Main window without runtime: {0}\n", error.what());
  }
  // When the runtime failed above, a settings object with its initial values stands in, so the
  // view model has one before the engine and the connections are set up.
  if (!_viewModel->settings()) _viewModel->setSettings(new PVSettingsViewModel());

  prepareEngine(*_engine);
  using M = PVUIMainWindowModel;
  connect(_viewModel, &M::windowClosing, this, &PVUIMainWindow::onWindowClosed);
  connect(_viewModel, &M::fileSelected, this, &PVUIMainWindow::onFileSelected);
  connect(_viewModel, &M::headerClicked, this, &PVUIMainWindow::onColumnHeaderClicked);
  connect(_viewModel, &M::breadCrumbClicked, this, &PVUIMainWindow::onBreadCrumbClicked);
  connect(_viewModel, &M::fileShareClicked, this, &PVUIMainWindow::onFileShareClicked);
  connect(_viewModel, &M::fileViewNativeClicked, this, &PVUIMainWindow::onFileViewNativeClicked);
  connect(_viewModel, &M::fileRightClicked, this, &PVUIMainWindow::onFileRightClicked);
  connect(_viewModel, &M::fileDownloadClicked, this, &PVUIMainWindow::onFileDownloadClicked);
  connect(_viewModel, &M::openSettingsClicked, this, &PVUIMainWindow::onOpenSettingsClicked);

  if (hub) {
    connect(hub, &PVUIMainSignals::beginItemChanged, this, &PVUIMainWindow::onItemChanged);
    connect(hub, &PVUIMainSignals::endItemChanged, this, &PVUIMainWindow::onItemChanged);
    connect(hub, &PVUIMainSignals::progressItemChanged, this,
            &PVUIMainWindow::onItemChangedProgress);
    connect(hub, &PVUIMainSignals::directoryCreated, this, &PVUIMainWindow::onDirectoryCreated);
    connect(hub, &PVUIMainSignals::directoryUpdated, this, &PVUIMainWindow::onDirectoryUpdated);
    connect(hub, &PVUIMainSignals::directoryDeleted, this, &PVUIMainWindow::onDirectoryDeleted);
    connect(hub, &PVUIMainSignals::itemDeleted, this, &PVUIMainWindow::onItemDeleted);
    // With this as the context object the lambda runs in this object's thread, even when the
    // signal comes from another one, and the connection ends with this object.
    connect(hub, &PVUIMainSignals::totalProgressChanged, this,
            [this](double progress, qint64 seconds) { onTotalProgress(progress, seconds); });
    connect(hub, &PVUIMainSignals::progressEnd, this, &PVUIMainWindow::onSyncBatchEnded);
  }

  // This first listing happens before any window exists. It is left out when nobody is signed in;
  // opening the window checks again and lists then.
  if (signedIn) loadSafely(_viewModel->path(), QString());
}

void PVUIMainWindow::loadSafely(const ov::fs::OVPath& folder, const QString& selectName) {
  try {
    loadDirectory(folder, QString(), selectName);
  } catch (const std::exception& error) {
    OV_LOG_ERROR_LINE("Folder listing failed: {0}\n", error.what());
  }
}

// Fills the view model in a fixed order: path, rows, sort order, selection. An empty sortField
// keeps the present sorting; an empty selectName, or one that no row carries, selects row 0.
// Failures are thrown to the caller, and loadSafely is the variant that logs them.
void PVUIMainWindow::loadDirectory(const ov::fs::OVPath& folder, const QString& sortField,
                                   const QString& selectName) {
  auto runtime = _services.runtime();
  const PVSyncIndex index(runtime.get());
  // Checked before the view model is touched, so that an unavailable index leaves the shown folder
  // and its rows as they were.
  if (!index.available()) throw ov::OVNullPointerException(0);
  const ov::fs::OVPath display = folder.isEmpty() ? folder : index.displayPath(folder);
  _viewModel->setPath(folder, display.isEmpty() ? folder : display);

  // The listing replaces the single-row updates made so far, so a batch that ends now has nothing
  // to refresh until another change sets the flag again.
  _shownFolderChanged = false;
  const PVSyncIndex::FolderRows listing = index.folderRows(folder);
  const std::vector<ov::fs::OVPath> excluded = index.excludedIn(folder);
  const std::string account = runtime->getSettings().userName();

  QList<PVGenericListModel::Holder> items;
  for (const pv::PVFile& record : listing.directories) {
    // A folder counts as the user's own when its collection owner equals the account name; file
    // rows are passed false without a comparison.
    const bool owner = record.collectionOwner == account;
    auto item = PVGenericListModel::share(
        new PVDataModelItem(record, owner, 1.0, PVDataModelItem::PVSyncStateSynced));
    items << item;
    aclManager().getACLUsers(text(static_cast<PVDataModelItem*>(item.get())->fileid()), owner,
                             true);
  }
  for (const pv::PVFile& record : listing.files) {
    items << PVGenericListModel::share(
        new PVDataModelItem(record, false, 1.0, PVDataModelItem::PVSyncStateSynced));
  }
  // Excluded items are not taken from the listing but added as blocked rows, the only rows that
  // onFileDownloadClicked acts on to include an item again.
  for (const ov::fs::OVPath& path : excluded) {
    items << blockedRow(QString::fromStdString(path.toString()));
  }
  const std::string current = folder.toString();
  if (!folder.getDirs().empty()) {
    // The last character of the path is its separator, and it is used again after the dots: "A\B\"
    // gives "A\B\..\". The path cannot be empty here, as it has at least one folder; the sync
    // folder itself gets no such row.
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
  // Row numbers here are those of the sorted proxy, not of the list, so the search for the name
  // has to come after the sorting.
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
  OV_LOG_INFO_LINE("Main window lists '{0}': {1} rows, '{2}' selected\n",
                   pv::shownRecordPath(current), _viewModel->proxy()->rowCount(),
                   chosen ? text(chosen->filename()) : std::string());
}

// Turns a path relative to the sync folder into a local one with forward slashes: with the sync
// folder /data/sync, "A\x.txt" becomes /data/sync/A/x.txt. An empty path stands for the sync
// folder itself.
QString PVUIMainWindow::localPathOf(const QString& filePath) const {
  const auto runtime = _services.runtime();
  return QString::fromStdString(
      ov::fs::OVPath::join(ov::fs::OVPath(runtime->getSettings().syncPath()),
                           relativePath(filePath))
          .toString(ov::fs::OVPath::Unix));
}

void PVUIMainWindow::onSignedIn() {}

void PVUIMainWindow::onSignedOut() {}

// Creates the window on the first call and again after a close; otherwise it only brings the
// present one forward. _window is set once the QML root has proved to be a window, so a failed
// load leaves it null and the next call tries again.
void PVUIMainWindow::onOpenFoldwiseClicked() {
  if (!_window) {
    QQmlComponent component(_engine, QUrl(QStringLiteral("qrc:/qml/MainWindow.qml")));
    if (component.isError()) {
      for (const QQmlError& error : component.errors()) {
        OV_LOG_ERROR_LINE("error loading MainWindow: {0}\n", text(error.toString()));
      }
      return;
    }
    // The view model is handed over at creation, because bindings evaluated before it was set
    // would find no view model.
    QObject* object = component.createWithInitialProperties(
        {{QStringLiteral("viewModel"), QVariant::fromValue(_viewModel)}});
    auto* window = qobject_cast<QWindow*>(object);
    if (!window) {
      for (const QQmlError& error : component.errors()) {
        OV_LOG_ERROR_LINE("error loading MainWindow: {0}\n", text(error.toString()));
      }
      // The object is either null or a root that is not a window; delete takes both.
      delete object;
      return;
    }
    _window = window;

    if (PVSettingsViewModel* settings = _viewModel->settings()) {
      // The connections are remembered because the settings object outlives the window. If they
      // were not dropped at the close, the next opening would add a second set and each change
      // would be stored twice.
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

    // No geometry is saved until a window has been closed once. Until then the size comes from the
    // QML, with 852 by 570 filling in for a width or height that is not positive, and the window
    // is centred.
    if (_savedGeometry.isNull()) {
      const QSize size(window->width() > 0 ? window->width() : kDefaultWidth,
                       window->height() > 0 ? window->height() : kDefaultHeight);
      window->resize(size);
      PVWindowPlacement::centre(window);
    } else {
      PVWindowPlacement::place(window, _savedGeometry);
      window->setProperty("innerViewState", _maximized ? QStringLiteral("maximized") : QString());
    }
    PVWindowPlacement::keepOnScreen(window);
    bool signedIn = false;
    try {
      signedIn = _services.runtime()->isLoggedIn();
    } catch (const std::exception& error) {
      OV_LOG_ERROR_LINE("Main window without runtime: {0}\n", error.what());
    }
    // Listed before the window is shown, since batches that ended while it was closed did not
    // refresh the rows.
    if (signedIn) loadSafely(_viewModel->path(), QString());
    if (_maximized && !_savedGeometry.isNull()) {
      window->showMaximized();
    } else {
      window->show();
    }
  }
  // A minimised window comes back: raised alone it would stay in the task bar, and the
  // user would see nothing of what was asked (a copy's busy overlay).
  if (_window->windowStates().testFlag(Qt::WindowMinimized)) {
    // Only the minimised flag is cleared, so a window that was maximised before comes back
    // maximised.
    _window->setWindowStates(_window->windowStates() & ~Qt::WindowMinimized);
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
  if (!isSignalConnected(QMetaMethod::fromSignal(&PVUIMainWindow::preferencesRequested))) {
    OV_LOG_INFO_LINE("No preferences window to open\n");
    return;
  }
  Q_EMIT preferencesRequested();
}

void PVUIMainWindow::onShowSettingsClicked() { onOpenSettingsClicked(); }

// The window is opened first, as the overlay needs one. A count is kept and not a flag, because
// operations can overlap: after two shows and one hide it is 1 and the window stays busy. If the
// window could not be created, nothing is counted.
void PVUIMainWindow::onShowBusyIndicator() {
  onOpenFoldwiseClicked();
  if (_window) _viewModel->setBusyCount(_viewModel->busyCount() + 1);
}

void PVUIMainWindow::onHideBusyIndicator() {
  // The lower bound keeps a hide without a counted show from driving the count below zero, which
  // would swallow the next show.
  if (_window) _viewModel->setBusyCount(std::max(0, _viewModel->busyCount() - 1));
}

void PVUIMainWindow::disconnectSettings() {
  for (const QMetaObject::Connection& connection : _settingsConnections) disconnect(connection);
  _settingsConnections.clear();
}

// Keeps the geometry and the maximised state for the next opening, then lets go of the window.
// Both are read first, while the window is still whole.
void PVUIMainWindow::onWindowClosed() {
  if (!_window) return;
  QWindow* window = _window;
  _savedGeometry = window->geometry();
  _maximized = window->property("innerViewState")
                   .toString()
                   .compare(QLatin1String("maximized"), Qt::CaseInsensitive) == 0;
  disconnect(window, nullptr, this, nullptr);
  window->setParent(nullptr);
  // The close may be reported from a handler of the window itself, so the deletion waits for the
  // event loop. _window is cleared right away, so that a request to open in the meantime creates a
  // new window.
  window->deleteLater();
  _window = nullptr;
  disconnectSettings();
}

// Opens a file with the desktop's program and a folder by listing it here. Blocked rows do
// nothing, and neither does a file whose path yields no record path.
void PVUIMainWindow::onFileSelected(int index) {
  PVDataModelItem* item = _viewModel->itemAtProxyRow(index);
  if (!item || item->syncState() == PVDataModelItem::PVSyncStateBlockedForSync) return;
  try {
    if (!item->isDirectory()) {
      if (const auto record = pv::PVRecordPath::fromRecord(text(item->filePath()), "row")) {
        _actions->open(*record);
      }
      return;
    }
    QString select;
    if (item->filename() == QLatin1String("..")) {
      // Going up selects the folder just left: from "A\B\" the listing of "A\" starts on "B".
      const auto& dirs = _viewModel->path().getDirs();
      if (!dirs.empty()) select = QString::fromStdString(dirs.back());
    }
    ov::fs::OVPath target = relativePath(item->filePath());
    if (item->filename() == QLatin1String("..")) {
      // The row's own path ends in the two dots, so the parent is worked out from the shown path.
      target = _viewModel->path();
      target.makeParent();
    }
    loadDirectory(target, QString(), select);
  } catch (const std::exception& error) {
    OV_LOG_ERROR_LINE("Opening a row failed: {0}\n", error.what());
  }
}

void PVUIMainWindow::onColumnHeaderClicked(QString column) { _viewModel->setSortBy(column); }

// Index -1 stands for the sync folder and 0 for the first folder below it. With "A\B\C\" shown,
// index 0 lists "A\" and selects "B", the next folder on the way down.
void PVUIMainWindow::onBreadCrumbClicked(int index) {
  const std::vector<std::string>& dirs = _viewModel->path().getDirs();
  // The size is cast to int because a comparison with an unsigned size would turn -1 into a huge
  // number and reject it.
  if (index < -1 || index >= int(dirs.size())) return;
  ov::fs::OVPath target;
  for (int i = 0; i <= index; ++i) target.pushDirectory(dirs[size_t(i)]);
  // This return also guards the access below: the last crumb rebuilds the shown path, and for it
  // dirs has no element at index + 1.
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
  // The desktop layer waits for the file manager's answer: off the GUI thread.
  if (const auto record = pv::PVRecordPath::fromRecord(text(item->filePath()), "row")) {
    _actions->reveal(*record, PVItemActions::RevealWait::OnPool);
  }
}

void PVUIMainWindow::onFileShareClicked(int index) {
  PVDataModelItem* item = _viewModel->itemAtProxyRow(index);
  if (!item) return;
  const auto record = pv::PVRecordPath::fromRecord(text(item->filePath()), "row");
  if (!record) return;
  // The dialog opens with an empty link when the server or the store cannot make one.
  QPointer<PVDataModelItem> shown(item);
  // The link may arrive after a new listing has replaced the rows; the QPointer is null by then
  // and the link is dropped.
  _actions->share(*record, PVItemActions::LinkOptions(), [shown](const QString& link) {
    if (shown) shown->setShareUrl(link);
  });
}

// A negative index means a click beside the rows, which asks for the menu of the shown folder. The
// position has to be in screen coordinates, as QMenu::popup expects.
void PVUIMainWindow::onFileRightClicked(int index, double x, double y) {
  if (!_window) return;
  try {
    QString filePath;
    bool directory = true;
    QPointer<PVDataModelItem> row;
    if (index < 0) {
      filePath = QString::fromStdString(_viewModel->path().toString());
    } else {
      PVDataModelItem* item = _viewModel->itemAtProxyRow(index);
      if (!item || item->syncState() == PVDataModelItem::PVSyncStateBlockedForSync) return;
      if (item->filename() == QLatin1String("..")) return;
      filePath = item->filePath();
      directory = item->isDirectory();
      row = item;
    }
    // The desktop's own menu of the item where it has one; this desktop's file managers
    // offer none to embed, and the window shows the program's verbs instead.
    const QString target = localPathOf(filePath);
    if (ov::platform::desktops::OVDesktops::showContextMenuForPathsAt(
            {ov::fs::OVPath(text(target))}, reinterpret_cast<void*>(_window->winId()), int(x),
            int(y))) {
      return;
    }
    showItemMenu(filePath, directory, row, QPoint(int(x), int(y)));
  } catch (const std::exception& error) {
    OV_LOG_ERROR_LINE("Context menu failed: {0}\n", error.what());
  }
}

void PVUIMainWindow::showItemMenu(const QString& filePath, const bool directory,
                                  const QPointer<PVDataModelItem>& row, const QPoint& at) {
  using Verb = PVItemMenu::Verb;
  // The sync folder itself has no record to act on: it is only opened.
  std::optional<pv::PVRecordPath> record;
  if (!filePath.isEmpty()) record = pv::PVRecordPath::fromRecord(text(filePath), "menu item");
  std::vector<Verb> verbs = {Verb::Open};
  // A path that yields no record path keeps the single Open entry too, and runItemVerb then opens
  // it by its local path.
  if (record) verbs = PVItemMenu::verbsFor(directory, _actions->contentOf(*record));
  // The name the rows' "Open in" button shows.
  const QString fileManager =
      PVUIHelper::instance() ? PVUIHelper::instance()->getFileManagerName() : QString();
  // One item menu is open at a time. The menu has no parent, so WA_DeleteOnClose is what frees it.
  if (_itemMenu) _itemMenu->close();
  auto* menu = new QMenu();
  menu->setObjectName(QStringLiteral("itemMenu"));
  menu->setAttribute(Qt::WA_DeleteOnClose);
  _itemMenu = menu;
  QStringList shown;
  for (const Verb verb : verbs) {
    if (verb == Verb::Separator) {
      menu->addSeparator();
      shown << QStringLiteral("-");
      continue;
    }
    QAction* action = menu->addAction(PVItemMenu::caption(verb, directory, fileManager));
    shown << action->text();
    // popup returns at once and the action fires later, so the lambda holds copies. The row is
    // held by a QPointer, because a refresh can delete it while the menu is open.
    connect(action, &QAction::triggered, this,
            [this, verb, record, filePath, row]() { runItemVerb(verb, record, filePath, row); });
  }
  OV_LOG_INFO_LINE("Item menu for '{0}': {1}\n", pv::shownRecordPath(filePath.toStdString()),
                   shown.join(QStringLiteral(", ")).toStdString());
  menu->popup(at);
}

void PVUIMainWindow::runItemVerb(PVItemMenu::Verb verb,
                                 const std::optional<pv::PVRecordPath>& record,
                                 const QString& filePath, const QPointer<PVDataModelItem>& row) {
  using Verb = PVItemMenu::Verb;
  if (!record) {
    // The sync folder itself: only opened.
    QDesktopServices::openUrl(QUrl::fromLocalFile(localPathOf(filePath)));
    return;
  }
  switch (verb) {
    case Verb::Open:
      _actions->open(*record);
      break;
    case Verb::Reveal:
      _actions->reveal(*record, PVItemActions::RevealWait::OnPool);
      break;
    case Verb::Share:
      _actions->share(*record, PVItemActions::LinkOptions(), [row](const QString& link) {
        if (row) row->setShareUrl(link);
      });
      break;
    case Verb::CopyLink:
      if (!_actions->copyLink(*record)) OV_LOG_ERROR_LINE("No short link to copy\n");
      break;
    case Verb::MakeOnlineOnly:
      _actions->makeOnlineOnly(*record);
      break;
    case Verb::KeepOffline:
      _actions->keepOffline(*record);
      break;
    case Verb::Separator:
      break;
  }
}

// Acts on blocked rows only, the reverse of onFileSelected. It lifts the exclusion and leaves the
// row itself as it is.
void PVUIMainWindow::onFileDownloadClicked(int index) {
  PVDataModelItem* item = _viewModel->itemAtProxyRow(index);
  if (!item || item->syncState() != PVDataModelItem::PVSyncStateBlockedForSync) return;
  try {
    PVSyncIndex(_services.runtime().get()).includeAgain(relativePath(item->filePath()));
  } catch (const std::exception& error) {
    OV_LOG_ERROR_LINE("Fetching an excluded row failed: {0}\n", error.what());
  }
}

// True for direct children only: with "A\" shown, "A\x.txt" and "A\B\" match, while "A\B\x.txt"
// does not.
bool PVUIMainWindow::inShownFolder(const PVDataModelItem& item) const {
  return folderOf(item) == QString::fromStdString(_viewModel->path().toString());
}

void PVUIMainWindow::onItemChanged(pv::ui::PVDataModelItemPtr item) {
  if (!item || !inShownFolder(*item)) return;
  _shownFolderChanged = true;
  _viewModel->updateItem(item.get(), true);
}

// Progress only updates the row. The changed flag is left to the begin and end signals, which
// arrive through onItemChanged.
void PVUIMainWindow::onItemChangedProgress(pv::ui::PVDataModelItemPtr item) {
  if (!item) return;
  if (inShownFolder(*item)) _viewModel->updateItem(item.get(), false);
}

// An item can vanish because it was excluded from the sync; its row then turns into a blocked one
// instead of disappearing. When the check itself fails, the item is treated as plainly deleted.
void PVUIMainWindow::dropItem(const PVDataModelItem& item) {
  bool blocked = false;
  try {
    blocked =
        PVSyncIndex(_services.runtime().get()).isBlockedBySystem(relativePath(item.filePath()));
  } catch (const std::exception& error) {
    OV_LOG_ERROR_LINE("Exclusion check failed: {0}\n", error.what());
  }
  if (blocked) {
    // The replacement is built before the old row goes, as its path is read from the item.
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
  // The row is already in place, so a failed request costs only the access list.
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
  // When the shown folder is the deleted one or lies inside it, the view moves to the parent of
  // the deleted folder: with "A\B\C\" shown and "A\B\" deleted, "A\" is listed.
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
  // Covers a sync folder that was still empty when it was listed: once all is done it is read
  // again. A subfolder does not need this and has its ".." row anyway, so its list is not empty.
  if (progress == 1.0 && _viewModel->list()->rowCount() == 0 && _viewModel->path().isEmpty()) {
    loadSafely(ov::fs::OVPath(), QString());
  }
}

void PVUIMainWindow::onSyncBatchEnded() {
  // A closed window is listed again when it opens.
  if (!_shownFolderChanged || !_window) return;
  bool signedIn = false;
  try {
    signedIn = _services.runtime()->isLoggedIn();
  } catch (const std::exception& error) {
    OV_LOG_ERROR_LINE("Main window without runtime: {0}\n", error.what());
  }
  // When nobody is signed in the flag stays set, because only loadDirectory clears it, and the end
  // of a later batch tries again.
  if (signedIn) refreshShownFolder();
}

void PVUIMainWindow::refreshShownFolder() {
  // The name and the search text are copied before the listing, which replaces the rows and clears
  // the search. The selection is kept by name, since row numbers shift when items come or go.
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
  // Row 0 is selected when the search hides the row that was selected before.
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
    auto runtime = _services.runtime();
    pv::PVSettings& settings = runtime->getSettingsWritable();
    if (_viewModel->settings()) _viewModel->settings()->storeSettings(settings);
    // The settings are written out before the runtime is told to reload them, so that the reload
    // cannot bring back the old values. The integration step comes last and receives what the
    // runtime holds after it.
    settings.serialize();
    runtime->reloadSettings(false);
    if (_services.applyIntegrationSettings) {
      _services.applyIntegrationSettings(runtime->getSettings());
    }
  } catch (const std::exception& error) {
    OV_LOG_ERROR_LINE("Storing the settings failed: {0}\n", error.what());
  }
}

void PVUIMainWindow::onFinderIntegrationChanged() {
  onSettingsChanged();
  try {
    // The choice is read from the runtime and not from the view model, which is why the settings
    // are stored first. If storing failed, that was logged there, and this follows whatever the
    // runtime holds.
    if (_services.runtime()->getSettings().isFinderIntegration()) {
      PVUIServices::run(_services.addSyncFolderToSidebar);
    } else {
      PVUIServices::run(_services.removeSyncFolderFromSidebar);
    }
  } catch (const std::exception& error) {
    OV_LOG_ERROR_LINE("Side pane entry: {0}\n", error.what());
  }
}

void PVUIMainWindow::onNotificationsEnabledChanged() {
  onSettingsChanged();
  // Only switching on is confirmed with a balloon; switching off stays silent.
  if (_viewModel->settings() && _viewModel->settings()->notificationsEnabled()) {
    // This is the hub of the services, not the one passed to init, and it may be null.
    if (_services.hub) {
      Q_EMIT _services.hub->showTrayBaloon(std::string(), text(tr("Notifications enabled.")),
                                           false);
    } else {
      OV_LOG_ERROR_LINE("Balloon without a hub\n");
    }
  }
}

}  // namespace ui
}  // namespace pv
