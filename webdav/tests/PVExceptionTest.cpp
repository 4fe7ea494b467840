/*
 * Checks that the PV exceptions can be caught as the runtime's exception types, that the message
 * joins class name, code and text, and that a clone keeps its dynamic class and carries its own
 * copy of the nested exception.
 */
#include <gtest/gtest.h>

#include <memory>

#include "webdav/PVException.h"

namespace {

// A handler whose type did not match would let the exception leave the test, which googletest
// reports as a failure, so the catch clauses are checks themselves.
TEST(PVExceptionTest, CaughtByRuntimeBase) {
  try {
    throw PVAuthenticationException("refused", 3);
  } catch (const ov::OVInvalidCredentialsException& error) {
    EXPECT_EQ(error.message(), "PVAuthenticationException[3]: refused");
  }
  try {
    throw PVNetworkException(2);
  } catch (const ov::OVNetworkException& error) {
    // Without a text the class name takes its place, which is why it appears twice.
    EXPECT_EQ(error.message(), "PVNetworkException[2]: PVNetworkException");
  }
  try {
    throw PVTimeoutException("slow", 1);
  } catch (const ov::OVTimeoutException& error) {
    EXPECT_STREQ(error.what(), "slow");
  }
  try {
    throw PVException("x", 0);
  } catch (const ov::OVException& error) {
    EXPECT_EQ(error.name(), "PVException");
  }
}

TEST(PVExceptionTest, DefaultAndCodeOnly) {
  PVException plain;
  EXPECT_EQ(plain.getCode(), 0);
  EXPECT_STREQ(plain.what(), "PVException");
  EXPECT_EQ(plain.name(), "PVException");
  EXPECT_EQ(PVAuthenticationException(7).message(),
            "PVAuthenticationException[7]: PVAuthenticationException");
}

TEST(PVExceptionTest, CloneKeepsClassMessageCodeAndNested) {
  PVNetworkException source("lookup failed", ov::OVTimeoutException("dns", 4), 2);
  const ov::OVException& base = source;
  // Cloning through the base reference shows that the call is dispatched to the derived class. The
  // caller owns the result, hence the unique_ptr.
  std::unique_ptr<ov::OVException> copy(base.clone());
  ASSERT_NE(dynamic_cast<PVNetworkException*>(copy.get()), nullptr);
  EXPECT_EQ(copy->message(), source.message());
  EXPECT_EQ(copy->getCode(), 2);
  ASSERT_NE(copy->nested(), nullptr);
  // Differing addresses show that the nested exception was copied as well, not shared with the
  // source.
  EXPECT_NE(copy->nested(), source.nested());
  EXPECT_NE(dynamic_cast<const ov::OVTimeoutException*>(copy->nested()), nullptr);
  EXPECT_EQ(copy->nested()->message(), "OVTimeoutException[4]: dns");

  PVAuthenticationException auth("who", 3);
  std::unique_ptr<ov::OVException> authCopy(static_cast<const ov::OVException&>(auth).clone());
  EXPECT_NE(dynamic_cast<ov::OVInvalidCredentialsException*>(authCopy.get()), nullptr);
  EXPECT_EQ(authCopy->message(), "PVAuthenticationException[3]: who");
}

}  // namespace
