#include <gtest/gtest.h>

#include "runtime/base/OVAutoPtr.h"
#include "runtime/base/OVData.h"
#include "runtime/base/OVErrorType.h"
#include "runtime/base/OVException.h"
#include "runtime/base/OVRef.h"
#include "runtime/base/OVSharedPtr.h"

namespace {

TEST(OVExceptionTest, MessageRendering) {
  EXPECT_EQ(ov::OVException("x", 7).message(), "OVException[7]: x");
  EXPECT_EQ(ov::OVNullPointerException(0).message(),
            "OVNullPointerException[0]: OVNullPointerException");
}

}  // namespace
