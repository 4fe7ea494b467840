#pragma once

#include <cstdint>
#include <string>

#include "webdav/PVException.h"
#include "webdav/PVWebDavACL.h"

// The server refused an operation for lack of rights. Carries the access-control list
// the thrower read (the parent folder's, for a refused upload) and the signed-in user;
// both empty when the refusal was only recognised by its status.
class OV_API PVACLException : public PVException {
 public:
  PVACLException(const std::string& message, int32_t code);
  PVACLException(const std::string& message, const ::ov::OVException& nested, int32_t code);
  // The message text is "PVACLException".
  explicit PVACLException(int32_t code = 0);
  PVACLException(const PVACLException& other);
  PVACLException(PVACLException&& other);
  PVACLException& operator=(const PVACLException& other);
  PVACLException& operator=(PVACLException&& other);
  ~PVACLException() override;
  ::ov::OVException* clone() const override;

  void setAcl(const PVWebDavACL& acl, const std::string& user);
  const PVWebDavACL& getAcl() const { return _acl; }
  const std::string& user() const { return _user; }

 private:
  std::string _user;
  PVWebDavACL _acl;
};
