// The settings view model's sync-folder choice and sync mode: choosing or moving the
// sync folder, the selective-sync folder tree and applying the sync mode.
#include <QPointer>
#include <QQmlEngine>
#include <QSet>
#include <QWindow>

#include "models/PVDirectorySelectorModel.h"
#include "models/PVSettingsHooks.h"
#include "models/PVSettingsViewModel.h"
#include "modules/core/src/PVRuntimeInstance.h"
#include "modules/core/src/PVSettings.h"
#include "runtime/base/OVException.h"
#include "runtime/base/OVLog.h"
#include "runtime/base/OVLogIgnored.h"
#include "runtime/fs/OVPath.h"

namespace pv {
namespace ui {

namespace {

// The static inside the function is built on first use, so a provider can be set at any point of
// program start. It is shared by all view models and tests false until one is set.
PVSettingsViewModel::RuntimeProvider& runtimeProvider() {
  static PVSettingsViewModel::RuntimeProvider provider;
  return provider;
}

PVSettingsHooks& installedHooks() {
  static PVSettingsHooks hooks;
  return hooks;
}

// An installed hook, or null after logging that the application gave none.
template <typename Hook>
const Hook* hook(const Hook& installed, const char* name) {
  // The pointer leads into the shared bundle, so a later setHooks changes what it refers to;
  // callers use it at once and do not keep it.
  if (installed) return &installed;
  OV_LOG_ERROR_LINE("The settings view model has no hook {0}\n", name);
  return nullptr;
}

}  // namespace

QString excludedDirectoryText(const ov::fs::OVPath& directory) {
  QString text = QString::fromStdString(directory.toString(ov::fs::OVPath::Unix));
  // One character is always cut, so the path has to be a directory whose text ends in "/": "A/B/"
  // gives "A/B".
  if (!text.isEmpty()) text.chop(1);
  return text;
}

void PVSettingsViewModel::setRuntimeProvider(RuntimeProvider provider) {
  runtimeProvider() = std::move(provider);
}

ov::OVAutoPtr<PVRuntimeInstance> PVSettingsViewModel::runtime() {
  // A provider that was set wins over the hooks, and when it returns null the call throws instead
  // of falling back to them.
  if (runtimeProvider()) {
    ov::OVAutoPtr<PVRuntimeInstance> given = runtimeProvider()();
    if (!given) throw ov::OVException("Getting uninitilized runtime from AppDelegate!", 0);
    return given;
  }
  if (installedHooks().runtime) return installedHooks().runtime();
  throw ov::OVException("Getting uninitilized runtime from AppDelegate!", 0);
}

void PVSettingsViewModel::setHooks(PVSettingsHooks hooks) { installedHooks() = std::move(hooks); }

PVSettingsViewModel::~PVSettingsViewModel() {
  // The dialog shows the model, so it has to go first. Left to the QObject destructor, it would be
  // deleted only after this body, when the model is already gone.
  if (auto* dialog = findChild<QObject*>(QStringLiteral("DirectorySelectDialog"))) {
    if (auto* window = qobject_cast<QWindow*>(dialog)) window->close();
    delete dialog;
  }
  delete _directorySelectorModel;
}

QObject* PVSettingsViewModel::directorySelectorModelObject() const {
  return _directorySelectorModel;
}

void PVSettingsViewModel::setPendingExcludedDirectories(const QStringList& directories) {
  _pendingExcludedDirectories.clear();
  for (QString directory : directories) {
    // Brings each path to the form excludedDirectoryText writes, since updateSyncModeDirty
    // compares plain text: "A\B//" becomes "A/B". A lone "/" is kept.
    directory.replace(QLatin1Char('\\'), '/');
    while (directory.size() > 1 && directory.endsWith(QLatin1Char('/'))) directory.chop(1);
    _pendingExcludedDirectories << directory;
  }
}

void PVSettingsViewModel::setPendingExcludedDirectories(
    const std::vector<ov::fs::OVPath>& directories) {
  _pendingExcludedDirectories.clear();
  for (const ov::fs::OVPath& directory : directories) {
    _pendingExcludedDirectories << excludedDirectoryText(directory);
  }
}

void PVSettingsViewModel::setExcludedDirectories(const QStringList& directories) {
  setPendingExcludedDirectories(directories);
  // Copied after the clean-up above, so both lists hold identical text.
  _committedExcludedDirectories = _pendingExcludedDirectories;
  updateSyncModeDirty();
}

void PVSettingsViewModel::updateSyncModeDirty() {
  // The order of the folders counts: "A", "B" against "B", "A" reads as dirty although the same
  // folders are excluded.
  const QString pending = _pendingExcludedDirectories.join(QLatin1Char('\n'));
  const QString committed = _committedExcludedDirectories.join(QLatin1Char('\n'));
  const bool dirty = _syncMode != _committedSyncMode || pending != committed;
  if (dirty == _syncModeDirty) return;
  _syncModeDirty = dirty;
  Q_EMIT syncModeDirtyChanged(dirty);
}

bool PVSettingsViewModel::onDirectorySelect(bool rename) {
  const auto* choose = hook(installedHooks().chooseSyncFolder, "chooseSyncFolder");
  const QString chosen = choose ? (*choose)(_syncPath, rename) : QString();
  // Empty means the folder stays, whether the user chose nothing or the hook is missing.
  if (chosen.isEmpty()) return false;
  setSyncPath(chosen);
  return true;
}

void PVSettingsViewModel::onDirectoryMove() {
  // onDirectorySelect overwrites syncPath before the move begins, so the old value has to be kept
  // here for going back.
  const QString inUse = _syncPath;
  if (!onDirectorySelect(false)) return;
  const auto* move = hook(installedHooks().moveSyncFolder, "moveSyncFolder");
  // The folder stays where it was: so must the path, or the next save would store a
  // folder that was never moved.
  if (!move || !(*move)(&PVSettingsViewModel::runtime, _syncPath)) setSyncPath(inUse);
}

bool PVSettingsViewModel::internetOrTell() {
  const auto* check = hook(installedHooks().internetOrTell, "internetOrTell");
  // A missing hook counts as no connection, so neither way of opening the tree goes further.
  return check && (*check)();
}

bool PVSettingsViewModel::ensureDirectorySelectorModel() {
  if (_directorySelectorModel) return false;
  _directorySelectorModel = new PVDirectorySelectorModel();
  // The model has no parent; this keeps the QML engine from ever collecting it, which leaves
  // deletion to the destructor.
  QQmlEngine::setObjectOwnership(_directorySelectorModel, QQmlEngine::CppOwnership);
  return true;
}

void PVSettingsViewModel::initDirectorySelectorModel() {
  if (!internetOrTell()) return;
  if (ensureDirectorySelectorModel()) Q_EMIT directorySelectorModelChanged();
  // The build has to be open before the job starts, because startListingJob can fail at once and
  // then ends it through abandonBuild in the same call.
  _directorySelectorModel->beginBuild();
  // One listing runs at a time; the result of a running one fills this same model.
  if (!_directoryListLoading) startListingJob();
}

void PVSettingsViewModel::openDirectorySelectDialog() {
  if (!internetOrTell()) return;
  // Removes an earlier dialog first, so that a search by object name finds only the new one.
  onDialogClosed();
  ensureDirectorySelectorModel();
  const auto* show = hook(installedHooks().showDirectoryDialog, "showDirectoryDialog");
  if (!show || !(*show)(_directoryDialogEngine, *this, *_directorySelectorModel)) return;
  if (!_directoryListLoading) startListingJob();
}

void PVSettingsViewModel::onDialogClosed() {
  QObject* dialog = findChild<QObject*>(QStringLiteral("DirectorySelectDialog"));
  if (!dialog) return;
  // Detaching hides the dialog from findChild immediately, while deleteLater waits for the event
  // loop, because this slot may be called from the dialog itself.
  dialog->setParent(nullptr);
  dialog->deleteLater();
}

void PVSettingsViewModel::onDialogSubmitted() {
  if (_directorySelectorModel) {
    // Changes only the pending list; the folders take effect when applySyncMode runs.
    _pendingExcludedDirectories = _directorySelectorModel->collectUnchecked();
  }
  updateSyncModeDirty();
}

void PVSettingsViewModel::startListingJob() {
  // Each failure below ends in onDirectoriesListed, which clears this flag; a plain return would
  // block all later listings.
  _directoryListLoading = true;
  PVRuntimeInstance* instance = nullptr;
  try {
    instance = runtime().get();
  } catch (const std::exception& error) {
    OV_LOG_ERROR_LINE("Folder list: {0}\n", error.what());
    onDirectoriesListed(PVDirectoryListing());
    return;
  }
  const auto* list = hook(installedHooks().listDirectories, "listDirectories");
  if (!list) {
    onDirectoriesListed(PVDirectoryListing());
    return;
  }
  // The result is dropped when this object is gone by the time it comes.
  QPointer<PVSettingsViewModel> self(this);
  (*list)(instance, [self](const PVDirectoryListing& listing) {
    // This check holds because the listing arrives on the GUI thread, where this object also
    // lives.
    if (self) self->onDirectoriesListed(listing);
  });
}

void PVSettingsViewModel::onDirectoriesListed(const PVDirectoryListing& listing) {
  _directoryListLoading = false;
  if (!_directorySelectorModel) return;
  if (!listing.ok) {
    // The views stop waiting; the tree keeps what it showed.
    _directorySelectorModel->abandonBuild();
    return;
  }
  _committedExcludedDirectories = listing.excluded;
  _committedExcludedDirectories.sort();
  QSet<QByteArray> disabled;
  for (const QString& name : listing.names) disabled.insert(name.toUtf8());
  _directorySelectorModel->buildTree(listing.directories, _committedExcludedDirectories, disabled);
  // Read back from the tree so that the list has the same text and order as the one
  // onDialogSubmitted collects; otherwise an untouched tree could read as dirty.
  _committedExcludedDirectories = _directorySelectorModel->collectUnchecked();
}

void PVSettingsViewModel::revertSyncMode() {
  // The folders go back before syncModeChanged is sent, so its slots already see the reverted
  // list.
  _pendingExcludedDirectories = _committedExcludedDirectories;
  if (_syncMode != _committedSyncMode) {
    _syncMode = _committedSyncMode;
    Q_EMIT syncModeChanged(syncMode());
  }
  updateSyncModeDirty();
}

void PVSettingsViewModel::applySyncMode() {
  if (!_syncModeDirty) return;
  // Looked up before anything is stored: without the hook neither the file nor the committed state
  // changes.
  const auto* apply = hook(installedHooks().applySyncMode, "applySyncMode");
  if (!apply) return;
  PVRuntimeInstance* instance = nullptr;
  PVSettings copy;
  try {
    auto held = runtime();
    instance = held.get();
    copy = held->getSettingsWritable();
    // Writes all the view model's values, so other edits such as the email or server are saved
    // along with the sync mode.
    storeSettings(copy);
    // storeSettings leaves the mode out. It has to be an int32_t, the type loadSettings asks for.
    copy.getSection("Parvel")["syncMode"] = ov::OVAny(static_cast<int32_t>(_syncMode));
    if (!copy.serialize()) OV_LOG_ERROR_LINE("Cannot store the sync mode\n");
  } catch (const std::exception& error) {
    OV_LOG_IGNORED(::ov::OV_LOG_ERROR, "storing the sync mode");
    // The committed state is untouched here, so syncModeDirty stays true and the user can apply
    // again.
    return;
  }
  // The runtime outlives the pool's jobs (the shutdown waits for them).
  (*apply)(instance, copy, _syncMode, _pendingExcludedDirectories);
  // Does not wait for the job. With both states equal, syncModeDirty turns false and a second call
  // returns at its first line.
  _committedSyncMode = _syncMode;
  _committedExcludedDirectories = _pendingExcludedDirectories;
  updateSyncModeDirty();
}

void PVSettingsViewModel::applyIgnoreListForSyncMode() {
  // Runs in the caller's thread and lets exceptions through, unlike applySyncMode. The mode and
  // pending list are read without a lock, so editing must be over by then.
  PVRuntimeInstance* instance = runtime().get();
  if (const auto* apply = hook(installedHooks().applyIgnoreList, "applyIgnoreList")) {
    (*apply)(instance, _syncMode, _pendingExcludedDirectories);
  }
}

}  // namespace ui
}  // namespace pv
