#include "app/PVModuleFactories.h"

#include "modules/core/src/PVContextInstance.h"  // PVSyncParvel.h needs it first
#include "modules/core/src/modules/parvel/PVSyncParvel.h"

namespace pv {
namespace app {

void installModuleFactories() {
  pv::module::installServerModuleFactory();
  // The local module installs its creator here once it is part of the core library.
}

}  // namespace app
}  // namespace pv
