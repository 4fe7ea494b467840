/*
 * Defines the shared namespace texts; the pointers themselves are constant as well.
 */
#include "webdav/PVNamespaces.h"

const char* const PVVendorNamespace = "urn:x-halden-orvane:parvel";
const char* const PVVendorApiNamespace = "urn:x-halden-orvane:parvel:api";
