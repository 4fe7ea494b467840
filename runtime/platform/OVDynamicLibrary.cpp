/*
 * Passes library handles straight between callers and the dl* functions, keeping no state here.
 */
#include "runtime/platform/OVDynamicLibrary.h"

#include <dlfcn.h>

namespace ov {
namespace platform {

void* openLibrary(const std::string& fileName) {
  return ::dlopen(fileName.c_str(), RTLD_NOW | RTLD_LOCAL);
}

void* findSymbol(void* library, const char* name) {
  // On Linux a null handle is RTLD_DEFAULT, which would search the whole program instead.
  if (library == nullptr || name == nullptr) return nullptr;
  return ::dlsym(library, name);
}

// Null counts as closed, so a failed open needs no check.
bool closeLibrary(void* library) { return library == nullptr || ::dlclose(library) == 0; }

const char* sharedLibrarySuffix() { return ".so"; }

}  // namespace platform
}  // namespace ov
