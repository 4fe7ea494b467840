#pragma once

#include <QObject>

#include "wizard/PVSettingsViewModel.h"

namespace pv {
namespace ui {

// The sign-in wizard's view model, the QML context property "viewModel": its settings
// copy and the page the automatic wizard opens at. GUI thread.
class PVUILoginViewModel : public QObject {
  Q_OBJECT
  Q_PROPERTY(pv::ui::PVSettingsViewModel* settings READ settings NOTIFY settingsChanged)
  Q_PROPERTY(int visiblePage READ visiblePage WRITE setVisiblePage NOTIFY visiblePageChanged)

 public:
  explicit PVUILoginViewModel(QObject* parent = nullptr);
  ~PVUILoginViewModel() override;

  PVSettingsViewModel* settings() const { return _settings; }
  int visiblePage() const { return _visiblePage; }
  void setVisiblePage(int page);

 Q_SIGNALS:
  void settingsChanged(pv::ui::PVSettingsViewModel* settings);
  void visiblePageChanged(int page);

 private:
  PVSettingsViewModel* _settings;  // owned
  int _visiblePage = -1;
};

}  // namespace ui
}  // namespace pv
