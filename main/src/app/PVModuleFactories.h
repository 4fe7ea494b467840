#pragma once

namespace pv {
namespace app {

// The composition root's one job for the core: installs the creators of the server and
// local sync modules in the runtime's module factory. Called before each runtime is
// made; installing twice is harmless.
void installModuleFactories();

}  // namespace app
}  // namespace pv
