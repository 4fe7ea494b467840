#pragma once

#include <QObject>
#include <QString>
#include <functional>
#include <vector>

#include "models/PVUIWidgetModel.h"
#include "tray/PVITrayViewModel.h"

namespace pv {
namespace ui {

// The tray's view of the shared widget model: every call goes to the PVUIWidgetModel
// (and its recent-files and menu models) that the widget page binds to as "viewModel".
//
// The widget model and its two list models are Qt children of the owner given at
// construction; the adapter holds no Qt object itself and must not outlive the owner.
// GUI thread only.
class PVTrayViewModelAdapter : public PVITrayViewModel {
 public:
  explicit PVTrayViewModelAdapter(QObject* owner);
  PVTrayViewModelAdapter(const PVTrayViewModelAdapter&) = delete;
  PVTrayViewModelAdapter& operator=(const PVTrayViewModelAdapter&) = delete;

  PVUIWidgetModel* widgetModel() const { return _model; }
  QObject* qmlObject() override { return _model; }

  int syncState() const override { return _model->syncState(); }
  void setSyncState(int state) override;
  QString syncProgressText() const override { return _model->syncProgressText(); }
  void setSyncProgressText(const QString& text) override { _model->setSyncProgressText(text); }
  QString syncTimeText() const override { return _model->syncTimeText(); }
  void setSyncTimeText(const QString& text) override { _model->setSyncTimeText(text); }
  float syncProgress() const override { return _model->syncProgress(); }
  void setSyncProgress(float progress) override { _model->setSyncProgress(progress); }
  bool widgetPinned() const override { return _model->widgetPinned(); }
  void setWidgetPinned(bool pinned) override { _model->setWidgetPinned(pinned); }

  int recentCount() const override { return recent()->count(); }
  QString recentFilterText() const override { return recent()->filterText(); }
  PVDataModelItemPtr recentItem(int row) const override { return recent()->itemAt(row); }
  void setRecentFiles(std::vector<pv::PVFile>& files) override { recent()->setFiles(files); }
  void appendRecentFiles(std::vector<pv::PVFile>& files) override;
  void upsertRecent(const PVDataModelItemPtr& item) override { recent()->upsertItem(item); }
  void removeRecent(const PVDataModelItemPtr& item) override { recent()->removeItem(item); }
  void setRecentProgress(const PVDataModelItemPtr& item, double percent) override {
    recent()->setItemProgress(item, percent);
  }
  void refreshRecentTimes() override { recent()->refreshModifiedBefore(); }
  void clearRecent() override { recent()->clearFiles(); }

  void clearMenu() override { menu()->clear(); }
  void appendMenuEntry(const QString& text, std::function<void()> action) override;
  void appendMenuSeparator() override { menu()->appendSeparator(); }
  void setMenuEntryText(int row, const QString& text) override { menu()->setEntryText(row, text); }
  int menuCount() const override { return menu()->rowCount(); }
  QString menuText(int row) const override;
  void triggerMenu(int row) override { menu()->onTriggered(row); }

 private:
  PVUIWidgetDataModel* recent() const { return _model->recentFilesModel(); }
  PVUIMenuDataModel* menu() const { return _model->settingsMenuModel(); }

  PVUIWidgetModel* _model;  // Qt child of the owner
};

}  // namespace ui
}  // namespace pv
