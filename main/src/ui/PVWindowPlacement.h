#pragma once

#include <QPoint>
#include <QRect>
#include <QSize>

class QScreen;
class QWindow;

namespace pv {
namespace ui {

// Keeps the program's windows on the screen: no window is larger than the available
// geometry of its screen (the work area, in logical pixels, so a scale factor of 2 on a
// small screen halves it) and none reaches past its edges, so that the title bar, the
// window buttons and the bottom row stay where the user can reach them. GUI thread only.
class PVWindowPlacement {
 public:
  // `wanted` moved and, where it is larger than `area`, shrunk so that it lies wholly
  // inside `area`; a rectangle that already fits is returned unchanged. Pure.
  static QRect fit(const QRect& wanted, const QRect& area);

  // A rectangle of `size` (shrunk to fit) centred in `area`. Pure.
  static QRect centred(const QSize& size, const QRect& area);

  // The screen whose available geometry holds the centre of `geometry`, else the
  // primary screen; null without screens.
  static QScreen* screenFor(const QRect& geometry);

  // Gives `window` the geometry `wanted` fitted into the available geometry of its
  // screen (`screenFor`). A size constraint of the window that the area cannot hold (a
  // minimum, or the maximum of a fixed-size window) is lowered to the area first.
  static void place(QWindow* window, const QRect& wanted);

  // `place` with the window's own size centred in the primary screen's work area.
  static void centre(QWindow* window);

  // A rectangle of `size` (shrunk to fit) in `area` that leaves `from`, the window it
  // came from, in sight: wholly beside it (to its right, left, below or above, the
  // first side with room), else moved right and down from its top-left corner by
  // kTitleBar, so that its title bar with its title and buttons stays uncovered. Pure.
  static QRect besides(const QSize& size, const QRect& from, const QRect& area);
  // The height of the program's title bars, in logical pixels.
  static constexpr int kTitleBar = 50;

  // `place` with the window's own size `besides` the visible window `from` in the work
  // area of `from`'s screen; `centre` when `from` is null, hidden or `window` itself.
  static void placeBeside(QWindow* window, const QWindow* from);

  // From now on, whenever the window's size changes (a page that enlarges it), it is
  // fitted again into its screen's work area; so is it when that area changes.
  static void keepOnScreen(QWindow* window);
};

}  // namespace ui
}  // namespace pv
