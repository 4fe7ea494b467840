#pragma once

#include "runtime/base/OVExport.h"

// The XML namespace of the server vendor's own WebDAV properties ("filehash",
// "collectionowner", "collectionid", "filepublicurl", "default-files-URL", "itemid"),
// resource types and privileges. SEARCH bodies bind it to the prefix "PV".
OV_API extern const char* const PVVendorNamespace;

// The XML namespace of the server's websocket API messages (the `iq` requests of the
// notification channel and of the account-information service).
OV_API extern const char* const PVVendorApiNamespace;
