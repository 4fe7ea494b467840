#pragma once

// What a screen reader finds in a window: the window's accessible tree as Qt hands it to
// the desktop's accessibility bus (QAccessible, the same interfaces AT-SPI reads), walked
// in the test's own process.
//
// Accessibility is a service of the platform: on an X server Qt turns it on as a screen
// reader does (the window run test_screen_reader.sh), the offscreen platform has none.
// A test of the tree starts with PV_NEEDS_ACCESSIBILITY(): it is skipped without it,
// unless PARVELFS_REQUIRE_ACCESSIBILITY is set (that run must not skip it).

#include <gtest/gtest.h>

#include <QAccessible>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QWindow>
#include <functional>
#include <vector>

class PVAccessibleTree {
 public:
  struct Node {
    QAccessible::Role role;
    QString name;
    QString objectName;
    bool focusable = false;
  };

  // Turns the accessibility of the process on (as a screen reader on the bus does);
  // before the windows are made, so that every control sets its role and name. Whether
  // the platform has it.
  static bool activate() {
    QAccessible::setActive(true);
    // The platform's bridge turns on once the accessibility bus answers (where a run
    // needs it, that is waited for).
    QDeadlineTimer deadline(required() ? 30000 : 0);
    while (!QAccessible::isActive() && !deadline.hasExpired()) {
      QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    }
    return QAccessible::isActive();
  }
  static bool required() { return qEnvironmentVariableIsSet("PARVELFS_REQUIRE_ACCESSIBILITY"); }

  // Every node under `window` (the window itself first), in the tree's order.
  static std::vector<Node> of(QWindow* window) {
    std::vector<Node> nodes;
    walk(QAccessible::queryAccessibleInterface(window), nodes, 0);
    return nodes;
  }

  // The roles a person acts on: each must say what it is for.
  static bool isControl(QAccessible::Role role) {
    static const QSet<QAccessible::Role> controls = {
        QAccessible::Button,     QAccessible::CheckBox,     QAccessible::RadioButton,
        QAccessible::ComboBox,   QAccessible::EditableText, QAccessible::PageTab,
        QAccessible::ButtonMenu, QAccessible::ColumnHeader, QAccessible::ListItem,
        QAccessible::Link,       QAccessible::Slider,       QAccessible::SpinBox,
        QAccessible::MenuItem,   QAccessible::ProgressBar,  QAccessible::List};
    return controls.contains(role);
  }

  // The controls without a name, as "role objectName" lines (empty when every control
  // has one).
  static QStringList unnamed(const std::vector<Node>& nodes) {
    QStringList out;
    for (const Node& node : nodes) {
      if (isControl(node.role) && node.name.trimmed().isEmpty()) {
        out << QStringLiteral("role %1 \"%2\"").arg(int(node.role)).arg(node.objectName);
      }
    }
    return out;
  }

  // The names of the controls, in the tree's order.
  static QStringList controlNames(const std::vector<Node>& nodes) {
    QStringList out;
    for (const Node& node : nodes) {
      if (isControl(node.role)) out << node.name;
    }
    return out;
  }

 private:
  static void walk(QAccessibleInterface* node, std::vector<Node>& out, int depth) {
    if (!node || !node->isValid() || depth > 80) return;
    const QAccessible::State state = node->state();
    if (state.invisible) return;
    QObject* object = node->object();
    // Qt names no password field (its name could be its text): a screen reader reads it
    // by its description.
    QString name = node->text(QAccessible::Name);
    if (name.isEmpty() && state.passwordEdit) name = node->text(QAccessible::Description);
    out.push_back(
        {node->role(), name, object ? object->objectName() : QString(), bool(state.focusable)});
    // A combo box is read as one control, its name and its value: the field inside it is
    // its own.
    if (node->role() == QAccessible::ComboBox) return;
    for (int i = 0; i < node->childCount(); ++i) walk(node->child(i), out, depth + 1);
  }
};

// Skips the test where the platform has no accessibility (fails instead where it must).
#define PV_NEEDS_ACCESSIBILITY()                                                       \
  do {                                                                                 \
    if (!PVAccessibleTree::activate()) {                                               \
      if (PVAccessibleTree::required()) FAIL() << "no accessibility on this platform"; \
      GTEST_SKIP() << "no accessibility on this platform (see test_screen_reader.sh)"; \
    }                                                                                  \
  } while (false)
