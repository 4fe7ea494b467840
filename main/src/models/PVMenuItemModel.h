#pragma once

#include <QQuickItem>
#include <QString>

namespace pv {
namespace ui {

// One entry of the tray widget's settings menu: a caption that may be switched off, or
// a separator (text "-", disabled). The widget's menu triggers an entry through
// PVUIMenuDataModel::onTriggered; the tray connects its actions to `triggered`.
// `enabled` is the item's own enabled property. GUI thread.
class PVMenuItemModel : public QQuickItem {
  Q_OBJECT
  Q_PROPERTY(QString text READ text WRITE setText NOTIFY textChanged)

 public:
  // An empty, disabled entry with index -1.
  explicit PVMenuItemModel(QQuickItem* parent = nullptr);
  // An enabled entry with `text` and index 1.
  explicit PVMenuItemModel(const QString& text, QQuickItem* parent = nullptr);
  // The separator entry: "-", disabled, index -1.
  static PVMenuItemModel* separator();

  QString text() const { return _text; }
  // Stores a differing text and emits textChanged.
  void setText(const QString& text);
  int index() const { return _index; }
  bool isSeparator() const { return _text == QLatin1String("-") && _index == -1; }

 public Q_SLOTS:
  // Emits `triggered` without an item.
  void onTriggered();

 Q_SIGNALS:
  void textChanged(QString text);
  void indexChanged();
  void triggered(pv::ui::PVMenuItemModel* item = nullptr);

 private:
  QString _text;
  int _index = -1;
};

}  // namespace ui
}  // namespace pv
