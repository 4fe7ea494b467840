/*
 * Checks the static service slots of PVAccountServices: api() and metadata() throw when theirs is
 * null, while pvApi() just returns null.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "modules/core/src/modules/parvel/PVAccountServices.h"
#include "modules/core/src/modules/parvel/PVSyncParvelAPI.h"
#include "modules/core/src/modules/parvel/PVSyncParvelWSAPI.h"
#include "modules/core/tests/storage/PVStorageTestSupport.h"
#include "runtime/base/OVException.h"

namespace {

// The message an accessor throws with, or "" when it returns.
template <class F>
std::string nullMessage(F accessor) {
  // Only the null pointer exception is turned into text; another type escapes and fails the test.
  try {
    accessor();
  } catch (const ov::OVNullPointerException& e) {
    return e.message();
  }
  return "";
}

class AccountServicesTest : public pvtest::StorageTest {};

TEST_F(AccountServicesTest, HandlesSayWhichServiceIsMissing) {
  // The slots are static and outlast a test, so they are emptied first.
  pv::PVAccountServices::setApi(nullptr);
  pv::PVAccountServices::setMetadata(nullptr);
  pv::PVAccountServices::setPvApi(nullptr);
  EXPECT_NE(nullMessage([] { pv::PVAccountServices::api(); }).find("WSAPI is null."),
            std::string::npos);
  EXPECT_NE(nullMessage([] { pv::PVAccountServices::metadata(); }).find("API is null."),
            std::string::npos);
  EXPECT_EQ(pv::PVAccountServices::pvApi(), nullptr);

  auto service =
      std::make_shared<pv::PVSyncParvelAPI>(ov::fs::OVPath(databaseFile().c_str()), nullptr);
  pv::PVAccountServices::setMetadata(service);
  EXPECT_EQ(pv::PVAccountServices::metadata(), service);
  // Filling the metadata slot leaves api() still throwing.
  EXPECT_NE(nullMessage([] { pv::PVAccountServices::api(); }), "");
  pv::PVAccountServices::setMetadata(nullptr);
  // Back to one owner: the slot dropped its reference and nothing else kept a copy.
  EXPECT_EQ(service.use_count(), 1);
}

}  // namespace
