#pragma once

#include <string>

#include "runtime/base/OVExport.h"

namespace ov {
namespace platform {

// Protection of secrets for this user on this machine, in place of the Windows
// data-protection API: AES-256-GCM under a random 32-byte key kept in a key file
// readable by the user alone (mode 0600), created at first use. The entropy text is
// authenticated with the data, so it must be the same on both sides.
// Thread-safe.
class OV_API OVDataProtection {
 public:
  OVDataProtection() = delete;

  // Seals `data`. Throws OVPlatformSpecificException (code: the system error
  // number) when the key file cannot be read or created.
  static std::string protect(const std::string& data, const std::string& entropy);
  // Opens what protect returned. Throws OVPlatformSpecificException when the key
  // file cannot be read, and with code EBADMSG when the data was protected under
  // another key or entropy or was changed.
  static std::string unprotect(const std::string& blob, const std::string& entropy);

  // The key file in use: the one set, else defaultKeyFile().
  static std::string keyFile();
  // Sets the key file; empty restores the default. Its folder must exist or be
  // creatable (mode 0700).
  static void setKeyFile(const std::string& path);
  // "protect.key" in the program's data folder ("Parvel/Foldwise" under
  // $XDG_DATA_HOME, or ~/.local/share).
  static std::string defaultKeyFile();
};

}  // namespace platform
}  // namespace ov
