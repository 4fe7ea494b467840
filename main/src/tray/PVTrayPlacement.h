#pragma once

#include <QPoint>
#include <QRect>
#include <QSize>

namespace pv {
namespace ui {

// Where the tray widget opens: against the corner of the work area nearest to the tray
// icon, keeping the window's size. Pure; any thread.
class PVTrayPlacement {
 public:
  // The anchor: the centre of the icon's geometry when it is valid (right >= left and
  // bottom >= top, as an empty QRect() is not), else `cursor`. Over the StatusNotifierItem
  // protocol the icon reports no geometry, so the cursor that clicked it stands in.
  static QPoint anchor(const QRect& iconGeometry, const QPoint& cursor);

  // The window's geometry for `size` with the anchor in `workArea` (logical pixels, the
  // available geometry of the anchor's screen). The window goes to the left or right
  // edge by the anchor's side of the area's centre, and likewise top or bottom; a window
  // wider or taller than the area is shrunk to it, so that it lies wholly inside.
  static QRect place(const QPoint& anchor, const QRect& workArea, const QSize& size);
};

}  // namespace ui
}  // namespace pv
