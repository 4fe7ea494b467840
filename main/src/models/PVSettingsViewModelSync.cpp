// The settings view model's sync-folder choice and sync mode: choosing or moving the
// sync folder, the selective-sync folder tree and applying the sync mode.
#include <QCoreApplication>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QPointer>
#include <QQmlApplicationEngine>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickWindow>
#include <QSet>
#include <QtConcurrent/QtConcurrentRun>

#include "dialogs/PVUIDialog.h"
#include "models/PVDirectorySelectorModel.h"
#include "models/PVSettingsViewModel.h"
#include "models/PVSyncModeJobs.h"
#include "modules/core/src/PVContextInstance.h"
#include "modules/core/src/PVRuntimeInstance.h"
#include "modules/core/src/PVSettings.h"
#include "runtime/base/OVException.h"
#include "runtime/base/OVLog.h"
#include "runtime/base/OVLogIgnored.h"
#include "runtime/fs/OVFile.h"
#include "runtime/fs/OVPath.h"
#include "ui/PVQmlTypes.h"
#include "ui/PVUIHelper.h"

namespace pv {
namespace ui {

namespace {

PVSettingsViewModel::RuntimeProvider& runtimeProvider() {
  static PVSettingsViewModel::RuntimeProvider provider;
  return provider;
}

PVSettingsViewModel::RuntimeProvider& applicationRuntime() {
  static PVSettingsViewModel::RuntimeProvider provider;
  return provider;
}

PVSettingsViewModel::IntegrationStep& applicationIntegration() {
  static PVSettingsViewModel::IntegrationStep step;
  return step;
}

PVSettingsViewModel::FolderChooser& folderChooser() {
  static PVSettingsViewModel::FolderChooser chooser;
  return chooser;
}

QString chooseFolder(const QString& title, const QString& start) {
  if (folderChooser()) return folderChooser()(title, start);
  return QFileDialog::getExistingDirectory(
      nullptr, title, start, QFileDialog::ShowDirsOnly | QFileDialog::DontResolveSymlinks);
}

// "/home/u/Parvel/" -> "/home/u/Parvel" (the form QDir and QFileInfo compare).
QString withoutSlash(QString path) {
  while (path.size() > 1 && path.endsWith(QLatin1Char('/'))) path.chop(1);
  return path;
}

// A directory path's Unix text without its trailing "/".
QString unixText(const ov::fs::OVPath& path) {
  QString text = QString::fromStdString(path.toString(ov::fs::OVPath::Unix));
  if (!text.isEmpty()) text.chop(1);
  return text;
}

}  // namespace

void PVSettingsViewModel::setRuntimeProvider(RuntimeProvider provider) {
  runtimeProvider() = std::move(provider);
}

ov::OVAutoPtr<PVRuntimeInstance> PVSettingsViewModel::runtime() {
  if (runtimeProvider()) {
    ov::OVAutoPtr<PVRuntimeInstance> given = runtimeProvider()();
    if (!given) throw ov::OVException("Getting uninitilized runtime from AppDelegate!", 0);
    return given;
  }
  if (applicationRuntime()) return applicationRuntime()();
  throw ov::OVException("Getting uninitilized runtime from AppDelegate!", 0);
}

void PVSettingsViewModel::setApplication(RuntimeProvider runtime,
                                         IntegrationStep applyIntegration) {
  applicationRuntime() = std::move(runtime);
  applicationIntegration() = std::move(applyIntegration);
}

void PVSettingsViewModel::setFolderChooser(FolderChooser chooser) {
  folderChooser() = std::move(chooser);
}

PVSettingsViewModel::~PVSettingsViewModel() {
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
    _pendingExcludedDirectories << withoutSlash(directory.replace(QLatin1Char('\\'), '/'));
  }
}

void PVSettingsViewModel::setPendingExcludedDirectories(
    const std::vector<ov::fs::OVPath>& directories) {
  _pendingExcludedDirectories.clear();
  for (const ov::fs::OVPath& directory : directories) {
    _pendingExcludedDirectories << unixText(directory);
  }
}

void PVSettingsViewModel::setExcludedDirectories(const QStringList& directories) {
  setPendingExcludedDirectories(directories);
  _committedExcludedDirectories = _pendingExcludedDirectories;
  updateSyncModeDirty();
}

void PVSettingsViewModel::updateSyncModeDirty() {
  const QString pending = _pendingExcludedDirectories.join(QLatin1Char('\n'));
  const QString committed = _committedExcludedDirectories.join(QLatin1Char('\n'));
  const bool dirty = _syncMode != _committedSyncMode || pending != committed;
  if (dirty == _syncModeDirty) return;
  _syncModeDirty = dirty;
  Q_EMIT syncModeDirtyChanged(dirty);
}

bool PVSettingsViewModel::onDirectorySelect(bool rename) {
  const QString current = withoutSlash(QDir::cleanPath(_syncPath));
  QString start = QFileInfo(current).path();
  for (;;) {
    const QString chosen = chooseFolder(tr("Select Directory"), start);
    if (chosen.isEmpty()) return false;
    const QString candidate = QDir::cleanPath(QDir(chosen).filePath(QStringLiteral("Parvel")));
    if (candidate == current) return false;
    if (QFileInfo(candidate).isDir()) {
      if (rename) {
        const int answer = PVUIDialog::showYesNoDialog(
            tr("Sync Path Exists"),
            tr("Sync path exists, rename old or select another destination"), tr("Rename old"),
            tr("Select destination"));
        if (answer == PVUIDialog::kPrimaryCode) {
          try {
            const ov::fs::OVPath existing((candidate + QLatin1Char('/')).toStdString());
            const ov::fs::OVPath aside = ov::fs::OVFile(existing).renameDirWithSuffix(" (Old)");
            if (!ov::fs::OVPath::move(existing, aside)) {
              OV_LOG_ERROR_LINE("Cannot move {0} aside\n", candidate.toStdString());
            }
          } catch (const std::exception& error) {
            OV_LOG_ERROR_LINE("Cannot move {0} aside: {1}\n", candidate.toStdString(),
                              error.what());
          }
        }
      } else {
        PVUIDialog::showOkDialog(
            tr("Sync Path Exists"),
            tr("Selected directory contains folder \"Parvel\", please select another directory"),
            QString());
      }
    }
    if (QFileInfo(candidate).isDir()) {
      start = QFileInfo(candidate).path();
      continue;
    }
    setSyncPath(candidate + QLatin1Char('/'));
    return true;
  }
}

void PVSettingsViewModel::onDirectoryMove() {
  const QString inUse = _syncPath;
  if (!onDirectorySelect(false)) return;
  try {
    runtime()->move(ov::fs::OVPath(_syncPath.toStdString()));
  } catch (const std::exception& error) {
    // The folder stays where it was: so must the path, or the next save would store a
    // folder that was never moved.
    setSyncPath(inUse);
    PVUIDialog::showOkDialog(tr("Move error"),
                             tr("Error during move: %1").arg(QString::fromUtf8(error.what())),
                             QString());
  }
}

bool PVSettingsViewModel::internetOrTell() {
  if (PVUIHelper::instance()->internetConnected()) return true;
  PVUIDialog::showOkDialog(
      tr("No internet connection"),
      tr("This property can be changed only when internet connection is available"), QString());
  return false;
}

bool PVSettingsViewModel::ensureDirectorySelectorModel() {
  if (_directorySelectorModel) return false;
  _directorySelectorModel = new PVDirectorySelectorModel();
  QQmlEngine::setObjectOwnership(_directorySelectorModel, QQmlEngine::CppOwnership);
  return true;
}

void PVSettingsViewModel::initDirectorySelectorModel() {
  if (!internetOrTell()) return;
  if (ensureDirectorySelectorModel()) Q_EMIT directorySelectorModelChanged();
  _directorySelectorModel->beginBuild();
  if (!_directoryListLoading) startListingJob();
}

void PVSettingsViewModel::openDirectorySelectDialog() {
  if (!internetOrTell()) return;
  onDialogClosed();
  if (!_directoryDialogEngine) {
    _directoryDialogEngine = new QQmlApplicationEngine(this);
    prepareEngine(*_directoryDialogEngine);
    PVDirectorySelectorModel::registerQmlTypes();
  }
  ensureDirectorySelectorModel();
  QQmlComponent component(_directoryDialogEngine,
                          QUrl(QStringLiteral("qrc:/qml/DirectorySelectionDialog.qml")));
  if (component.isError()) {
    for (const QQmlError& error : component.errors()) {
      OV_LOG_ERROR_LINE("error loading DirectorySelectDialog: {0}\n",
                        error.toString().toStdString());
    }
    return;
  }
  // The dialog closes and submits through this model (its "settings").
  QObject* object = component.beginCreate(_directoryDialogEngine->rootContext());
  if (!object) {
    OV_LOG_ERROR_LINE("error loading DirectorySelectDialog\n");
    return;
  }
  component.setInitialProperties(object, {{QStringLiteral("directorySelectorModel"),
                                           QVariant::fromValue(_directorySelectorModel)},
                                          {QStringLiteral("settings"), QVariant::fromValue(this)}});
  object->setParent(this);
  if (auto* window = qobject_cast<QQuickWindow*>(object)) {
    component.completeCreate();
    _directorySelectorModel->beginBuild();
    window->raise();
    window->requestActivate();
    window->show();
  } else {
    component.completeCreate();
    _directorySelectorModel->beginBuild();
  }
  if (!_directoryListLoading) startListingJob();
}

void PVSettingsViewModel::onDialogClosed() {
  QObject* dialog = findChild<QObject*>(QStringLiteral("DirectorySelectDialog"));
  if (!dialog) return;
  dialog->setParent(nullptr);
  dialog->deleteLater();
}

void PVSettingsViewModel::onDialogSubmitted() {
  if (_directorySelectorModel) {
    _pendingExcludedDirectories = _directorySelectorModel->collectUnchecked();
  }
  updateSyncModeDirty();
}

void PVSettingsViewModel::startListingJob() {
  _directoryListLoading = true;
  PVRuntimeInstance* instance = nullptr;
  try {
    instance = runtime().get();
  } catch (const std::exception& error) {
    OV_LOG_ERROR_LINE("Folder list: {0}\n", error.what());
    onDirectoriesListed({}, {}, {}, false);
    return;
  }
  // The runtime outlives the pool's jobs (the shutdown waits for them). The result goes
  // back to the GUI thread, where it is dropped when this object is gone by then.
  QPointer<PVSettingsViewModel> self(this);
  (void)QtConcurrent::run([instance, self]() {
    PVDirectoryListing listing = listServerDirectories(instance);
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [self, listing]() {
          if (self) {
            self->onDirectoriesListed(listing.directories, listing.excluded, listing.names,
                                      listing.ok);
          }
        },
        Qt::QueuedConnection);
  });
}

void PVSettingsViewModel::onDirectoriesListed(const QStringList& directories,
                                              const QStringList& excluded, const QStringList& names,
                                              bool ok) {
  _directoryListLoading = false;
  if (!_directorySelectorModel) return;
  if (!ok) {
    // The views stop waiting; the tree keeps what it showed.
    _directorySelectorModel->abandonBuild();
    return;
  }
  _committedExcludedDirectories = excluded;
  _committedExcludedDirectories.sort();
  QSet<QByteArray> disabled;
  for (const QString& name : names) disabled.insert(name.toUtf8());
  _directorySelectorModel->buildTree(directories, _committedExcludedDirectories, disabled);
  _committedExcludedDirectories = _directorySelectorModel->collectUnchecked();
}

void PVSettingsViewModel::revertSyncMode() {
  _pendingExcludedDirectories = _committedExcludedDirectories;
  if (_syncMode != _committedSyncMode) {
    _syncMode = _committedSyncMode;
    Q_EMIT syncModeChanged(syncMode());
  }
  updateSyncModeDirty();
}

void PVSettingsViewModel::applySyncMode() {
  if (!_syncModeDirty) return;
  PVRuntimeInstance* instance = nullptr;
  PVSettings copy;
  try {
    auto held = runtime();
    instance = held.get();
    copy = held->getSettingsWritable();
    storeSettings(copy);
    copy.getSection("Parvel")["syncMode"] = ov::OVAny(static_cast<int32_t>(_syncMode));
    if (!copy.serialize()) OV_LOG_ERROR_LINE("Cannot store the sync mode\n");
  } catch (const std::exception& error) {
    OV_LOG_IGNORED(::ov::OV_LOG_ERROR, "storing the sync mode");
    return;
  }
  const int mode = _syncMode;
  const QStringList pending = _pendingExcludedDirectories;
  const IntegrationStep applyIntegration = applicationIntegration();
  (void)QtConcurrent::run([instance, copy, mode, pending, applyIntegration]() {
    try {
      instance->pause(true, true);
      instance->reloadSettings(true);
      applyIgnoreList(instance, mode, pending);
      instance->start();
      if (applyIntegration) applyIntegration(copy);
    } catch (...) {
      OV_LOG_IGNORED(::ov::OV_LOG_ERROR, "applying the sync mode");
    }
  });
  _committedSyncMode = _syncMode;
  _committedExcludedDirectories = _pendingExcludedDirectories;
  updateSyncModeDirty();
}

void PVSettingsViewModel::applyIgnoreListForSyncMode() {
  applyIgnoreList(runtime().get(), _syncMode, _pendingExcludedDirectories);
}

}  // namespace ui
}  // namespace pv
