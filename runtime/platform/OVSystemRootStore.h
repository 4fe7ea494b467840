#pragma once

#include <string>

#include "runtime/base/OVExport.h"

namespace ov {
namespace platform {

// Where the system's trusted root certificates are, in place of the Windows "ROOT"
// certificate store: a PEM bundle file, by default the one Debian's ca-certificates
// keeps up to date. The file is a setting so that tests and unusual systems can name
// another bundle. Thread-safe.
class OV_API OVSystemRootStore {
 public:
  OVSystemRootStore() = delete;

  // The bundle in use, as a runtime path text: the one set, else defaultBundleFile().
  static std::string bundleFile();
  // Replaces the bundle for the whole process; an empty text restores the default.
  static void setBundleFile(const std::string& path);
  // "/etc/ssl/certs/ca-certificates.crt" as a runtime path text.
  static std::string defaultBundleFile();
};

}  // namespace platform
}  // namespace ov
