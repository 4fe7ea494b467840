// Access-control list requests of PVWebdavClient: setACL, getACL, loadACL and
// getUserPermission.

#include <ne_basic.h>
#include <ne_props.h>
#include <ne_request.h>

#include <chrono>
#include <string>

#include "runtime/base/OVLog.h"
#include "runtime/base/OVLogIgnored.h"
#include "runtime/base/PVTimedLog.h"
#include "webdav/PVException.h"
#include "webdav/PVWebDavACL.h"
#include "webdav/PVWebdavClient.h"
#include "webdav/PVWebdavResource.h"

using pv::internal::logBlockLine;
using pv::internal::secondsSince;

namespace {

// neon walks this table until it meets an entry with a null name, so the last pair must stay.
// getACLProps looks the value up under the first entry, the same one that was requested.
const ne_propname kAclProperty[] = {{"DAV:", "acl"}, {nullptr, nullptr}};

// Keeps the flattened DAV:acl value of the response in the text at `userdata`.
void getACLProps(void* userdata, const ne_uri*, const ne_prop_result_set* results) {
  auto* text = static_cast<std::string*>(userdata);
  if (!text || !results) return;
  try {
    // A null value means the response carried no usable DAV:acl, which leaves the caller with an
    // empty text.
    const char* value = ne_propset_value(results, &kAclProperty[0]);
    *text = value ? value : "";
  } catch (...) {  // nothing may be thrown through neon
    OV_LOG_IGNORED(ov::OV_LOG_ERROR, "reading the access list");
  }
}

// The cast drops fractions of a millisecond; loadACL divides the result by 1000.0, so 1234 is
// logged as 1.234 seconds.
int64_t wholeMilliseconds(std::chrono::system_clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now() -
                                                               start)
      .count();
}

}  // namespace

bool PVWebdavClient::setACL(PVWebDavACL& acl) {
  const std::string escaped = escapePath(acl.url());
  // neon keeps a pointer to the body instead of copying it, so this string must live until the
  // request has been dispatched.
  const std::string body = acl.getXML();
  ne_request* request = ne_request_create(session(), "ACL", escaped.c_str());
  ne_set_request_body_buffer(request, body.data(), body.size());
  ne_add_request_header(request, "Content-Type", "application/xml");
  const int result = ne_request_dispatch(request);
  // Any 2xx is a success; servers answer 200 (RFC 3744) or 204.
  const bool ok = result == NE_OK && ne_get_status(request)->klass == 2;
  // The status belongs to the request and is read before it is destroyed; the session's error text
  // is copied here for the exception below.
  const std::string error = ne_get_error(_session);
  ne_request_destroy(request);
  if (!ok) throw PVException(fmt::format("setACL({0}): {1}", escaped, error), 0);
  return true;
}

PVWebDavACL PVWebdavClient::getACL(const std::string& path) {
  const std::string escaped = escapePath(path);
  std::string text;
  const int result = simplePropfind(escaped, NE_DEPTH_ZERO, kAclProperty, getACLProps, &text);
  throwRequestError("getAcl", escaped, result, _session);
  return PVWebDavACL(text, path);
}

void PVWebdavClient::loadACL(PVWebDavACL& acl, bool clear) const {
  const std::string escaped = escapePath(acl.url());
  const auto start = std::chrono::system_clock::now();
  logBlockLine('/', "{0}\n", "FetchACLServer");
  std::string text;
  const int result = simplePropfind(escaped, NE_DEPTH_ZERO, kAclProperty, getACLProps, &text);
  logBlockLine('|', "Fetch acl from server {1}s\n", "FetchACLServer",
               static_cast<double>(wholeMilliseconds(start)) / 1000.0);
  const auto parseStart = std::chrono::system_clock::now();
  // The result is checked only after the fetch time is logged, so a failed request still leaves
  // its duration in the log, and acl is not touched.
  throwRequestError("loadAcl", escaped, result, _session);
  acl.updateACLFromXML(text, clear);
  logBlockLine('|', "Fetch acl parse {1}s\n", "FetchACLServer",
               static_cast<double>(wholeMilliseconds(parseStart)) / 1000.0);
  logBlockLine('\\', "{0}: Total time {1}\n", "FetchACLServer", secondsSince(start));
}

std::string PVWebdavClient::parentFolder(const std::string& path) {
  // "/a/b/c.txt" -> "/a/b/"; a folder in directory form "/a/b/" -> "/a/".
  std::string trimmed = path;
  while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.pop_back();
  // "/" keeps its slash in the loop above and gives "/" again; an empty path or a bare name has no
  // slash and also gives "/".
  const size_t slash = trimmed.rfind('/');
  if (slash == std::string::npos) return "/";
  return trimmed.substr(0, slash + 1);
}

// The first entry that matches decides, and a user who is not in the list gets permission 0.
PVACLUserPermission PVWebdavClient::permissionIn(const PVWebDavACL& acl, const std::string& user) {
  // The list holds the names as the hrefs escape them; compare them decoded.
  for (const auto& entry : acl.entries()) {
    if (PVWebdavResource::percentDecode(entry.user) == user) {
      return PVACLUserPermission(user, acl.toPermissionEnum(entry.permission));
    }
  }
  return PVACLUserPermission(user, 0);
}

// Asks for the list of the folder that holds path, not of path itself, and looks up the client's
// own _user in it.
PVACLUserPermission PVWebdavClient::getUserPermission(const std::string& path, const std::string&) {
  return permissionIn(getACL(parentFolder(path)), _user);
}
