#include "preferences/PVUIPreferenceWindow.h"

#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQuickWindow>
#include <QScreen>
#include <QStyle>
#include <shared_mutex>

#include "app/AppDelegate.h"
#include "app/PVQmlTypes.h"
#include "app/PVUIMain.h"
#include "models/PVDirectorySelectorModel.h"
#include "models/PVParvelUserProfileModel.h"
#include "modules/core/src/PVContextInstance.h"
#include "modules/core/src/PVRuntimeInstance.h"
#include "modules/core/src/PVSettings.h"
#include "runtime/base/OVLog.h"
#include "ui/PVUIHelper.h"
#include "wizard/PVSettingsViewModel.h"

namespace pv {
namespace ui {

PVUIPreferenceWindow::PVUIPreferenceWindow(QObject* parent)
    : QObject(parent), viewModel(new PVSettingsViewModel(parent)) {}

PVUIPreferenceWindow::~PVUIPreferenceWindow() {
  if (window) {
    QObject::disconnect(window, nullptr, nullptr, nullptr);
    window->setParent(nullptr);
    delete window.data();
  }
  engine.rootContext()->setContextProperty(QStringLiteral("viewModel"), nullptr);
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
  engine.rootContext()->setContextProperty(QStringLiteral("PVUIHelper"), PVUIHelper::instance());
  engine.rootContext()->setContextProperty(QStringLiteral("viewModel"), viewModel);
  refresh();
  const PVParvelUserProfileModel* profile = PVUIHelper::instance()->profile();
  engine.rootContext()->setContextProperty(QStringLiteral("accountName"),
                                           profile ? profile->accountName() : QString());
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
    const PVSettings copy = runtime->getSettings();
    QStringList excluded;
    if (PVContextInstance* context = runtime->context()) {
      if (auto blacklist = context->getBlacklist()) {
        std::shared_lock<std::shared_mutex> lock(blacklist->mutex);
        for (const ov::fs::OVPath& rule : blacklist->folderRules) {
          excluded << QString::fromStdString(rule.toString(ov::fs::OVPath::Unix));
        }
      }
    }
    // Loading is not a change of the user's: nothing is saved while the model follows
    // the file.
    loading = true;
    viewModel->loadSettings(copy);
    viewModel->setExcludedDirectories(excluded);
    loading = false;
  } catch (const std::exception& error) {
    loading = false;
    OV_LOG_ERROR_LINE("Preferences without settings: {0}\n", error.what());
  }
}

void PVUIPreferenceWindow::onOpenPreferencesClicked() {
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
  QObject* created = component.create();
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
  connect(shown, SIGNAL(windowClosing()), this, SLOT(onWindowClosed()));
  connect(shown, SIGNAL(directoryMove()), viewModel, SLOT(onDirectoryMove()));
  QRect geometry = savedGeometry;
  if (geometry.isNull()) {
    const QRect area = QGuiApplication::primaryScreen()
                           ? QGuiApplication::primaryScreen()->availableGeometry()
                           : QRect(0, 0, shown->width(), shown->height());
    geometry = QStyle::alignedRect(Qt::LeftToRight, Qt::AlignCenter, shown->size(), area);
  }
  shown->setGeometry(geometry);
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
    PVSettings copy = runtime->getSettingsWritable();
    viewModel->storeSettings(copy);
    if (!copy.serialize()) OV_LOG_ERROR_LINE("Cannot write the settings file\n");
    runtime->reloadSettings(false);
    AppDelegate::applyIntegrationSettings(copy);
  } catch (const std::exception& error) {
    OV_LOG_ERROR_LINE("Preferences not saved: {0}\n", error.what());
  }
}

void PVUIPreferenceWindow::onFinderIntegrationChanged() {
  onSettingsChanged();
  if (loading) return;
  try {
    if (PVSettingsViewModel::runtime()->getSettings().isFinderIntegration()) {
      AppDelegate::addSyncFolderToSidebar();
    } else {
      AppDelegate::removeSyncFolderFromSidebar();
    }
  } catch (const std::exception& error) {
    OV_LOG_ERROR_LINE("Side pane entry: {0}\n", error.what());
  }
}

void PVUIPreferenceWindow::onNotificationsEnabledChanged() {
  onSettingsChanged();
  if (loading) return;
  try {
    PVUIMain* hub = AppDelegate::mainUi();
    // The balloon honours the setting just saved: shown when switched on only.
    if (PVSettingsViewModel::runtime()->getSettings().getFlag("Common", "notifications")) {
      hub->on_mainui_showTrayBaloon(std::string(), tr("Notifications enabled.").toStdString(),
                                    false);
    }
  } catch (const std::exception& error) {
    OV_LOG_ERROR_LINE("Notifications balloon: {0}\n", error.what());
  }
}

}  // namespace ui
}  // namespace pv
