#pragma once

#include <string>
#include <vector>

namespace pv {
namespace desktop {

// The sync folders a log out made the settings forget, kept in the data folder as
// "former-sync-folders.json" (a JSON array of native paths) so that an uninstall still
// finds the folders the program made, and removes them, after the account was signed
// out. The file goes with the data folder. Stateless; one process at a time.
class PVFormerSyncFolders {
 public:
  PVFormerSyncFolders() = delete;

  static constexpr const char* kFileName = "former-sync-folders.json";

  // Adds `folder` (native, absolute; a trailing "/" is dropped) to the record in
  // `dataFolder`, once. False when the record cannot be written.
  static bool add(const std::string& dataFolder, const std::string& folder);
  // The recorded folders in the order they were added; none when the record is missing
  // or cannot be read (anything in it that is not an absolute path is passed over).
  static std::vector<std::string> read(const std::string& dataFolder);
};

}  // namespace desktop
}  // namespace pv
