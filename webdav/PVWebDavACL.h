#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "runtime/base/OVExport.h"
#include "webdav/PVACLUserPermission.h"

// The server's privileges, one bit each. V is the vendor namespace (PVVendorNamespace).
enum PVACLPrivilege : uint32_t {
  PVACLPrivilegeLookup = 0x001,              // V lookup
  PVACLPrivilegeReadContent = 0x002,         // V read-content
  PVACLPrivilegeWriteAcl = 0x004,            // DAV: write-acl
  PVACLPrivilegeWriteContent = 0x008,        // DAV: write-content
  PVACLPrivilegeBindCollection = 0x010,      // V bind-collection
  PVACLPrivilegeBindItem = 0x020,            // V bind-item
  PVACLPrivilegeUnbindCollection = 0x040,    // V unbind-collection
  PVACLPrivilegeUnbindItem = 0x080,          // V unbind-item
  PVACLPrivilegeReadCurrentUserSet = 0x100,  // DAV: read-current-user-privilege-set
};

// The access-control list of one server folder: its server path and one entry per user
// with a privilege mask, in the order the server's ACEs came or entries were added.
// A plain value, used by one thread at a time.
//
// The list is read from neon's flattened form of the DAV `acl` property: every element
// written as "<" namespace-URI local-name ">" ... "</" namespace-URI local-name ">" with
// character data between. Only privileges inside a DAV:grant count; a denied privilege
// never sets a bit.
//
// ACEs whose principal is not a user (a group href, DAV:all, ...) are kept aside and
// written back by getXML unchanged in principal and known privileges, so a round trip
// through the sharing dialog does not drop them. Protected and inherited ACEs belong to
// the server and are not kept.
class OV_API PVWebDavACL {
 public:
  // An ACE whose principal is not a user: the principal as request XML
  // ("<D:href>/webdav/groups/staff/</D:href>", "<D:all />") and its granted and denied
  // privilege masks.
  struct OtherAce {
    std::string principal;
    uint32_t grant = 0;
    uint32_t deny = 0;
    bool operator==(const OtherAce& o) const {
      return principal == o.principal && grant == o.grant && deny == o.deny;
    }
  };

  // Masks set, no entries, empty url.
  PVWebDavACL();
  // `url` as given; the entries from `xml` by getACLFromXML: names stay as escaped in
  // the hrefs and a user with two ACEs has two entries.
  PVWebDavACL(const std::string& xml, const std::string& url);
  PVWebDavACL(const PVWebDavACL& other);
  // Copies url, the entries and the other ACEs; the level masks stay as they are.
  PVWebDavACL& operator=(const PVWebDavACL& other);
  virtual ~PVWebDavACL();

  const std::string& url() const { return _url; }
  void setUrl(const std::string& url) { _url = url; }

  // Reads the flattened `acl` text; `clear` first removes every entry. User names are
  // percent-decoded only ("%2B" becomes "+", a "+" stays "+"). The first ACE of a user
  // wins: a later ACE of a user already listed is dropped.
  void updateACLFromXML(const std::string& xml, bool clear);

  // Every entry except those named exactly "[unknown]", each with its level.
  std::vector<PVACLUserPermission> getUserPermissions() const;
  // The first entry of `user` (byte-wise) with its level; (user, 0) when there is none.
  PVACLUserPermission getUserPermissions(const std::string& user) const;
  // Gives the first entry of `user` the mask of `level` (0 for a value that is not a
  // level), or appends (user, mask).
  void setPermissionToUser(const std::string& user, PVACLPermission level);
  // Removes every entry of `user`.
  void removeUser(const std::string& user);

  // The body of the ACL request: one ACE per entry (privilege bits 0 to 7, names
  // percent-encoded), the kept ACEs of other principals, then an ACE granting all
  // authenticated users CalDAV read-free-busy.
  std::string getXML() const;

  // Exact mask to level: fullMask 8, allMask 4, writeMask 2, readMask 1, else 0.
  PVACLPermission toPermissionEnum(uint32_t mask) const;
  // Level to mask; 0 for a value that is not one of the four levels.
  uint32_t toPermissionFlag(PVACLPermission level) const;
  // Entries whose mask is exactly 257 (lookup and read-current-user-privilege-set, what
  // an inherited right shows) get fullMask.
  void solveInheritedPermissions();

  const std::vector<PVACLUserPermission>& entries() const { return _entries; }
  const std::vector<OtherAce>& otherAces() const { return _others; }

  uint32_t readMask;
  uint32_t writeMask;
  uint32_t allMask;
  uint32_t fullMask;

 private:
  // The second parsing form: every ACE with a user href, names undecoded, duplicates
  // kept. Other principals' ACEs go to `others`.
  static std::vector<PVACLElement> getACLFromXML(const std::string& xml,
                                                 std::vector<OtherAce>* others);
  // The name between "<DAV:href>/webdav/users/" and the next "/</DAV:href>".
  static bool getUsernameFromAce(const std::string& ace, std::string& user);
  // The bits of the privileges granted in `ace`.
  static uint32_t getPrivilegesFromAce(const std::string& ace);

  std::vector<PVACLUserPermission> _entries;
  std::vector<OtherAce> _others;
  std::string _url;
};
