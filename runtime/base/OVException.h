#pragma once

#include <cstdint>
#include <exception>
#include <memory>
#include <string>

#include "runtime/base/OVExport.h"

namespace ov {

// Base of every error thrown across the libraries. Thrown by value, caught by
// reference. Carries a message, its class-name text, an owned copy of the
// exception that caused it, and a code whose meaning belongs to the class.
class OV_API OVException : public std::exception {
 public:
  OVException(const std::string& message, int32_t code);
  // `nested` is cloned, so it may be a temporary; the clone keeps its dynamic class.
  OVException(const std::string& message, const OVException& nested, int32_t code);
  OVException(const OVException& other);
  OVException& operator=(const OVException& other);
  ~OVException() override;

  const char* what() const noexcept override;
  // "{name}[{code description}]: {message}".
  virtual std::string message() const;
  // The decimal code in the base class.
  virtual std::string getCodeDescription() const;
  // A heap copy of the same dynamic class, owned by the caller.
  virtual OVException* clone() const;

  int32_t getCode() const { return _code; }
  // The cause, still owned by this exception; null when there is none.
  const OVException* nested() const { return _nested.get(); }
  const std::string& name() const { return _name; }

 protected:
  explicit OVException(int32_t code = 0);

  std::string _message;
  std::string _name;
  std::unique_ptr<OVException> _nested;
  int32_t _code;
};

}  // namespace ov

// Declares an exception class derived from BASE with the family's constructor set:
// (message, code), (message, nested, code), and (code) which sets both the message
// and the name to the class name. Other libraries use the same pair of macros.
#define OV_DECLARE_EXCEPTION(API, CLASS, BASE)                                        \
  class API CLASS : public BASE {                                                     \
   public:                                                                            \
    CLASS(const std::string& message, int32_t code);                                  \
    CLASS(const std::string& message, const ::ov::OVException& nested, int32_t code); \
    explicit CLASS(int32_t code = 0);                                                 \
    CLASS(const CLASS& other) = default;                                              \
    CLASS& operator=(const CLASS& other) = default;                                   \
    ~CLASS() override;                                                                \
    ::ov::OVException* clone() const override;                                        \
  };

#define OV_IMPLEMENT_EXCEPTION(CLASS, BASE, NAME)                                         \
  CLASS::CLASS(const std::string& message, int32_t code) : BASE(message, code) {          \
    this->_name = NAME;                                                                   \
  }                                                                                       \
  CLASS::CLASS(const std::string& message, const ::ov::OVException& nested, int32_t code) \
      : BASE(message, nested, code) {                                                     \
    this->_name = NAME;                                                                   \
  }                                                                                       \
  CLASS::CLASS(int32_t code) : BASE(NAME, code) { this->_name = NAME; }                   \
  CLASS::~CLASS() = default;                                                              \
  ::ov::OVException* CLASS::clone() const { return new CLASS(*this); }

namespace ov {

OV_DECLARE_EXCEPTION(OV_API, OVNullPointerException, OVException)
OV_DECLARE_EXCEPTION(OV_API, OVInvalidArgumentException, OVException)
OV_DECLARE_EXCEPTION(OV_API, OVSyntaxException, OVException)
OV_DECLARE_EXCEPTION(OV_API, OVInvalidCredentialsException, OVException)
OV_DECLARE_EXCEPTION(OV_API, OVNetworkException, OVException)
OV_DECLARE_EXCEPTION(OV_API, OVTimeoutException, OVException)
OV_DECLARE_EXCEPTION(OV_API, OVBadCastException, OVException)
OV_DECLARE_EXCEPTION(OV_API, OVOperationCanceledException, OVException)

// Not enough free space; carries the bytes needed and the bytes available.
class OV_API OVOutOfStorageException : public OVException {
 public:
  OVOutOfStorageException(const std::string& message, int32_t code);
  OVOutOfStorageException(const std::string& message, const OVException& nested, int32_t code);
  OVOutOfStorageException(const std::string& message, uint64_t requiredSpace,
                          uint64_t availableSpace, int32_t code);
  explicit OVOutOfStorageException(int32_t code = 0);
  OVOutOfStorageException(const OVOutOfStorageException& other) = default;
  OVOutOfStorageException& operator=(const OVOutOfStorageException& other) = default;
  ~OVOutOfStorageException() override;
  OVException* clone() const override;

  uint64_t getRequiredSpace() const { return _requiredSpace; }
  uint64_t getAvailableSpace() const { return _availableSpace; }

 private:
  uint64_t _requiredSpace = 0;
  uint64_t _availableSpace = 0;
};

// A failed system call; the code is the system error number (errno).
class OV_API OVPlatformSpecificException : public OVException {
 public:
  OVPlatformSpecificException(const std::string& message, int32_t code);
  OVPlatformSpecificException(const std::string& message, const OVException& nested, int32_t code);
  explicit OVPlatformSpecificException(int32_t code = 0);
  OVPlatformSpecificException(const OVPlatformSpecificException& other) = default;
  OVPlatformSpecificException& operator=(const OVPlatformSpecificException& other) = default;
  ~OVPlatformSpecificException() override;
  OVException* clone() const override;
  // The system's text for the error number; empty when it has none.
  std::string getCodeDescription() const override;
};

}  // namespace ov
