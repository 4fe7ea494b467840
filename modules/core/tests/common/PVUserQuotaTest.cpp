/*
 * Checks a pair of used and available sizes and its "used;available" text form, in two separate
 * types that behave alike. A value is -1 until it is set, and text that does not give exactly two
 * numbers leaves the pair as it was.
 */
#include <gtest/gtest.h>

#include <string>
#include <type_traits>

#include "modules/core/src/common/PVUserQuota.h"

namespace {

TEST(PVUserQuotaTest, DefaultAndTextForm) {
  pv::meta::PVUserQuota quota;
  EXPECT_EQ(quota.usedSize(), -1);
  EXPECT_EQ(quota.availableSize(), -1);
  EXPECT_EQ(std::string(quota), "-1;-1");
  EXPECT_EQ(std::string(pv::api::PVUserQuota(1024, 4096)), "1024;4096");
  EXPECT_EQ(std::string(pv::api::PVUserQuota(-5, 9000000000ll)), "-5;9000000000");
  // Two identical types that only meet through their text form.
  static_assert(!std::is_convertible<pv::meta::PVUserQuota, pv::api::PVUserQuota>::value,
                "distinct types");
}

TEST(PVUserQuotaTest, ParseTable) {
  struct Row {
    const char* name;
    const char* text;
    int64_t used, available;
  } rows[] = {
      {"plain", "1024;4096", 1024, 4096},
      {"unparsable piece dropped first", "x;1024;4096", 1024, 4096},
      {"units stop the number", "12kB;40kB", 12, 40},
      {"leading blanks and sign", " -1; +7", -1, 7},
      {"three numbers", "1;2;3", -1, -1},
      {"one number", "5", -1, -1},
      {"empty", "", -1, -1},
      {"out of range piece dropped", "99999999999999999999;1;2", 1, 2},
  };
  for (const Row& row : rows) {
    // Pieces that are no number or do not fit are dropped before counting, so
    // "99999999999999999999;1;2" still yields 1 and 2, whereas "1;2;3" has three and leaves both
    // at -1.
    pv::meta::PVUserQuota fromText(row.text);
    EXPECT_EQ(fromText.usedSize(), row.used) << row.name;
    EXPECT_EQ(fromText.availableSize(), row.available) << row.name;
    pv::api::PVUserQuota assigned;
    assigned.fromString(row.text);
    EXPECT_EQ(assigned.usedSize(), row.used) << row.name;
    EXPECT_EQ(assigned.availableSize(), row.available) << row.name;
  }
}

TEST(PVUserQuotaTest, BadTextKeepsValueAndRoundTrip) {
  pv::api::PVUserQuota quota(1024, 4096);
  // Starting from set values shows that refused text keeps them; from a default pair, -1 could
  // also mean a reset.
  quota.assign("7");
  EXPECT_EQ(quota.usedSize(), 1024);
  EXPECT_EQ(quota.availableSize(), 4096);
  pv::meta::PVUserQuota back(static_cast<std::string>(quota));
  EXPECT_EQ(std::string(back), "1024;4096");
  pv::meta::PVUserQuota copy;
  copy = back;
  EXPECT_EQ(copy.availableSize(), 4096);
}

}  // namespace
