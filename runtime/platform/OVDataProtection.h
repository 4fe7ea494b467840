#pragma once

#include <string>

#include "runtime/base/OVExport.h"

namespace ov {
namespace platform {

// Protection of secrets for this user on this machine, in place of the Windows
// data-protection API: AES-256-GCM under a random 32-byte key, created at first use.
// The entropy text is authenticated with the data, so it must be the same on both sides.
//
// Where the key lives: in the user's login keyring (OVSecretKeyring, under the key
// file's path as its profile) when one answers, else in the key file, readable by the
// user alone (mode 0600). A key file found while a keyring answers is moved into the
// keyring (the file is deleted once the keyring gives the same key back). When both
// hold different keys (a file made while the keyring was locked), both are kept and
// unprotect tries each; protect uses the keyring's. The key is resolved once per key
// file and kept in memory; the keyring is asked with a deadline and never prompts.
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
  // Sets the key file (forgetting the key in memory); empty restores the default. Its folder must
  // exist or be creatable (mode 0700).
  static void setKeyFile(const std::string& path);
  // Which key files may live in the keyring. By default only the program's own
  // (defaultKeyFile, i.e. no setKeyFile), so a key file set by a test or a tool never
  // reaches the user's keyring unless asked for.
  enum class KeyringUse { DefaultKeyFileOnly, Always, Never };
  static void setKeyringUse(KeyringUse use);

  // Forgets the key held in memory; the next call resolves it again.
  static void forgetKey();
  // Resolves the key now (keyring look-up, migration, key file), so later calls do not
  // wait for the keyring; failures are logged and raised again by the next call.
  // Meant for a worker thread at start-up.
  static void prepare();

  // "protect.key" in the program's data folder ("Parvel/Foldwise" under
  // $XDG_DATA_HOME, or ~/.local/share).
  static std::string defaultKeyFile();
};

}  // namespace platform
}  // namespace ov
