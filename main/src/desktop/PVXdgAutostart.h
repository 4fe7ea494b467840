#pragma once

#include <string>

namespace pv {
namespace desktop {

// The autostart of the program at log-in, as an XDG autostart entry
// "<config home>/autostart/halden.orvane.parvel.Foldwise.desktop" that starts the
// executable with "-silent" after a short delay (X-GNOME-Autostart-Delay), so the
// panel's notification area is up before the tray icon asks for it.
// Stateless; thread-safe.
class PVXdgAutostart {
 public:
  PVXdgAutostart() = delete;

  static constexpr int kDelaySeconds = 5;

  static std::string entryPath(const std::string& configHome);
  // The entry's text; empty when `executable` cannot stand in an Exec line (a line break).
  static std::string entryText(const std::string& executable, const std::string& name);
  // Writes the entry; false when it could not be written.
  static bool set(const std::string& executable, const std::string& name,
                  const std::string& configHome);
  // Removes the entry; true when none is left.
  static bool remove(const std::string& configHome);
};

}  // namespace desktop
}  // namespace pv
