#pragma once

#include <string>

#include "runtime/base/OVExport.h"

// The server version from which the chat API hands out a websocket path and the
// notification channel speaks JSON instead of XML.
OV_API extern const char* const PVJsonProtocolVersion;

// True when `version` (dotted decimal, as the chat API reports it) is before
// `reference`. The fields are compared as numbers, so "14.10.0" is after "14.3.0";
// a missing field counts as 0 ("14.3" equals "14.3.0"). An empty text, or one whose
// first field is not a number, counts as before every reference: a server that
// does not say its version is treated as an old one. Trailing non-digits of a field
// ("0-beta") are ignored.
OV_API bool PVIsVersionBefore(const std::string& version, const std::string& reference);
