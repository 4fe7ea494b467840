/*
 * Setters compare first, assign second and emit last, so a slot that reads the property during the
 * signal already gets the new value, and a handler that writes the same value back stops at the
 * comparison instead of looping.
 */
#include "models/PVUIWidgetModel.h"

#include "models/PVUIMenuDataModel.h"
#include "models/PVUIWidgetDataModel.h"

namespace pv {
namespace ui {

PVUIWidgetModel::PVUIWidgetModel(QObject* parent) : QObject(parent) {
  // With a parent, the two list models become siblings of this object: they can outlive it, and
  // the destructor leaves them to that parent.
  QObject* owner = parent ? parent : this;
  _recentFiles = new PVUIWidgetDataModel(owner);
  _settingsMenu = new PVUIMenuDataModel(owner);
}

PVUIWidgetModel::~PVUIWidgetModel() = default;

void PVUIWidgetModel::setStatusText(const QString& text) {
  if (_statusText == text) return;
  _statusText = text;
  Q_EMIT statusTextChanged(_statusText);
}

void PVUIWidgetModel::setSyncProgressText(const QString& text) {
  if (_syncProgressText == text) return;
  _syncProgressText = text;
  Q_EMIT syncProgressTextChanged(_syncProgressText);
}

void PVUIWidgetModel::setSyncProgress(float progress) {
  if (_syncProgress == progress) return;  // NaN never compares equal
  _syncProgress = progress;
  Q_EMIT syncProgressChanged(_syncProgress);
}

void PVUIWidgetModel::setSyncTimeText(const QString& text) {
  if (_syncTimeText == text) return;
  _syncTimeText = text;
  Q_EMIT syncTimeTextChanged(_syncTimeText);
}

void PVUIWidgetModel::setSyncState(SyncState state) {
  if (_syncState == state) return;
  _syncState = state;
  Q_EMIT syncStateChanged(_syncState);
}

void PVUIWidgetModel::setWidgetPinned(bool pinned) {
  if (_widgetPinned == pinned) return;
  _widgetPinned = pinned;
  Q_EMIT widgetPinnedChanged(_widgetPinned);
}

void PVUIWidgetModel::setStandalone(bool standalone) {
  if (_standalone == standalone) return;
  _standalone = standalone;
  Q_EMIT standaloneChanged(_standalone);
}

// Both fields are assigned before the one shared signal, so no slot sees a new title beside an old
// text. Repeating the shown notice emits nothing; after a dismissal the same words are announced
// again.
void PVUIWidgetModel::setNotice(const QString& title, const QString& text) {
  if (_noticeTitle == title && _noticeText == text) return;
  _noticeTitle = title;
  _noticeText = text;
  Q_EMIT noticeChanged();
}

}  // namespace ui
}  // namespace pv
