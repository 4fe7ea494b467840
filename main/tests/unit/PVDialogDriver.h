#pragma once

#include <QDeadlineTimer>
#include <QGuiApplication>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTimer>
#include <functional>

// Acts on the first dialog window that appears while a nested loop runs: polls every
// 20 ms until a visible QQuickWindow is exposed (deadline 60 s; then every window is
// closed so that the loop ends and the test fails on the result), then calls `act`.
class PVDialogDriver {
 public:
  using Action = std::function<void(QQuickWindow*)>;

  static void whenShown(Action act) {
    auto* timer = new QTimer();
    auto deadline = std::make_shared<QDeadlineTimer>(60000);
    QObject::connect(timer, &QTimer::timeout, timer, [timer, deadline, act]() {
      for (QWindow* window : QGuiApplication::topLevelWindows()) {
        auto* quick = qobject_cast<QQuickWindow*>(window);
        if (quick && quick->isVisible() && quick->isExposed()) {
          timer->deleteLater();
          timer->stop();
          act(quick);
          return;
        }
      }
      if (deadline->hasExpired()) {
        timer->stop();
        timer->deleteLater();
        for (QWindow* window : QGuiApplication::topLevelWindows()) window->close();
      }
    });
    timer->start(20);
  }

  // The item named `name` inside the window's scene; null when there is none.
  static QQuickItem* item(QQuickWindow* window, const char* name) {
    // Items declared in a window document are Qt children of the window object, those
    // placed later of the scene's root item.
    const QString objectName = QString::fromLatin1(name);
    if (auto* found = window->findChild<QQuickItem*>(objectName)) return found;
    return window->contentItem()->findChild<QQuickItem*>(objectName);
  }

  // Saves the window's picture as <name>.png in $PARVELFS_SCREENSHOTS, by default in the
  // build folder's main/screenshots.
  static void screenshot(QQuickWindow* window, const QString& name);
};
