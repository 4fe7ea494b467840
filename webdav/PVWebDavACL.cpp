/*
 * Reads a folder's flattened acl text into user entries with privilege masks and writes them back
 * as the body of an ACL request. Reading is plain text search: the text is cut into ACEs, each ACE
 * into its principal and its grant or deny parts, and these are searched for the names in one
 * privilege table, which also drives the writing. ACEs of users become _entries, kept ones of
 * other principals _others. An entry holds a mask inside the object; callers set and query levels,
 * and the four member masks translate between the two.
 */
#include "webdav/PVWebDavACL.h"

#include <algorithm>
#include <utility>

#include "runtime/utils/OVString.h"
#include "runtime/xml/OVXmlText.h"
#include "webdav/PVNamespaces.h"
#include "webdav/PVWebdavResource.h"

namespace {

struct Privilege {
  uint32_t bit;
  bool vendor;  // vendor namespace, else DAV:
  const char* name;
};

// Reading and writing both walk this table, so a privilege without a row is neither recognised nor
// sent. The row order is the order of the privileges in the request.
const Privilege kPrivileges[] = {
    {PVACLPrivilegeLookup, true, "lookup"},
    {PVACLPrivilegeReadContent, true, "read-content"},
    {PVACLPrivilegeWriteAcl, false, "write-acl"},
    {PVACLPrivilegeWriteContent, false, "write-content"},
    {PVACLPrivilegeBindCollection, true, "bind-collection"},
    {PVACLPrivilegeBindItem, true, "bind-item"},
    {PVACLPrivilegeUnbindCollection, true, "unbind-collection"},
    {PVACLPrivilegeUnbindItem, true, "unbind-item"},
    {PVACLPrivilegeReadCurrentUserSet, false, "read-current-user-privilege-set"},
};

const char kUsersPrefix[] = "/webdav/users/";

// Start of the content of the first element `name` (namespace URI and local name run
// together) at or after `from`, whose start tag may carry attributes; npos when none.
size_t openTag(const std::string& text, const std::string& name, size_t from,
               size_t* tagStart = nullptr) {
  const std::string start = "<" + name;
  for (size_t pos = text.find(start, from); pos != std::string::npos;
       pos = text.find(start, pos + 1)) {
    size_t after = pos + start.size();
    if (after >= text.size()) return std::string::npos;
    // The name must end here; otherwise a search for one element would also accept a longer name
    // that begins with it.
    if (text[after] == '>' || text[after] == ' ') {
      size_t close = text.find('>', after);
      if (close == std::string::npos) return std::string::npos;
      if (tagStart) *tagStart = pos;
      return close + 1;
    }
  }
  return std::string::npos;
}

// The contents of every element `name` in `text`, in document order; an element left
// open ends the search.
std::vector<std::string> elements(const std::string& text, const std::string& name) {
  std::vector<std::string> out;
  const std::string end = "</" + name + ">";
  size_t pos = 0;
  while (true) {
    size_t content = openTag(text, name, pos);
    if (content == std::string::npos) break;
    // The first end tag closes the element, so this suits only elements that do not contain
    // another of the same name.
    size_t close = text.find(end, content);
    if (close == std::string::npos) break;
    out.push_back(text.substr(content, close - content));
    pos = close + end.size();
  }
  return out;
}

uint32_t privilegesIn(const std::string& text) {
  const std::string vendor = PVVendorNamespace;
  uint32_t mask = 0;
  for (const auto& privilege : kPrivileges) {
    // The namespace stands directly before the name in the search text, which keeps "unbind-item"
    // from being counted as "bind-item".
    const std::string search = (privilege.vendor ? vendor : std::string("DAV:")) + privilege.name;
    if (text.find(search) != std::string::npos) mask |= privilege.bit;
  }
  return mask;
}

uint32_t privilegesOf(const std::string& ace, const char* section) {
  uint32_t mask = 0;
  for (const auto& part : elements(ace, section)) mask |= privilegesIn(part);
  return mask;
}

// The request form of a principal that is not a user; empty when it cannot be written.
std::string otherPrincipal(const std::string& ace) {
  auto principals = elements(ace, "DAV:principal");
  if (principals.empty()) return "";
  const std::string& principal = principals.front();
  auto hrefs = elements(principal, "DAV:href");
  // An href takes precedence over the keyword principals. It is escaped because the result goes
  // into the request as ready XML.
  if (!hrefs.empty()) return "<D:href>" + ov::xml::escape(hrefs.front()) + "</D:href>";
  for (const char* name : {"all", "authenticated", "unauthenticated", "self"}) {
    if (openTag(principal, std::string("DAV:") + name, 0) != std::string::npos)
      return std::string("<D:") + name + " />";
  }
  return "";
}

void privilegeLines(std::string& out, uint32_t mask) {
  const std::string vendor = PVVendorNamespace;
  for (const auto& privilege : kPrivileges) {
    // The bits rise in value, so this leaves out read-current-user-privilege-set, the one above
    // unbind-item: mask 259 (256 + 2 + 1) writes only lookup and read-content.
    if (privilege.bit > PVACLPrivilegeUnbindItem || !(mask & privilege.bit)) continue;
    out += "  <D:privilege>";
    if (privilege.vendor) {
      // The request root binds only the prefix D, so a vendor element has to declare its own
      // namespace.
      out += std::string("<") + privilege.name + " xmlns=\"" + vendor + "\" />";
    } else {
      out += std::string("<D:") + privilege.name + " />";
    }
    out += "</D:privilege>\n";
  }
}

// The ACE texts of a flattened acl value, line feeds turned into blanks.
std::vector<std::string> aces(const std::string& xml) {
  std::string text = xml;
  // openTag accepts only a blank or ">" after a name, so a start tag broken by a line feed there
  // would be missed.
  std::replace(text.begin(), text.end(), '\n', ' ');
  return elements(text, "DAV:ace");
}

}  // namespace

// 259 is lookup, read-content and read-current-user-privilege-set; 315 adds write-content,
// bind-collection and bind-item (8 + 16 + 32); 507 adds the two unbind bits (64 + 128); 511 adds
// write-acl (4).
PVWebDavACL::PVWebDavACL() : readMask(259), writeMask(315), allMask(507), fullMask(511) {}

PVWebDavACL::PVWebDavACL(const std::string& xml, const std::string& url) : PVWebDavACL() {
  _url = url;
  _entries = getACLFromXML(xml, &_others);
}

PVWebDavACL::PVWebDavACL(const PVWebDavACL& other)
    : readMask(other.readMask),
      writeMask(other.writeMask),
      allMask(other.allMask),
      fullMask(other.fullMask),
      _entries(other._entries),
      _others(other._others),
      _url(other._url) {}

PVWebDavACL& PVWebDavACL::operator=(const PVWebDavACL& other) {
  // The masks are left out here, unlike in the copy constructor, so the copied entries are
  // translated into levels by the target's own masks.
  if (this != &other) {
    _entries = other._entries;
    _others = other._others;
    _url = other._url;
  }
  return *this;
}

PVWebDavACL::~PVWebDavACL() = default;

void PVWebDavACL::updateACLFromXML(const std::string& xml, bool clear) {
  if (clear) {
    _entries.clear();
    _others.clear();
  }
  std::vector<OtherAce> others;
  std::vector<PVACLElement> found = getACLFromXML(xml, &others);
  for (auto& element : found) {
    std::string user = PVWebdavResource::percentDecode(element.user);
    // The check covers entries from before the call as well as those just added, so without
    // `clear` an existing entry keeps its mask whatever the new text grants.
    bool known = std::any_of(_entries.begin(), _entries.end(),
                             [&](const PVACLUserPermission& e) { return e.user == user; });
    if (!known) _entries.emplace_back(user, element.permission);
  }
  for (auto& other : others) {
    // Principal and both masks must match to count as a duplicate: reading the same text twice
    // adds nothing, while two ACEs of one principal with different rights both stay.
    if (std::find(_others.begin(), _others.end(), other) == _others.end())
      _others.push_back(std::move(other));
  }
}

std::vector<PVACLElement> PVWebDavACL::getACLFromXML(const std::string& xml,
                                                     std::vector<OtherAce>* others) {
  std::vector<PVACLElement> out;
  for (const std::string& ace : aces(xml)) {
    std::string user;
    // Users are sorted out first, so the test for protected and inherited ACEs below applies to
    // other principals only. A user whose ACE grants nothing known still gets an entry, with mask
    // 0.
    if (getUsernameFromAce(ace, user)) {
      out.emplace_back(user, getPrivilegesFromAce(ace));
      continue;
    }
    if (!others) continue;
    if (openTag(ace, "DAV:protected", 0) != std::string::npos ||
        openTag(ace, "DAV:inherited", 0) != std::string::npos)
      continue;
    OtherAce other;
    other.principal = otherPrincipal(ace);
    other.grant = privilegesOf(ace, "DAV:grant");
    other.deny = privilegesOf(ace, "DAV:deny");
    // An ACE granting nothing this client knows (the authenticated users' free-busy
    // right getXML writes anyway) is not worth carrying.
    if (other.principal.empty() || (other.grant == 0 && other.deny == 0)) continue;
    others->push_back(std::move(other));
  }
  return out;
}

bool PVWebDavACL::getUsernameFromAce(const std::string& ace, std::string& user) {
  // Only the principal names the user: the href of DAV:inherited names a resource, and
  // one under /webdav/users/ would otherwise hand a group's rights to that user.
  const std::vector<std::string> principals = elements(ace, "DAV:principal");
  if (principals.empty()) return false;
  for (const std::string& href : elements(principals.front(), "DAV:href")) {
    const size_t prefix = sizeof(kUsersPrefix) - 1;
    // The size test rejects the bare prefix, which also ends in "/" and would make the length
    // below wrap. "/webdav/users/jo/" has 17 characters and a prefix of 14, leaving 17 - 14 - 1 =
    // 2 for "jo".
    if (href.size() > prefix && href.compare(0, prefix, kUsersPrefix) == 0 && href.back() == '/') {
      user = href.substr(prefix, href.size() - prefix - 1);
      return true;
    }
  }
  return false;
}

uint32_t PVWebDavACL::getPrivilegesFromAce(const std::string& ace) {
  return privilegesOf(ace, "DAV:grant");
}

std::vector<PVACLUserPermission> PVWebDavACL::getUserPermissions() const {
  std::vector<PVACLUserPermission> out;
  for (const auto& entry : _entries) {
    if (entry.user == "[unknown]") continue;
    // The same type carries a mask in _entries but a level in the result, so a returned object
    // must not be put back into the list as it is. The skipped "[unknown]" entries remain in the
    // list and are still written by getXML.
    out.emplace_back(entry.user, toPermissionEnum(entry.permission));
  }
  return out;
}

PVACLUserPermission PVWebDavACL::getUserPermissions(const std::string& user) const {
  for (const auto& entry : _entries) {
    if (entry.user == user) return PVACLUserPermission(user, toPermissionEnum(entry.permission));
  }
  return PVACLUserPermission(user, 0);
}

void PVWebDavACL::setPermissionToUser(const std::string& user, PVACLPermission level) {
  const uint32_t mask = toPermissionFlag(level);
  for (auto& entry : _entries) {
    if (entry.user == user) {
      // The old mask is replaced, not merged, so privileges outside the new level are lost.
      entry.permission = mask;
      return;
    }
  }
  _entries.emplace_back(user, mask);
}

void PVWebDavACL::removeUser(const std::string& user) {
  _entries.erase(std::remove_if(_entries.begin(), _entries.end(),
                                [&](const PVACLUserPermission& e) { return e.user == user; }),
                 _entries.end());
}

// Users go out first and other principals after them, whatever their order in the text that was
// read. A user with mask 0 is still written, with an empty grant.
std::string PVWebDavACL::getXML() const {
  std::string out = "<?xml version=\"1.0\" encoding=\"utf-8\"?> <D:acl xmlns:D=\"DAV:\">";
  for (const auto& entry : _entries) {
    out += "\n<D:ace>\n";
    out += " <D:principal><D:href>/webdav/users/" + ov::OVString::urlencode(entry.user) +
           "/</D:href></D:principal>\n";
    out += " <D:grant>\n";
    privilegeLines(out, entry.permission);
    out += " </D:grant>\n</D:ace>\n";
  }
  for (const auto& other : _others) {
    out += "\n<D:ace>\n";
    // The principal is already request XML from otherPrincipal; escaping it again would spoil its
    // tags.
    out += " <D:principal>" + other.principal + "</D:principal>\n";
    if (other.deny) {
      out += " <D:deny>\n";
      privilegeLines(out, other.deny);
      out += " </D:deny>\n";
    }
    if (other.grant) {
      out += " <D:grant>\n";
      privilegeLines(out, other.grant);
      out += " </D:grant>\n";
    }
    out += "</D:ace>\n";
  }
  out +=
      "<D:ace> <D:principal> <D:authenticated /> </D:principal> <D:grant> <D:privilege> "
      "<read-free-busy xmlns=\"urn:ietf:params:xml:ns:caldav\" /> </D:privilege> </D:grant> "
      "</D:ace> </D:acl>";
  return out;
}

PVACLPermission PVWebDavACL::toPermissionEnum(uint32_t mask) const {
  // Only exact masks have a level: 3 (lookup and read-content without bit 256) gives none,
  // although the entry keeps its mask and getXML still writes both privileges.
  if (mask == fullMask) return PVACLPermissionFull;
  if (mask == allMask) return PVACLPermissionAll;
  if (mask == writeMask) return PVACLPermissionWrite;
  if (mask == readMask) return PVACLPermissionRead;
  return PVACLPermissionNone;
}

uint32_t PVWebDavACL::toPermissionFlag(PVACLPermission level) const {
  switch (level) {
    case PVACLPermissionRead:
      return readMask;
    case PVACLPermissionWrite:
      return writeMask;
    case PVACLPermissionAll:
      return allMask;
    case PVACLPermissionFull:
      return fullMask;
    default:
      return 0;
  }
}

void PVWebDavACL::solveInheritedPermissions() {
  for (auto& entry : _entries) {
    // 257 equals none of the default level masks, so until this has run such an entry is reported
    // as having no level.
    if (entry.permission == 257) entry.permission = fullMask;
  }
}
