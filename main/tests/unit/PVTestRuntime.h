#pragma once

// A real runtime for the windows' tests: the program's two modules over a settings
// file and a sync folder in a temporary folder, handed to the windows through the view
// model's runtime provider. Signing in is up to the test.

#include <QDir>
#include <QTemporaryDir>
#include <memory>
#include <string>

#include "app/AppDelegate.h"
#include "app/PVModuleFactories.h"
#include "models/PVSettingsViewModel.h"
#include "modules/core/src/PVRuntimeInstance.h"
#include "modules/core/src/PVSettings.h"
#include "modules/core/tests/modules/parvel/PVParvelTestSupport.h"
#include "runtime/database/OVDBConnectionFactory.h"
#include "runtime/database/sqlite/OVDBSQLiteConnector.h"
#include "runtime/platform/OVDataProtection.h"
#include "ui/PVUIServices.h"

class PVTestRuntime {
 public:
  // Writes settings for `user` at `server` (plain http confirmed, sync folder "Sync"
  // created) with `mode` as the sync mode.
  PVTestRuntime(const std::string& server, const std::string& user, const std::string& password,
                int mode) {
    static const bool registered = [] {
      ov::db::OVDBConnectionFactory::instance().add(
          std::make_unique<ov::db::OVDBSQLiteConnector>());
      return true;
    }();
    (void)registered;
    ov::platform::OVDataProtection::setKeyFile(dir.filePath("keys/protect.key").toStdString());
    QDir(dir.path()).mkpath("Sync");
    QDir(dir.path()).mkpath("data");
    pv::PVSettings settings(ov::fs::OVPath(settingsPath().c_str()));
    settings.setServer(server);
    settings.setPlainHttpConfirmed(true);
    settings.setUserName(user);
    settings.setUserPass(password);
    settings.getSection("Parvel")["syncMode"] = ov::OVAny(static_cast<int32_t>(mode));
    settings.setSyncPath(syncPath());
    settings.setFlag("Common", "startup", false);
    settings.setFlag("Common", "notifications", true);
    settings.setFlag("Common", "finderIntegration", false);
    settings.isRuntimePaused(false);
    settings.serialize();
  }
  ~PVTestRuntime() {
    release();
    ov::platform::OVDataProtection::setKeyFile("");
  }

  // Makes (or makes again) the runtime from the settings file, and hands it to the views.
  void create() {
    release();
    pv::app::installModuleFactories();
    listener = new pvtest::ParvelListener();
    runtime =
        new pv::PVRuntimeInstance(ov::fs::OVPath(settingsPath().c_str()),
                                  ov::OVAutoPtr<pv::PVIContextNotificationListener>(listener));
    listener->retain();
    pv::ui::PVSettingsViewModel::setRuntimeProvider([this]() { return runtime; });
  }
  void release() {
    pv::ui::PVSettingsViewModel::setRuntimeProvider({});
    if (runtime) runtime->stop();
    runtime = nullptr;
    if (listener) listener->release();
    listener = nullptr;
  }

  // What the hub hands a window's controller, with the application object's desktop
  // steps and no hub: the same calls the windows make in the program.
  static pv::ui::PVUIServices desktopServices() {
    pv::ui::PVUIServices services;
    services.runtimeProvider = [] { return AppDelegate::runtime(); };
    services.applyIntegrationSettings = [](const pv::PVSettings& settings) {
      AppDelegate::applyIntegrationSettings(settings);
    };
    services.applyAutostart = [](const pv::PVSettings& settings) {
      AppDelegate::applyAutostartSetting(settings);
    };
    services.addSyncFolderToSidebar = [] { AppDelegate::addSyncFolderToSidebar(); };
    services.removeSyncFolderFromSidebar = [] { AppDelegate::removeSyncFolderFromSidebar(); };
    return services;
  }

  std::string settingsPath() const { return dir.filePath("data/settings.ini").toStdString(); }
  std::string syncPath() const { return dir.filePath("Sync").toStdString() + "/"; }
  // The settings file as it is on the disk now.
  pv::PVSettings onDisk() const { return pv::PVSettings(ov::fs::OVPath(settingsPath().c_str())); }

  QTemporaryDir dir;
  pvtest::ParvelListener* listener = nullptr;
  ov::OVAutoPtr<pv::PVRuntimeInstance> runtime;
};
