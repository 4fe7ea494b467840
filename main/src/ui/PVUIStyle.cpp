/*
 * Stores the window-button style and fills it from a fixed row per window-manager type. The
 * writers share one compare-and-store helper and one signal, so a change to one value notifies the
 * bindings of all five properties.
 */
#include "ui/PVUIStyle.h"

namespace pv {
namespace ui {

namespace {
// Tells the writer whether to emit; an equal value changes nothing and stays silent.
template <typename T>
bool assign(T& field, const T& value) {
  if (field == value) return false;
  field = value;
  return true;
}
}  // namespace

void PVUIStyle::setButtonsType(const QString& value) {
  if (assign(_buttonsType, value)) Q_EMIT styleChanged();
}
void PVUIStyle::setButtonsOnTheRight(bool value) {
  if (assign(_buttonsOnTheRight, value)) Q_EMIT styleChanged();
}
void PVUIStyle::setButtonsHoverAll(bool value) {
  if (assign(_buttonsHoverAll, value)) Q_EMIT styleChanged();
}
void PVUIStyle::setButtonsSize(int value) {
  if (assign(_buttonsSize, value)) Q_EMIT styleChanged();
}
void PVUIStyle::setButtonsMargin(int value) {
  if (assign(_buttonsMargin, value)) Q_EMIT styleChanged();
}

void PVUIStyle::applyWindowManagerType(int type) {
  struct Row {
    const char* folder;
    bool right;
    bool hoverAll;
    int size;
    int margin;
  };
  static const Row kWindows{"win/", true, false, 22, 18};
  static const Row kMac{"mac/", false, true, 20, 6};
  static const Row kUnityLeft{"unity/", false, false, 20, 6};
  static const Row kUnityRight{"unity/", true, false, 20, 6};
  const Row* row = nullptr;
  switch (type) {
    case 1:
      row = &kWindows;
      break;
    case 2:
      row = &kMac;
      break;
    case 0:
    case 3:
    case 5:
      row = &kUnityLeft;
      break;
    case 4:
    case 6:
      row = &kUnityRight;
      break;
    default:
      return;
  }
  // Each differing value emits on its own: type 2 on a fresh object emits five times, type 1 not
  // at all. A directly connected slot can therefore see the new folder with the old side and size.
  setButtonsType(QString::fromLatin1(row->folder));
  setButtonsOnTheRight(row->right);
  setButtonsHoverAll(row->hoverAll);
  setButtonsSize(row->size);
  setButtonsMargin(row->margin);
}

}  // namespace ui
}  // namespace pv
