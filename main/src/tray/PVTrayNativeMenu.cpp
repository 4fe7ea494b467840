/*
 * Keeps a QMenu in step with a menu model and sends choices back to it. Model signals pass through
 * scheduleSync(), which queues one sync(); that either updates texts in place or rebuilds all
 * entries. A choice goes from the QAction through a queued call to trigger(), which compares it
 * with the model before running it. Rows tie the two sides together: the action at position n
 * stands for model row n.
 */
#include "tray/PVTrayNativeMenu.h"

#include <QAction>
#include <QMenu>
#include <QMetaObject>

#include "models/PVMenuItemModel.h"
#include "models/PVUIMenuDataModel.h"

namespace pv {
namespace ui {

namespace {

bool isSeparatorText(const QString& text) { return text == QLatin1String("-"); }

}  // namespace

PVTrayNativeMenu::PVTrayNativeMenu(PVUIMenuDataModel* menuModel, QObject* parent)
    : QObject(parent), model(menuModel), nativeMenu(std::make_unique<QMenu>()) {
  nativeMenu->setObjectName(QStringLiteral("pvfstraymenu"));
  connect(model, &QAbstractItemModel::modelReset, this, &PVTrayNativeMenu::scheduleSync);
  connect(model, &QAbstractItemModel::rowsInserted, this, &PVTrayNativeMenu::scheduleSync);
  connect(model, &QAbstractItemModel::rowsRemoved, this, &PVTrayNativeMenu::scheduleSync);
  connect(model, &QAbstractItemModel::dataChanged, this, &PVTrayNativeMenu::scheduleSync);
  sync();
}

PVTrayNativeMenu::~PVTrayNativeMenu() = default;

void PVTrayNativeMenu::scheduleSync() {
  // One queued call serves a burst: a reset followed by five inserted rows gives six signals but
  // one sync().
  if (syncPending) return;
  syncPending = true;
  QMetaObject::invokeMethod(this, &PVTrayNativeMenu::sync, Qt::QueuedConnection);
}

void PVTrayNativeMenu::sync() {
  syncPending = false;
  const int rows = model->rowCount();
  QStringList texts;
  for (int row = 0; row < rows; ++row) {
    const PVMenuItemModel* entry = model->entryAt(row);
    texts << (entry ? entry->text() : QStringLiteral("-"));
  }
  const QList<QAction*> actions = nativeMenu->actions();
  bool sameShape = actions.size() == rows;
  for (int row = 0; sameShape && row < rows; ++row) {
    sameShape = actions[row]->isSeparator() == isSeparatorText(texts[row]);
  }
  // Position and kind still agree, so the row numbers captured by the actions stay right and the
  // actions can be kept.
  if (sameShape) {
    for (int row = 0; row < rows; ++row) {
      if (!actions[row]->isSeparator() && actions[row]->text() != texts[row]) {
        actions[row]->setText(texts[row]);
      }
    }
    return;
  }
  nativeMenu->clear();
  for (int row = 0; row < rows; ++row) {
    if (isSeparatorText(texts[row])) {
      nativeMenu->addSeparator();
      continue;
    }
    QAction* action = nativeMenu->addAction(texts[row]);
    // The row's action, once the menu has finished delivering the choice.
    connect(action, &QAction::triggered, this, [this, row, action]() {
      // The text is read now, at the choice: by the time trigger() runs, a sync() may have changed
      // or deleted the action.
      QMetaObject::invokeMethod(
          this, [this, row, text = action->text()]() { trigger(row, text); }, Qt::QueuedConnection);
    });
  }
}

void PVTrayNativeMenu::trigger(int row, const QString& text) {
  // The menu may have been rebuilt meanwhile: the row runs only while it still is the
  // entry that was chosen.
  const PVMenuItemModel* entry = model->entryAt(row);
  if (!entry || entry->text() != text) return;
  model->onTriggered(row);
}

}  // namespace ui
}  // namespace pv
