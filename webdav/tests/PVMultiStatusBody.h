#pragma once

#include <string>

#include "webdav/PVNamespaces.h"

namespace pvtest {

// A 207 body as the server sends it: `responses` (the <D:response> elements) inside a
// multistatus element that binds "D" to DAV: and "PV" to the vendor namespace.
inline std::string multiStatusBody(const std::string& responses) {
  return std::string(
             "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
             "<D:multistatus xmlns:D=\"DAV:\" xmlns:PV=\"") +
         PVVendorNamespace + "\">\n" + responses + "</D:multistatus>\n";
}

}  // namespace pvtest
