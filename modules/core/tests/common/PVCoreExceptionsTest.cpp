/*
 * Checks the exception classes of the core module: the default message is the class name,
 * message() reads name[code]: text, and cloning, throwing and assigning keep class, code and
 * nested exception.
 */
#include <gtest/gtest.h>

#include <memory>

#include "modules/core/src/common/PVCoreExceptions.h"

namespace {

TEST(PVCoreExceptionsTest, NamesAndDefaults) {
  pv::PVBadStateException state;
  EXPECT_STREQ(state.what(), "PVBadStateException");
  EXPECT_EQ(state.name(), "PVBadStateException");
  EXPECT_EQ(state.getCode(), 0);
  EXPECT_EQ(pv::PVRuntimeException("module did not start", 0).message(),
            "PVRuntimeException[0]: module did not start");
  EXPECT_EQ(pv::PVMismatchUserException(0).message(),
            "PVMismatchUserException[0]: PVMismatchUserException");
  EXPECT_EQ(pv::PVMismatchUUIDException(5).name(), "PVMismatchUUIDException");
}

TEST(PVCoreExceptionsTest, CloneIsCaughtAsItsOwnClass) {
  pv::PVMismatchUUIDException source("uuid differs", ov::OVNetworkException("cause", 9), 3);
  // Cloned through the base reference, so only a clone overridden in the class itself can return
  // the right dynamic type. The caller owns the result.
  std::unique_ptr<ov::OVException> copy(static_cast<const ov::OVException&>(source).clone());
  auto* typed = dynamic_cast<pv::PVMismatchUUIDException*>(copy.get());
  ASSERT_NE(typed, nullptr);
  bool caughtAsOwnClass = false;
  try {
    // throw copies by static type, so the typed pointer is needed; throwing *copy would slice the
    // object to OVException.
    throw *typed;
  } catch (const pv::PVMismatchUUIDException& error) {
    caughtAsOwnClass = true;
    EXPECT_EQ(error.message(), "PVMismatchUUIDException[3]: uuid differs");
    EXPECT_EQ(error.getCode(), 3);
    ASSERT_NE(error.nested(), nullptr);
    EXPECT_EQ(error.nested()->message(), "OVNetworkException[9]: cause");
  }
  EXPECT_TRUE(caughtAsOwnClass);

  // Copies own their nested exception: the source dies first without harm.
  auto* held = new pv::PVRuntimeException("outer", pv::PVBadStateException(1), 0);
  pv::PVRuntimeException assigned(0);
  // The nested exception must be cloned here, since held is deleted before it is read.
  assigned = *held;
  delete held;
  ASSERT_NE(assigned.nested(), nullptr);
  EXPECT_EQ(assigned.nested()->name(), "PVBadStateException");
}

}  // namespace
