#include "ui/PVWindowPlacement.h"

#include <QGuiApplication>
#include <QMargins>
#include <QPointer>
#include <QScreen>
#include <QTimer>
#include <QWindow>
#include <algorithm>

namespace pv {
namespace ui {

namespace {

constexpr char kKeptOnScreen[] = "pvKeptOnScreen";

// Lowers the constraints of `window` that `area` cannot hold: a minimum larger than the
// area, and the maximum of a fixed-size window (minimum equal to maximum). The maximum of
// a resizable window stays, so that it may grow again on a larger screen.
void allowSize(QWindow* window, const QSize& area) {
  const QSize minimum = window->minimumSize();
  const QSize maximum = window->maximumSize();
  const QSize lowered = minimum.boundedTo(area);
  if (lowered != minimum) window->setMinimumSize(lowered);
  if (minimum == maximum && maximum.boundedTo(area) != maximum) {
    window->setMaximumSize(maximum.boundedTo(area));
  }
}

// The part of `screen`'s work area the window's client area may take: the work area
// less the frame the window system draws around the window (none for the program's own
// frameless windows).
QRect clientArea(const QWindow* window, const QScreen* screen) {
  const QMargins frame = window->frameMargins();
  return screen->availableGeometry().marginsRemoved(frame);
}

}  // namespace

QRect PVWindowPlacement::fit(const QRect& wanted, const QRect& area) {
  if (!area.isValid()) return wanted;
  const int w = std::min(wanted.width(), area.width());
  const int h = std::min(wanted.height(), area.height());
  const int x = std::clamp(wanted.x(), area.left(), area.left() + area.width() - w);
  const int y = std::clamp(wanted.y(), area.top(), area.top() + area.height() - h);
  return QRect(x, y, w, h);
}

QRect PVWindowPlacement::centred(const QSize& size, const QRect& area) {
  const QSize fitted(std::min(size.width(), area.width()), std::min(size.height(), area.height()));
  return fit(
      QRect(area.x() + (area.width() - fitted.width()) / 2,
            area.y() + (area.height() - fitted.height()) / 2, fitted.width(), fitted.height()),
      area);
}

QScreen* PVWindowPlacement::screenFor(const QRect& geometry) {
  const QPoint middle = geometry.center();
  for (QScreen* screen : QGuiApplication::screens()) {
    if (screen->availableGeometry().contains(middle)) return screen;
  }
  return QGuiApplication::primaryScreen();
}

void PVWindowPlacement::place(QWindow* window, const QRect& wanted) {
  if (!window) return;
  QScreen* screen = screenFor(wanted);
  if (!screen) {
    window->setGeometry(wanted);
    return;
  }
  const QRect area = clientArea(window, screen);
  allowSize(window, area.size());
  const QRect fitted = fit(wanted, area);
  if (fitted != window->geometry()) window->setGeometry(fitted);
}

void PVWindowPlacement::centre(QWindow* window) {
  if (!window) return;
  QScreen* screen = QGuiApplication::primaryScreen();
  if (!screen) return;
  const QRect area = clientArea(window, screen);
  allowSize(window, area.size());
  window->setGeometry(centred(window->size(), area));
}

QRect PVWindowPlacement::besides(const QSize& size, const QRect& from, const QRect& area) {
  if (!area.isValid()) return QRect(from.topLeft() + QPoint(kTitleBar, kTitleBar), size);
  const QSize fitted = size.boundedTo(area.size());
  constexpr int gap = 8;
  const QRect sides[] = {
      QRect(QPoint(from.right() + 1 + gap, from.top()), fitted),
      QRect(QPoint(from.left() - gap - fitted.width(), from.top()), fitted),
      QRect(QPoint(from.left(), from.bottom() + 1 + gap), fitted),
      QRect(QPoint(from.left(), from.top() - gap - fitted.height()), fitted),
  };
  for (const QRect& side : sides) {
    // Slid along the side into the area; taken when it still leaves `from` alone.
    const QRect inside = fit(side, area);
    if (area.contains(inside) && !inside.intersects(from)) return inside;
  }
  return fit(QRect(from.topLeft() + QPoint(kTitleBar, kTitleBar), fitted), area);
}

void PVWindowPlacement::placeBeside(QWindow* window, const QWindow* from) {
  if (!window) return;
  if (!from || from == window || !from->isVisible()) {
    centre(window);
    return;
  }
  const QRect parent = from->frameGeometry();
  QScreen* screen = screenFor(parent);
  if (!screen) {
    centre(window);
    return;
  }
  const QRect area = clientArea(window, screen);
  allowSize(window, area.size());
  window->setGeometry(besides(window->size(), parent, area));
}

void PVWindowPlacement::keepOnScreen(QWindow* window) {
  if (!window || window->property(kKeptOnScreen).toBool()) return;
  window->setProperty(kKeptOnScreen, true);
  // Queued: a document that sets its size and then its position in one go (the wizard's
  // completion page) is fitted once both are in.
  const auto refit = [guarded = QPointer<QWindow>(window)]() {
    QTimer::singleShot(0, guarded, [guarded]() {
      if (guarded && guarded->visibility() != QWindow::Maximized &&
          guarded->visibility() != QWindow::FullScreen) {
        place(guarded, guarded->geometry());
      }
    });
  };
  QObject::connect(window, &QWindow::widthChanged, window, refit);
  QObject::connect(window, &QWindow::heightChanged, window, refit);
  QObject::connect(window, &QWindow::screenChanged, window, [window, refit](QScreen* screen) {
    if (screen) QObject::connect(screen, &QScreen::availableGeometryChanged, window, refit);
    refit();
  });
  if (QScreen* screen = window->screen()) {
    QObject::connect(screen, &QScreen::availableGeometryChanged, window, refit);
  }
}

}  // namespace ui
}  // namespace pv
