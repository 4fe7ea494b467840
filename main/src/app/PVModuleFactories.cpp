#include "app/PVModuleFactories.h"

#include "modules/core/src/PVContextInstance.h"  // PVSyncParvel.h needs it first
#include "modules/core/src/PVRuntimeInstance.h"
#include "modules/core/src/modules/local/PVSyncLocal.h"
#include "modules/core/src/modules/parvel/PVSyncParvel.h"

namespace pv {
namespace app {

void installModuleFactories() {
  // The program is the composition root: both real modules.
  PVRuntimeInstance::setModuleFactory({pv::createLocalModule, pv::module::createServerModule});
}

}  // namespace app
}  // namespace pv
