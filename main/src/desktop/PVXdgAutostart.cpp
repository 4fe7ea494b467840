/*
 * Builds the autostart entry as text and writes or deletes it as one file per config folder. set()
 * and remove() both take the location from entryPath(), so remove() finds what set() wrote.
 */
#include "desktop/PVXdgAutostart.h"

#include "desktop/PVDesktopFiles.h"

namespace pv {
namespace desktop {

std::string PVXdgAutostart::entryPath(const std::string& configHome) {
  return configHome + "/autostart/" + PVDesktopFiles::kAppId + ".desktop";
}

std::string PVXdgAutostart::entryText(const std::string& executable, const std::string& name) {
  std::string exec;
  // The empty result tells set() to write nothing and return false.
  if (!PVDesktopFiles::execArgument(executable, exec)) return std::string();
  // The executable is always quoted, as the value the program wrote on Windows was.
  if (exec.empty() || exec.front() != '"') exec = "\"" + exec + "\"";
  std::string title;
  // Each key takes one line, so a line break in the name would begin a new one; "A\nB" becomes "A
  // B".
  for (char c : name) title += (c == '\n' || c == '\r') ? ' ' : c;
  // "-silent" stands outside the quotes, so it reaches the program as an argument of its own.
  return "[Desktop Entry]\n"
         "Type=Application\n"
         "Name=" +
         title +
         "\n"
         "Exec=" +
         exec +
         " -silent\n"
         "Icon=" +
         PVDesktopFiles::kIconName +
         "\n"
         "Terminal=false\n"
         "NoDisplay=true\n"
         "X-GNOME-Autostart-enabled=true\n"
         "X-GNOME-Autostart-Delay=" +
         std::to_string(kDelaySeconds) + "\n";
}

bool PVXdgAutostart::set(const std::string& executable, const std::string& name,
                         const std::string& configHome) {
  const std::string text = entryText(executable, name);
  if (text.empty()) return false;
  return PVDesktopFiles::writeAtomically(entryPath(configHome), text, 0644);
}

bool PVXdgAutostart::remove(const std::string& configHome) {
  return PVDesktopFiles::removeFile(entryPath(configHome));
}

}  // namespace desktop
}  // namespace pv
