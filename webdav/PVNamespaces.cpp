#include "webdav/PVNamespaces.h"

const char* const PVVendorNamespace = "urn:x-halden-orvane:parvel";
