#pragma once

#include <QPalette>

namespace pv {
namespace ui {

// The program's own light palette. The windows draw their own backgrounds and texts in
// the program's colours (white pages, dark grey text, see components/Styles.qml); the
// controls on them take theirs from the application palette. A dark desktop scheme in
// that palette would give dark controls and white labels on the white pages, so every
// window uses this palette instead, whatever scheme the desktop has. GUI thread only.
class PVUIPalette {
 public:
  // Every colour role of every colour group is set, so that nothing of the desktop's
  // palette shows through, also after the desktop changes its scheme while the program
  // runs (Qt then resolves the application palette over the new desktop palette).
  static QPalette palette();

  // Makes `palette()` the palette of the application and of every window it creates,
  // and puts it back whenever something else (a platform theme following the desktop)
  // sets another application palette. Needs the application object.
  static void apply();
};

}  // namespace ui
}  // namespace pv
