#include "ui/PVUIPalette.h"

#include <QColor>
#include <QEvent>
#include <QGuiApplication>
#include <QObject>
#include <QTimer>

namespace pv {
namespace ui {

namespace {

struct RoleColours {
  QPalette::ColorRole role;
  QRgb active;  // also the inactive group's
  QRgb disabled;
};

// The colours of components/Styles.qml where it has them (text, frames, accent),
// light greys of the same family for the shades the controls draw.
constexpr RoleColours kRoles[] = {
    {QPalette::Window, 0xffffffff, 0xffffffff},
    {QPalette::WindowText, 0xff333333, 0xffb9c2c5},
    {QPalette::Base, 0xffffffff, 0xfff1f4f5},
    {QPalette::AlternateBase, 0xfff1f4f5, 0xfff1f4f5},
    {QPalette::ToolTipBase, 0xffffffff, 0xffffffff},
    {QPalette::ToolTipText, 0xff333333, 0xffb9c2c5},
    {QPalette::PlaceholderText, 0xff9aa5a9, 0xffb9c2c5},
    {QPalette::Text, 0xff333333, 0xffb9c2c5},
    {QPalette::Button, 0xffe2e6e8, 0xfff1f4f5},
    {QPalette::ButtonText, 0xff333333, 0xffb9c2c5},
    {QPalette::BrightText, 0xffffffff, 0xffffffff},
    {QPalette::Light, 0xfff6f8f9, 0xfff6f8f9},
    {QPalette::Midlight, 0xffe2e6e8, 0xffe2e6e8},
    {QPalette::Mid, 0xffcccccc, 0xffdfe3e5},
    {QPalette::Dark, 0xff666666, 0xffb9c2c5},
    {QPalette::Shadow, 0xff333333, 0xffb9c2c5},
    {QPalette::Highlight, 0xff14a3a8, 0xffb9c2c5},
    {QPalette::HighlightedText, 0xffffffff, 0xffffffff},
    {QPalette::Link, 0xff0b6e74, 0xffb9c2c5},
    {QPalette::LinkVisited, 0xff0b6e74, 0xffb9c2c5},
};

// Puts the program's palette back when something else set the application palette:
// some platform themes set the desktop's palette on the application themselves when the
// user changes the scheme.
class PaletteKeeper : public QObject {
 public:
  using QObject::QObject;

 protected:
  // The change reaches the application object (while the event loop runs) and every
  // window; the first of them schedules the one restore.
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::ApplicationPaletteChange && !restorePending &&
        QGuiApplication::palette() != PVUIPalette::palette()) {
      restorePending = true;
      // Not from inside the change that is being delivered.
      QTimer::singleShot(0, this, [this] {
        restorePending = false;
        QGuiApplication::setPalette(PVUIPalette::palette());
      });
    }
    return QObject::eventFilter(watched, event);
  }

 private:
  bool restorePending = false;
};

}  // namespace

QPalette PVUIPalette::palette() {
  // Not the default constructor: it starts from the application palette of the moment.
  QPalette palette(QColor::fromRgba(0xffe2e6e8), QColor::fromRgba(0xffffffff));
  for (const RoleColours& entry : kRoles) {
    palette.setColor(QPalette::Active, entry.role, QColor::fromRgba(entry.active));
    palette.setColor(QPalette::Inactive, entry.role, QColor::fromRgba(entry.active));
    palette.setColor(QPalette::Disabled, entry.role, QColor::fromRgba(entry.disabled));
  }
  return palette;
}

void PVUIPalette::apply() {
  QCoreApplication* app = QCoreApplication::instance();
  if (!app) return;
  QGuiApplication::setPalette(palette());
  static const char kKeeperName[] = "PVUIPaletteKeeper";
  if (!app->findChild<QObject*>(QLatin1String(kKeeperName), Qt::FindDirectChildrenOnly)) {
    auto* keeper = new PaletteKeeper(app);
    keeper->setObjectName(QLatin1String(kKeeperName));
    app->installEventFilter(keeper);
  }
}

}  // namespace ui
}  // namespace pv
