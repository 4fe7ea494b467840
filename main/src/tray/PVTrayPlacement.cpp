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
  // A window taller or wider than the area is made to fit it.
  const int w = std::min(size.width(), workArea.width());
  const int h = std::min(size.height(), workArea.height());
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
