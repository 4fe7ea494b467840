#pragma once

#include <QObject>

#include "models/PVSettingsViewModel.h"

namespace pv {
namespace ui {

// The sign-in wizard's view model, each wizard window's property "viewModel": its
// settings copy, the page the automatic wizard opens at and whether the manual wizard
// has taken over. The windows pass what the user asks for on as its request signals;
// the controller answers with its outcome signals, which the wizard in use shows.
// GUI thread.
class PVUILoginViewModel : public QObject {
  Q_OBJECT
  Q_PROPERTY(pv::ui::PVSettingsViewModel* settings READ settings NOTIFY settingsChanged)
  Q_PROPERTY(int visiblePage READ visiblePage WRITE setVisiblePage NOTIFY visiblePageChanged)
  Q_PROPERTY(bool manualSetup READ manualSetup NOTIFY manualSetupChanged)

 public:
  explicit PVUILoginViewModel(QObject* parent = nullptr);
  ~PVUILoginViewModel() override;

  PVSettingsViewModel* settings() const { return _settings; }
  int visiblePage() const { return _visiblePage; }
  void setVisiblePage(int page);
  bool manualSetup() const { return _manualSetup; }
  void setManualSetup(bool manual);

 Q_SIGNALS:
  void settingsChanged(pv::ui::PVSettingsViewModel* settings);
  void visiblePageChanged(int page);
  void manualSetupChanged(bool manual);

  // Requests of the wizard windows.
  void signinButtonClicked();
  void accountDetailsEntered(QString username, QString password, QString server);
  void foldersEntered(QString installFolder, QString storageFolder, bool finderIntegration);
  void manualSetupButtonClicked();
  void directorySelect();
  void startSync();
  void startPausedSync();
  void windowClosing();

  // Outcomes of the controller.
  void loginFailed(QString reason);
  void configurationFailed(QString reason);
  void loginCompleted();
  void configurationCompleted();

 private:
  PVSettingsViewModel* _settings;  // owned
  int _visiblePage = -1;
  bool _manualSetup = false;
};

}  // namespace ui
}  // namespace pv
