/*
 * Carries out what the settings window asks for outside its view model: choosing and moving the
 * sync folder, checking the connection and opening the folder tree's dialog. settingsHooks gathers
 * these functions and the sync-mode jobs into one bundle, through which the view model reaches
 * them. Failures end here as a log line or a message box, and the caller gets an empty string or
 * false. The replaceable folder chooser is the one piece of state kept between calls.
 */
#include "services/PVSettingsServices.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QQmlApplicationEngine>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickWindow>

#include "dialogs/PVUIDialog.h"
#include "hub/PVQmlTypes.h"
#include "hub/PVUIHelper.h"
#include "models/PVDirectorySelectorModel.h"
#include "models/PVSettingsViewModel.h"
#include "modules/core/src/PVRuntimeInstance.h"
#include "runtime/base/OVException.h"
#include "runtime/base/OVLog.h"
#include "runtime/fs/OVFile.h"
#include "runtime/fs/OVPath.h"
#include "services/PVSyncModeJobs.h"

namespace pv {
namespace ui {

namespace {

// The texts are the settings view model's: they keep its translation context.
QString settingsText(const char* text) {
  return QCoreApplication::translate("pv::ui::PVSettingsViewModel", text);
}

// Built on first use and handed out by reference, so that setFolderChooser assigns to the same
// object chooseSystemFolder reads.
PVFolderChooser& installedFolderChooser() {
  static PVFolderChooser chooser;
  return chooser;
}

QString chooseSystemFolder(const QString& title, const QString& start) {
  if (installedFolderChooser()) return installedFolderChooser()(title, start);
  return QFileDialog::getExistingDirectory(
      nullptr, title, start, QFileDialog::ShowDirsOnly | QFileDialog::DontResolveSymlinks);
}

// "/home/u/Parvel/" -> "/home/u/Parvel" (the form QDir and QFileInfo compare).
QString withoutTrailingSlash(QString path) {
  while (path.size() > 1 && path.endsWith(QLatin1Char('/'))) path.chop(1);
  // A lone "/" comes back unchanged, because the loop stops at one character.
  return path;
}

// Moves the existing folder `candidate` aside to its " (Old)" name; a failure is logged
// (the chooser then asks again, the folder being still there).
void moveAside(const QString& candidate) {
  try {
    const ov::fs::OVPath existing((candidate + QLatin1Char('/')).toStdString());
    const ov::fs::OVPath aside = ov::fs::OVFile(existing).renameDirWithSuffix(" (Old)");
    if (!ov::fs::OVPath::move(existing, aside)) {
      OV_LOG_ERROR_LINE("Cannot move {0} aside\n", candidate.toStdString());
    }
  } catch (const std::exception& error) {
    OV_LOG_ERROR_LINE("Cannot move {0} aside: {1}\n", candidate.toStdString(), error.what());
  }
}

}  // namespace

void setFolderChooser(PVFolderChooser chooser) { installedFolderChooser() = std::move(chooser); }

QString chooseSyncFolder(const QString& syncPath, bool rename) {
  // Cleaned in the same way as `candidate` below, so that the two compare as plain text:
  // "/home/u/Parvel/" gives "/home/u/Parvel", and the chooser starts in "/home/u".
  const QString current = withoutTrailingSlash(QDir::cleanPath(syncPath));
  QString start = QFileInfo(current).path();
  for (;;) {
    const QString chosen = chooseSystemFolder(settingsText("Select Directory"), start);
    if (chosen.isEmpty()) return QString();
    const QString candidate = QDir::cleanPath(QDir(chosen).filePath(QStringLiteral("Parvel")));
    // Must come before the test for an existing folder: picking the parent of the present sync
    // folder would otherwise offer to rename the sync folder itself.
    if (candidate == current) return QString();
    if (QFileInfo(candidate).isDir()) {
      if (rename) {
        const int answer = PVUIDialog::showYesNoDialog(
            settingsText("Sync Path Exists"),
            settingsText("Sync path exists, rename old or select another destination"),
            settingsText("Rename old"), settingsText("Select destination"));
        if (answer == PVUIDialog::kPrimaryCode) moveAside(candidate);
      } else {
        PVUIDialog::showOkDialog(
            settingsText("Sync Path Exists"),
            settingsText(
                "Selected directory contains folder \"Parvel\", please select another directory"),
            QString());
      }
    }
    // The disk is asked again instead of trusting the answer, so a declined rename, a failed move
    // and the plain refusal all lead back to the chooser. With "/data" chosen and "/data/Parvel"
    // still there, it reopens in "/data".
    if (QFileInfo(candidate).isDir()) {
      start = QFileInfo(candidate).path();
      continue;
    }
    return candidate + QLatin1Char('/');
  }
}

bool moveSyncFolder(const PVSettingsHooks::RuntimeProvider& runtime, const QString& folder) {
  try {
    ov::OVAutoPtr<PVRuntimeInstance> instance;
    if (runtime) instance = runtime();
    // Thrown inside the try, so that a missing runtime, or an empty provider, reaches the user
    // through the same message box as a failed move.
    if (!instance) throw ov::OVException("Getting uninitilized runtime from AppDelegate!", 0);
    instance->move(ov::fs::OVPath(folder.toStdString()));
    return true;
  } catch (const std::exception& error) {
    PVUIDialog::showOkDialog(
        settingsText("Move error"),
        settingsText("Error during move: %1").arg(QString::fromUtf8(error.what())), QString());
    return false;
  }
}

bool internetOrTell() {
  if (PVUIHelper::instance()->internetConnected()) return true;
  PVUIDialog::showOkDialog(
      settingsText("No internet connection"),
      settingsText("This property can be changed only when internet connection is available"),
      QString());
  return false;
}

bool showDirectoryDialog(QQmlApplicationEngine*& engine, PVSettingsViewModel& settings,
                         PVDirectorySelectorModel& model) {
  // `engine` is the caller's own pointer: the first call fills it and later calls reuse it, so the
  // engine is prepared and the types are registered once for it. The view model is its parent and
  // deletes it.
  if (!engine) {
    engine = new QQmlApplicationEngine(&settings);
    prepareEngine(*engine);
    PVDirectorySelectorModel::registerQmlTypes();
  }
  QQmlComponent component(engine, QUrl(QStringLiteral("qrc:/qml/DirectorySelectionDialog.qml")));
  if (component.isError()) {
    for (const QQmlError& error : component.errors()) {
      OV_LOG_ERROR_LINE("error loading DirectorySelectDialog: {0}\n",
                        error.toString().toStdString());
    }
    return false;
  }
  // The dialog closes and submits through the view model (its "settings").
  QObject* object = component.beginCreate(engine->rootContext());
  if (!object) {
    OV_LOG_ERROR_LINE("error loading DirectorySelectDialog\n");
    return false;
  }
  // Set between beginCreate and completeCreate, so that the dialog's bindings find the model and
  // the settings when they are first evaluated.
  component.setInitialProperties(
      object, {{QStringLiteral("directorySelectorModel"), QVariant::fromValue(&model)},
               {QStringLiteral("settings"), QVariant::fromValue(&settings)}});
  // Ties the dialog's life to the view model it refers to; the component is a local and is gone
  // when this function returns.
  object->setParent(&settings);
  component.completeCreate();
  // Started after the dialog is complete; the error returns above leave the model untouched.
  model.beginBuild();
  if (auto* window = qobject_cast<QQuickWindow*>(object)) {
    window->raise();
    window->requestActivate();
    window->show();
  }
  return true;
}

PVSettingsHooks settingsHooks(PVSettingsHooks::RuntimeProvider runtime,
                              std::function<void(const PVSettings& stored)> applyIntegration) {
  PVSettingsHooks hooks;
  hooks.runtime = std::move(runtime);
  hooks.chooseSyncFolder = chooseSyncFolder;
  hooks.moveSyncFolder = moveSyncFolder;
  hooks.internetOrTell = internetOrTell;
  hooks.showDirectoryDialog = showDirectoryDialog;
  hooks.listDirectories = listServerDirectoriesLater;
  // The hook passes four arguments and the job takes a fifth. The step is captured by value,
  // because the hook is called long after this function has returned.
  hooks.applySyncMode = [applyIntegration](PVRuntimeInstance* instance, const PVSettings& stored,
                                           int mode, const QStringList& excluded) {
    applySyncModeLater(instance, stored, mode, excluded, applyIntegration);
  };
  hooks.applyIgnoreList = applyIgnoreList;
  return hooks;
}

}  // namespace ui
}  // namespace pv
