#pragma once

#include <string>

#include "runtime/base/OVExport.h"

namespace ov {
namespace platform {

// The system's loader of shared libraries. Each successful open takes one
// reference on the library; each close gives one back. Thread-safe.

// Opens `fileName` exactly as given (the system's search path applies to a name
// without "/"); symbols are bound at once. Null when it cannot be loaded.
OV_API void* openLibrary(const std::string& fileName);
// The address of the exported symbol `name`; null when there is none.
OV_API void* findSymbol(void* library, const char* name);
// Gives back one reference taken by openLibrary. False when the system refuses.
OV_API bool closeLibrary(void* library);
// The file-name ending of shared libraries on this system (".so").
OV_API const char* sharedLibrarySuffix();

}  // namespace platform
}  // namespace ov
