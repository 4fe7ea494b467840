#include "tray/PVTrayPlacement.h"

#include <algorithm>

namespace pv {
namespace ui {

QPoint PVTrayPlacement::anchor(const QRect& iconGeometry, const QPoint& cursor) {
  if (iconGeometry.right() >= iconGeometry.left() && iconGeometry.bottom() >= iconGeometry.top()) {
    return QPoint(iconGeometry.left() + iconGeometry.width() / 2,
                  iconGeometry.top() + iconGeometry.height() / 2);
  }
  return cursor;
}

QRect PVTrayPlacement::place(const QPoint& anchor, const QRect& workArea, const QSize& size) {
  const int w = size.width();
  const int h = size.height();
  // The halves are measured from the area's own origin, so a second screen to the right
  // or below the first is split at its own centre.
  const bool leftHalf = anchor.x() - workArea.left() < workArea.width() / 2;
  const bool topHalf = anchor.y() - workArea.top() < workArea.height() / 2;
  int x = leftHalf ? workArea.left() : workArea.right() - w + 1;
  int y = topHalf ? workArea.top() : workArea.bottom() - h + 1;
  x = std::max(x, workArea.left());
  y = std::max(y, workArea.top());
  return QRect(x, y, w, h);
}

}  // namespace ui
}  // namespace pv
