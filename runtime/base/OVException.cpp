/*
 * Implements the exception family around a base that owns its cause. Copying is deep: the cause is
 * duplicated through the virtual clone, so two exceptions never share one. The base constructors
 * write the base name first, and each derived constructor then replaces it with its own. The
 * formatted message asks a virtual method for the code's text, which lets a subclass change that
 * part alone.
 */
#include "runtime/base/OVException.h"

#include <fmt/format.h>

#include <cstring>

namespace ov {

// The message stays empty here; derived classes pass their name as the message instead of using
// this constructor.
OVException::OVException(int32_t code) : _name("OVException"), _code(code) {}

OVException::OVException(const std::string& message, int32_t code)
    : _message(message), _name("OVException"), _code(code) {}

OVException::OVException(const std::string& message, const OVException& nested, int32_t code)
    : _message(message), _name("OVException"), _nested(nested.clone()), _code(code) {}

OVException::OVException(const OVException& other)
    : std::exception(other),
      _message(other._message),
      _name(other._name),
      _nested(other._nested ? other._nested->clone() : nullptr),
      _code(other._code) {}

OVException& OVException::operator=(const OVException& other) {
  if (this == &other) return *this;
  _message = other._message;
  _name = other._name;
  _code = other._code;
  // The clone is made before reset destroys the old cause, so assigning from this exception's own
  // nested one still reads a live object.
  _nested.reset(other._nested ? other._nested->clone() : nullptr);
  return *this;
}

OVException::~OVException() = default;

// The pointer refers to _message and is valid only until the exception is assigned to or
// destroyed.
const char* OVException::what() const noexcept { return _message.c_str(); }

std::string OVException::message() const {
  // An OVTimeoutException with message "late" and code 5 gives "OVTimeoutException[5]: late".
  return fmt::format("{0}[{1}]: {2}", _name, getCodeDescription(), _message);
}

std::string OVException::getCodeDescription() const { return std::to_string(_code); }

// Each derived class must override this, or its clones would be cut down to a plain OVException.
OVException* OVException::clone() const { return new OVException(*this); }

// Each line expands to the three constructors, the destructor and clone for a class declared with
// the matching macro in the header.
OV_IMPLEMENT_EXCEPTION(OVNullPointerException, OVException, "OVNullPointerException")
OV_IMPLEMENT_EXCEPTION(OVInvalidArgumentException, OVException, "OVInvalidArgumentException")
OV_IMPLEMENT_EXCEPTION(OVSyntaxException, OVException, "OVSyntaxException")
OV_IMPLEMENT_EXCEPTION(OVInvalidCredentialsException, OVException, "OVInvalidCredentialsException")
OV_IMPLEMENT_EXCEPTION(OVNetworkException, OVException, "OVNetworkException")
OV_IMPLEMENT_EXCEPTION(OVTimeoutException, OVException, "OVTimeoutException")
OV_IMPLEMENT_EXCEPTION(OVBadCastException, OVException, "OVBadCastException")
OV_IMPLEMENT_EXCEPTION(OVOperationCanceledException, OVException, "OVOperationCanceledException")

OVOutOfStorageException::OVOutOfStorageException(const std::string& message, int32_t code)
    : OVException(message, code) {
  _name = "OVOutOfStorageException";
}
OVOutOfStorageException::OVOutOfStorageException(const std::string& message,
                                                 const OVException& nested, int32_t code)
    : OVException(message, nested, code) {
  _name = "OVOutOfStorageException";
}
OVOutOfStorageException::OVOutOfStorageException(const std::string& message, uint64_t requiredSpace,
                                                 uint64_t availableSpace, int32_t code)
    : OVException(message, code), _requiredSpace(requiredSpace), _availableSpace(availableSpace) {
  // Only this constructor records the two sizes; the others leave both at 0.
  _name = "OVOutOfStorageException";
}
OVOutOfStorageException::OVOutOfStorageException(int32_t code)
    : OVException("OVOutOfStorageException", code) {
  _name = "OVOutOfStorageException";
}
OVOutOfStorageException::~OVOutOfStorageException() = default;
OVException* OVOutOfStorageException::clone() const { return new OVOutOfStorageException(*this); }

// The macro leaves out getCodeDescription, so it is written separately below.
OV_IMPLEMENT_EXCEPTION(OVPlatformSpecificException, OVException, "OVPlatformSpecificException")

std::string OVPlatformSpecificException::getCodeDescription() const {
  // With code 2 (ENOENT) in the C locale, the text is "No such file or directory", which then
  // stands in the brackets of message().
  char buffer[256] = {0};
  // GNU strerror_r returns the text, possibly a static string instead of buffer.
  const char* text = strerror_r(_code, buffer, sizeof(buffer));
  return text ? std::string(text) : std::string();
}

}  // namespace ov
