/*
 * Leaves the reading to the URI class, then moves a path that came without a host into the host
 * and fills in the scheme.
 */
#include "webdav/PVServerAddress.h"

#include "runtime/base/OVException.h"

bool PVServerAddress::parse(const std::string& text, ov::OVURI& out) {
  ov::OVURI uri;
  try {
    uri = ov::OVURI(text);
  } catch (const ov::OVException&) {
    return false;
  }
  if (uri.getScheme().empty()) uri.setScheme("https");
  if (uri.getHost().empty() && !uri.getPath().empty()) {
    uri.setHost(uri.getPath());
    uri.setPath("");
  }
  out = uri;
  return true;
}
