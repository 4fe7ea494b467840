#pragma once

#include <string>

#include "runtime/base/OVExport.h"
#include "runtime/base/OVLog.h"

namespace ov {

// Why the exception being handled was thrown, for a log line: its message, "an exception
// of unknown type" for one that carries none, "no exception" outside a handler.
OV_API std::string currentExceptionText();

}  // namespace ov

// Inside a handler that drops the exception: OV_LOG_IGNORED(ov::OV_LOG_ERROR, "stopping the
// watcher") logs "Ignored exception while stopping the watcher: <its message>", never the
// source file and line that caught it.
#define OV_LOG_IGNORED(TYPE, DOING)                                        \
  OV_LOG((TYPE), "Ignored exception while {0}: {1}\n", std::string(DOING), \
         ::ov::currentExceptionText())
