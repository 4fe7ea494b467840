#pragma once

#include <string>
#include <vector>

namespace pv {
namespace desktop {

// A record of absolute native paths in a file of the program's data folder: a JSON
// array, each path once, in the order the paths were added, written atomically with
// mode 0600. Stateless beyond the file's path; one process at a time.
class PVPathListFile {
 public:
  PVPathListFile(const std::string& dataFolder, const char* fileName);

  // The recorded paths in order; none when the file is missing or cannot be read
  // (anything in it that is not an absolute path is passed over).
  std::vector<std::string> read() const;
  // Records the absolute ones of `paths` that are not recorded yet, writing the file
  // only when there is one. False when it cannot be written (a name that is not UTF-8
  // cannot stand in JSON text: it is not recorded).
  bool add(const std::vector<std::string>& paths) const;

 private:
  std::string _file;
};

}  // namespace desktop
}  // namespace pv
