#pragma once

#include <QString>
#include <exception>
#include <functional>
#include <string>

namespace ov {
class OVOutOfStorageException;
}

namespace pv {
namespace ui {

// What the program does with a failure that ended a start of the sync runtime or a pass
// of its engine:
//
//   authentication failure        -> pause, then ask the user for the password alone
//                                    (the account, the sync folder and its records stay)
//   pv::PVRuntimeException        -> pause, then "Cannot login to server. ..."
//   ov::OVOutOfStorageException   -> pause, then the message of its code (space in MB)
//   anything else                 -> handed to the listener's onException
//
// The messages go to the listener's notify with level 2 (a tray balloon). `handle`
// runs on the thread the runtime reports on and calls the actions there; it lets no
// exception out (one thrown by an action is logged).
class PVRuntimeExceptionHandler {
 public:
  struct Actions {
    std::function<void(bool restart)> resetAccountAndReload;
    std::function<void(bool stopModules, bool notifyListener)> pause;
    std::function<void(int level, const std::string& message)> notify;
    std::function<void(std::exception_ptr error)> onException;
    // Asks the user for the account's password again (on the GUI thread, later).
    std::function<void()> askPassword;
  };

  explicit PVRuntimeExceptionHandler(Actions actions) : _actions(std::move(actions)) {}

  void handle(std::exception_ptr error) const;

  // The message for a lack of space, translated in the context "OVError"; the byte
  // counts are shown in MB with three decimals ("100.000").
  static QString outOfStorageMessage(const ov::OVOutOfStorageException& error);
  static QString runtimeErrorMessage();

 private:
  Actions _actions;
};

}  // namespace ui
}  // namespace pv
