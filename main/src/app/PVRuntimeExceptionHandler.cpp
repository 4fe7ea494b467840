/*
 * Sorts a failure of the sync by its exception type and answers it through callbacks that the
 * owner passes in. The handler rethrows the pointer it receives so that ordinary catch clauses can
 * do the sorting, and static helpers build the translated texts for the notification. It keeps no
 * state besides the callbacks, and one that is not set is skipped, so an owner may supply only
 * some of them.
 */
#include "app/PVRuntimeExceptionHandler.h"

#include <QCoreApplication>

#include "modules/core/src/common/PVCoreExceptions.h"
#include "runtime/base/OVException.h"
#include "runtime/base/OVLog.h"
#include "runtime/base/OVLogIgnored.h"
#include "webdav/PVException.h"

namespace pv {
namespace ui {

namespace {

QString trError(const char* text) { return QCoreApplication::translate("OVError", text, "", -1); }

// Divides by 1024 twice and keeps three decimals: 1572864 bytes give 1.500.
QString megabytes(uint64_t bytes) {
  return QString::number(static_cast<double>(bytes) / 1024.0 / 1024.0, 'f', 3);
}

}  // namespace

QString PVRuntimeExceptionHandler::runtimeErrorMessage() {
  return trError("Cannot login to server. Application paused.");
}

QString PVRuntimeExceptionHandler::outOfStorageMessage(const ov::OVOutOfStorageException& error) {
  const QString required = megabytes(error.getRequiredSpace());
  const QString available = megabytes(error.getAvailableSpace());
  switch (error.getCode()) {
    // The code picks the wording: 1 names the required space alone, as the limit that was crossed;
    // 2 and the default put the available space in %1 and the required space in %2.
    case 1:
      return trError("There is less then %1 MB left. Application paused to not harm your computer.")
          .arg(required, 0);
    case 2:
      return trError(
                 "There is %1 MB space left but file required %2 MB. Application paused to not "
                 "harm your computer.")
          .arg(available, required);
    default:
      return trError(
                 "There is %1 MB space left but application required %2 MB. Application paused "
                 "to not harm your computer.")
          .arg(available, required);
  }
}

void PVRuntimeExceptionHandler::handle(std::exception_ptr error) const {
  if (!error) return;
  try {
    // The clauses below call actions that may throw, and a clause cannot catch what its sibling
    // throws; the outer try takes those.
    try {
      std::rethrow_exception(error);
    } catch (const PVAuthenticationException& e) {
      // The password was changed on the server (or revoked): only the password is
      // asked for again. Resetting the account would make the user set everything up
      // again, and restarting the program under its open windows is not safe.
      OV_LOG_ERROR_LINE(
          "Runtime: the server refused the password, pausing until it is given: {0}\n", e.what());
      if (_actions.pause) _actions.pause(true, true);
      if (_actions.askPassword) _actions.askPassword();
    } catch (const pv::PVRuntimeException& e) {
      OV_LOG_ERROR_LINE("Runtime error, pausing: {0}\n", e.what());
      if (_actions.pause) _actions.pause(true, true);
      if (_actions.notify) _actions.notify(2, runtimeErrorMessage().toStdString());
    } catch (const ov::OVOutOfStorageException& e) {
      OV_LOG_ERROR_LINE("Out of storage, pausing: {0}\n", e.what());
      if (_actions.pause) _actions.pause(true, true);
      if (_actions.notify) _actions.notify(2, outOfStorageMessage(e).toStdString());
    } catch (...) {
      // Inside this clause current_exception is still the failure being handled, so the listener
      // gets it with its type intact.
      if (_actions.onException) _actions.onException(std::current_exception());
    }
  } catch (...) {
    OV_LOG_IGNORED(::ov::OV_LOG_ERROR, "handling a sync failure");
  }
}

}  // namespace ui
}  // namespace pv
