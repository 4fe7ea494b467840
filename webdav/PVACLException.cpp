/*
 * Implements an exception that adds a user and an access-control list to its base class. The
 * constructors leave both at their defaults, so a thrower that knows them calls setAcl before
 * throwing; copies, assignments and clone carry them along.
 */
#include "webdav/PVACLException.h"

#include <utility>

namespace {
const char kName[] = "PVACLException";
}

PVACLException::PVACLException(const std::string& message, int32_t code)
    : PVException(message, code) {
  // Set in the body because _name is inherited and cannot appear in the initializer list.
  _name = kName;
}

PVACLException::PVACLException(const std::string& message, const ::ov::OVException& nested,
                               int32_t code)
    : PVException(message, nested, code) {
  _name = kName;
}

PVACLException::PVACLException(int32_t code) : PVException(kName, code) { _name = kName; }

PVACLException::PVACLException(const PVACLException& other)
    : PVException(other), _user(other._user), _acl(other._acl) {}

// A named rvalue reference is an lvalue, so the base part is copied and only the user text is
// moved.
PVACLException::PVACLException(PVACLException&& other)
    : PVException(other), _user(std::move(other._user)), _acl(other._acl) {}

PVACLException& PVACLException::operator=(const PVACLException& other) {
  if (this != &other) {
    PVException::operator=(other);
    _user = other._user;
    _acl = other._acl;
  }
  return *this;
}

PVACLException& PVACLException::operator=(PVACLException&& other) {
  return *this = static_cast<const PVACLException&>(other);
}

PVACLException::~PVACLException() = default;

::ov::OVException* PVACLException::clone() const { return new PVACLException(*this); }

void PVACLException::setAcl(const PVWebDavACL& acl, const std::string& user) {
  _acl = acl;
  _user = user;
}
