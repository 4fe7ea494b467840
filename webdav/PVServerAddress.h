#pragma once

#include <string>

#include "runtime/base/OVExport.h"
#include "runtime/utils/OVURI.h"

// The server address as the user gives it, read the one way every client of the
// server reads it (the WebDAV client, the metadata client): a text without a scheme is
// https, and a bare host name ("cloud.example.com") is a host, not a path.
// Stateless; any thread.
struct OV_API PVServerAddress {
  // False, with `out` untouched, when `text` does not read as a URI.
  static bool parse(const std::string& text, ov::OVURI& out);
};
