/*
 * Checks that the program keeps its own light palette whatever the desktop sets. One test inspects
 * the palette role by role; the other applies it, shows a real check box, swaps in a dark
 * application palette while the event loop runs, and reads the colours the control ends up with.
 */
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>
#include <QTimer>
#include <memory>

#include "ui/PVUIPalette.h"

using pv::ui::PVUIPalette;

namespace {

// What a dark desktop scheme puts into the application palette.
QPalette darkScheme() {
  // The two constructor colours are the button and the window; Qt derives the other roles from
  // them, and the lines below override the text and page roles.
  QPalette dark(QColor(0x30, 0x30, 0x30), QColor(0x20, 0x20, 0x20));
  dark.setColor(QPalette::WindowText, Qt::white);
  dark.setColor(QPalette::Text, Qt::white);
  dark.setColor(QPalette::ButtonText, Qt::white);
  dark.setColor(QPalette::Base, QColor(0x10, 0x10, 0x10));
  return dark;
}

// Lightness runs from 0 to 255. A colour from 100 to 200 is neither light nor dark, so a middle
// grey fails both checks.
bool isLight(const QColor& colour) { return colour.lightness() > 200; }
bool isDark(const QColor& colour) { return colour.lightness() < 100; }

}  // namespace

TEST(PVUIPalette, EveryRoleIsLightPageDarkText) {
  const QPalette palette = PVUIPalette::palette();
  for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
    for (int role = 0; role < QPalette::NColorRoles; ++role) {
      // NoRole is a placeholder within the enum's range, not a colour to be set.
      if (role == QPalette::NoRole) continue;
      EXPECT_TRUE(palette.isBrushSet(group, QPalette::ColorRole(role)))
          << "group " << group << " role " << role << " is left to the desktop";
    }
    for (QPalette::ColorRole page : {QPalette::Window, QPalette::Base}) {
      EXPECT_TRUE(isLight(palette.color(group, page))) << "group " << group << " role " << page;
    }
  }
  // Dark text is required of the active group only; the page roles above are checked in all three.
  for (QPalette::ColorRole text : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText}) {
    EXPECT_TRUE(isDark(palette.color(QPalette::Active, text))) << "role " << text;
  }
}

// The licence check box of the wizard on a white page: after the desktop switched to a
// dark scheme, its label stays dark and its box light.
TEST(PVUIPalette, ControlsKeepTheProgramsColoursWhenTheDesktopTurnsDark) {
  PVUIPalette::apply();
  QQmlEngine engine;
  QQmlComponent component(&engine);
  // The Basic style is imported by name, so the check box does not depend on the platform's
  // default style.
  component.setData(R"(
    import QtQuick
    import QtQuick.Controls.Basic
    Window {
      width: 300; height: 100; color: "#ffffff"
      property alias box: box
      CheckBox { id: box; text: "I accept the licence" }
    })",
                    QUrl(QStringLiteral("qrc:/palette-test.qml")));
  std::unique_ptr<QObject> object(component.create());
  ASSERT_TRUE(object) << component.errorString().toStdString();
  auto* window = qobject_cast<QQuickWindow*>(object.get());
  ASSERT_NE(window, nullptr);
  window->show();
  auto* box = object->property("box").value<QQuickItem*>();
  ASSERT_NE(box, nullptr);
  // Reads the control's palette at the moment of the call, so the checks after the loop see the
  // colours as they are then.
  const auto colour = [box](const char* role) {
    return box->property("palette").value<QObject*>()->property(role).value<QColor>();
  };

  // The desktop's scheme changes while the event loop runs, as in the program.
  QTimer::singleShot(0, [] {
    QGuiApplication::setPalette(darkScheme());
    // The half second lets the palette change and the reaction to it pass through the event loop
    // before it ends.
    QTimer::singleShot(500, [] { QCoreApplication::exit(0); });
  });
  QCoreApplication::exec();
  // The dark palette was set on the application itself, so equality here means the program's
  // palette was put back.
  EXPECT_TRUE(QGuiApplication::palette() == PVUIPalette::palette());
  EXPECT_TRUE(isDark(colour("windowText"))) << colour("windowText").name().toStdString();
  EXPECT_TRUE(isLight(colour("base"))) << colour("base").name().toStdString();
  EXPECT_TRUE(isLight(colour("window"))) << colour("window").name().toStdString();
}
