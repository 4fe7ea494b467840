/*
 * Ties a settings view model to the QML page, the settings file and the desktop. refresh() copies
 * the runtime's settings into the model with the loading flag up; a change signal from the model
 * runs a slot that stores the model into a settings copy, writes it, has the runtime reload and
 * calls the service hooks. The window is built on request, and closing it only hides it. init()
 * has to come before the first opening, since it registers the types and prepares the engine that
 * the page needs.
 */
#include "preferences/PVUIPreferenceWindow.h"

#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQuickWindow>

#include "hub/PVQmlTypes.h"
#include "hub/PVUIHelper.h"
#include "hub/PVUIMainSignals.h"
#include "models/PVDirectorySelectorModel.h"
#include "models/PVParvelUserProfileModel.h"
#include "models/PVSettingsViewModel.h"
#include "modules/core/src/PVRuntimeInstance.h"
#include "modules/core/src/PVSettings.h"
#include "runtime/base/OVLog.h"
#include "services/PVSyncIndex.h"
#include "ui/PVWindowPlacement.h"

namespace pv {
namespace ui {

// The model is a child of this object's parent, not of this object; the destructor therefore
// detaches it and deletes it itself.
PVUIPreferenceWindow::PVUIPreferenceWindow(QObject* parent, PVUIServices services)
    : QObject(parent), services(std::move(services)), viewModel(new PVSettingsViewModel(parent)) {}

PVUIPreferenceWindow::~PVUIPreferenceWindow() {
  // The page goes first, because it was given the model and runs in the engine. The engine, a
  // member, is destroyed only after this body.
  if (window) {
    QObject::disconnect(window, nullptr, nullptr, nullptr);
    window->setParent(nullptr);
    delete window.data();
  }
  disconnect(viewModel, nullptr, this, nullptr);
  viewModel->setParent(nullptr);
  delete viewModel;
}

void PVUIPreferenceWindow::init() {
  qmlRegisterUncreatableType<PVSettingsViewModel>("Parvel.Models", 1, 0, "PVSettingsViewModel",
                                                  QStringLiteral("The program makes it"));
  PVDirectorySelectorModel::registerQmlTypes();
  registerAllTypes();
  prepareEngine(engine);
  // The first filling comes before the connections below, so none of the slots here can take it
  // for a change by the user.
  refresh();
  const PVParvelUserProfileModel* profile = PVUIHelper::instance()->profile();
  accountName = profile ? profile->accountName() : QString();
  connect(viewModel, &PVSettingsViewModel::windowClosing, this,
          &PVUIPreferenceWindow::onWindowClosed);
  connect(viewModel, &PVSettingsViewModel::startupEnabledChanged, this,
          &PVUIPreferenceWindow::onSettingsChanged);
  connect(viewModel, &PVSettingsViewModel::finderIntegrationChanged, this,
          &PVUIPreferenceWindow::onFinderIntegrationChanged);
  connect(viewModel, &PVSettingsViewModel::notificationsEnabledChanged, this,
          &PVUIPreferenceWindow::onNotificationsEnabledChanged);
  // The language chosen here is saved and applied like the switches.
  connect(viewModel, &PVSettingsViewModel::selectedLanguageChanged, this,
          &PVUIPreferenceWindow::onSettingsChanged);
}

void PVUIPreferenceWindow::refresh() {
  try {
    auto runtime = PVSettingsViewModel::runtime();
    // Settings and rules are both read before the model is touched, so a failure here leaves it as
    // it was.
    const PVSettings copy = runtime->getSettings();
    const QStringList excluded = PVSyncIndex(runtime.get()).folderRules();
    // Loading is not a change of the user's: nothing is saved while the model follows
    // the file.
    loading = true;
    viewModel->loadSettings(copy);
    viewModel->setExcludedDirectories(excluded);
    loading = false;
  } catch (const std::exception& error) {
    // The flag has to drop on this path too, or every later change by the user would be ignored.
    loading = false;
    OV_LOG_ERROR_LINE("Preferences without settings: {0}\n", error.what());
  }
}

void PVUIPreferenceWindow::onOpenPreferencesClicked(QWindow* from) {
  // The pointer is a QPointer: a page destroyed in the meantime reads as null and is built anew
  // below.
  if (auto* shown = qobject_cast<QWindow*>(window)) {
    shown->show();
    shown->raise();
    shown->requestActivate();
    return;
  }
  QQmlComponent component(&engine, QUrl(QStringLiteral("qrc:/qml/Preferences.qml")));
  if (component.isError()) {
    for (const QQmlError& error : component.errors()) {
      OV_LOG_ERROR_LINE("Error loading Preferences.qml: {0}\n", error.toString().toStdString());
    }
    return;
  }
  // Initial properties are set before creation completes, so the page's bindings find the model
  // from the start. The object has no parent and is deleted by the destructor.
  QObject* created = component.createWithInitialProperties(
      {{QStringLiteral("viewModel"), QVariant::fromValue(viewModel)},
       {QStringLiteral("accountName"), accountName}});
  if (!created) {
    for (const QQmlError& error : component.errors()) {
      OV_LOG_ERROR_LINE("Error loading Preferences.qml: {0}\n", error.toString().toStdString());
    }
    return;
  }
  window = created;
  auto* shown = qobject_cast<QWindow*>(created);
  if (!shown) {
    OV_LOG_ERROR_LINE("Failed to create Preferences window\n");
    return;
  }
  // A window that was only hidden keeps its own place in the branch above; the saved geometry
  // serves a page built anew after an earlier one was closed.
  if (savedGeometry.isNull()) {
    PVWindowPlacement::placeBeside(shown, from);
  } else {
    PVWindowPlacement::place(shown, savedGeometry);
  }
  PVWindowPlacement::keepOnScreen(shown);
  shown->show();
  shown->raise();
  shown->requestActivate();
}

void PVUIPreferenceWindow::onWindowClosed() {
  if (auto* shown = qobject_cast<QWindow*>(window)) {
    savedGeometry = shown->geometry();
    shown->hide();
  }
}

void PVUIPreferenceWindow::onSettingsChanged() {
  if (loading) return;
  try {
    auto runtime = PVSettingsViewModel::runtime();
    // The model's values are laid over a copy of the runtime's settings. The write comes before
    // the reload because the runtime reads the file again, and the hook comes last, with the same
    // copy.
    PVSettings copy = runtime->getSettingsWritable();
    viewModel->storeSettings(copy);
    if (!copy.serialize()) OV_LOG_ERROR_LINE("Cannot write the settings file\n");
    runtime->reloadSettings(false);
    if (services.applyIntegrationSettings) services.applyIntegrationSettings(copy);
  } catch (const std::exception& error) {
    OV_LOG_ERROR_LINE("Preferences not saved: {0}\n", error.what());
  }
}

void PVUIPreferenceWindow::onFinderIntegrationChanged() {
  // Saves first, so that the value read back below is the one the runtime holds after its reload;
  // the side pane follows that, not the model.
  onSettingsChanged();
  // The return inside onSettingsChanged() does not stop this slot, so the flag is tested again.
  if (loading) return;
  try {
    if (PVSettingsViewModel::runtime()->getSettings().isFinderIntegration()) {
      PVUIServices::run(services.addSyncFolderToSidebar);
    } else {
      PVUIServices::run(services.removeSyncFolderFromSidebar);
    }
  } catch (const std::exception& error) {
    OV_LOG_ERROR_LINE("Side pane entry: {0}\n", error.what());
  }
}

void PVUIPreferenceWindow::onNotificationsEnabledChanged() {
  onSettingsChanged();
  // Without this test, filling the model in refresh() could pop up the balloon.
  if (loading) return;
  try {
    // The balloon honours the setting just saved: shown when switched on only.
    if (services.hub &&
        PVSettingsViewModel::runtime()->getSettings().getFlag("Common", "notifications")) {
      Q_EMIT services.hub->showTrayBaloon(std::string(), tr("Notifications enabled.").toStdString(),
                                          false);
    }
  } catch (const std::exception& error) {
    OV_LOG_ERROR_LINE("Notifications balloon: {0}\n", error.what());
  }
}

}  // namespace ui
}  // namespace pv
