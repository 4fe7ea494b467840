#pragma once

#include <QObject>

namespace pv {
namespace ui {

// Carries the platform enumeration into QML ("Parvel.Enums" and "Parvel.Models").
class PVEnums : public QObject {
  Q_OBJECT

 public:
  enum Platforms { PV_PLATFORM_WINDOWS = 15, PV_PLATFORM_MACOSX = 8, PV_PLATFORM_LINUX = 5 };
  Q_ENUM(Platforms)

  explicit PVEnums(QObject* parent = nullptr) : QObject(parent) {}
};

}  // namespace ui
}  // namespace pv
