/*
 * Asks the provider for the runtime and throws when none comes back.
 */
#include "ui/PVUIServices.h"

#include "runtime/base/OVException.h"

namespace pv {
namespace ui {

ov::OVAutoPtr<pv::PVRuntimeInstance> PVUIServices::runtime() const {
  ov::OVAutoPtr<pv::PVRuntimeInstance> given;
  // Calling an unset std::function would throw std::bad_function_call instead.
  if (runtimeProvider) given = runtimeProvider();
  if (!given) throw ov::OVException("Getting uninitilized runtime from AppDelegate!", 0);
  return given;
}

}  // namespace ui
}  // namespace pv
