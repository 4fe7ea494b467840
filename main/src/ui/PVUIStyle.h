#pragma once

#include <QObject>
#include <QString>

namespace pv {
namespace ui {

// How the desktop draws window buttons: the picture folder ("win/", "mac/", "unity/"
// under ":/qml/images/window/"), which side they sit on, whether hovering one lights
// all, their size and margin in pixels. The window-manager adapter fills it at start;
// QML reads it through PVUIHelper.style. GUI thread only.
class PVUIStyle : public QObject {
  Q_OBJECT
  Q_PROPERTY(QString buttonsType READ buttonsType WRITE setButtonsType NOTIFY styleChanged)
  Q_PROPERTY(
      bool buttonsOnTheRight READ buttonsOnTheRight WRITE setButtonsOnTheRight NOTIFY styleChanged)
  Q_PROPERTY(bool buttonsHoverAll READ buttonsHoverAll WRITE setButtonsHoverAll NOTIFY styleChanged)
  Q_PROPERTY(int buttonsSize READ buttonsSize WRITE setButtonsSize NOTIFY styleChanged)
  Q_PROPERTY(int buttonsMargin READ buttonsMargin WRITE setButtonsMargin NOTIFY styleChanged)

 public:
  explicit PVUIStyle(QObject* parent = nullptr) : QObject(parent) {}

  QString buttonsType() const { return _buttonsType; }
  bool buttonsOnTheRight() const { return _buttonsOnTheRight; }
  bool buttonsHoverAll() const { return _buttonsHoverAll; }
  int buttonsSize() const { return _buttonsSize; }
  int buttonsMargin() const { return _buttonsMargin; }

  // Each writer stores the value and emits styleChanged only when it differs.
  void setButtonsType(const QString& value);
  void setButtonsOnTheRight(bool value);
  void setButtonsHoverAll(bool value);
  void setButtonsSize(int value);
  void setButtonsMargin(int value);

  // The values for a window-manager type (see PVDesktopEnvironment): 1 Windows-like
  // buttons on the right, 2 macOS-like on the left, 0/3/5 on the left, 4/6 on the
  // right; any other type leaves the style as it is.
  void applyWindowManagerType(int type);

 Q_SIGNALS:
  void styleChanged();

 private:
  QString _buttonsType = QStringLiteral("win/");
  bool _buttonsOnTheRight = true;
  bool _buttonsHoverAll = false;
  int _buttonsSize = 22;
  int _buttonsMargin = 18;
};

}  // namespace ui
}  // namespace pv
