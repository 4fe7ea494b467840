#pragma once

#include <string>

#include "runtime/base/OVExport.h"

namespace ov {
namespace platform {

// The user's login keyring (the freedesktop Secret Service, e.g. GNOME Keyring or
// KWallet) through libsecret, which is opened at run time: a machine without it, or a
// session without a D-Bus session bus or a keyring, simply has no keyring.
//
// Each secret is one text stored under the schema "halden.orvane.parvel.Foldwise"
// with the attribute "profile" = `profile`, so two profiles of the program on one
// account keep their own secrets.
//
// No call ever asks the user anything: a locked item or a locked default keyring
// counts as no answer instead of raising an unlock prompt. Every call runs the D-Bus
// exchange on a helper thread and gives up after timeoutMs() (the exchange is then
// cancelled and the call answers Unavailable), so a hung keyring cannot hold the caller.
// Thread-safe; calls are serialised.
class OV_API OVSecretKeyring {
 public:
  enum class Answer {
    Found,       // the secret is there and was read
    Missing,     // the keyring answered and holds no such secret
    Unavailable  // no keyring answered, it is locked, or it failed or timed out
  };

  OVSecretKeyring() = delete;

  // Reads the secret of `profile` into `secret` (only when Found).
  static Answer lookup(const std::string& profile, std::string& secret);
  // Stores (or replaces) the secret of `profile` in the default keyring. False when
  // no unlocked keyring took it.
  static bool store(const std::string& profile, const std::string& label,
                    const std::string& secret);
  // Removes the secret of `profile`. False when the keyring did not answer.
  static bool clear(const std::string& profile);

  // Whether a session bus is there to ask at all ($DBUS_SESSION_BUS_ADDRESS or the
  // bus socket under $XDG_RUNTIME_DIR). Without one no call is tried, which also keeps
  // D-Bus from launching a bus of its own.
  static bool sessionBusPresent();

  // The deadline of one call in milliseconds (default 5000).
  static int timeoutMs();
  static void setTimeoutMs(int milliseconds);
};

}  // namespace platform
}  // namespace ov
