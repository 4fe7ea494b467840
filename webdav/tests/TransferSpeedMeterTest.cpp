#include <gtest/gtest.h>

#include <cstdint>

#include "webdav/TransferSpeedMeter.h"

namespace {

const int64_t kSecond = 10000000;

TEST(TransferSpeedMeterTest, SmoothsTheCurrentSlotsRate) {
  int64_t now = 1000 * kSecond;
  TransferSpeedMeter meter([&] { return now; });
  EXPECT_EQ(meter.speed(), 0.0);

  meter.begin(nullptr);
  EXPECT_EQ(meter.speed(), 0.0);  // no elapsed time yet: unchanged
  now += 2 * kSecond;
  meter.addBytes(1048576);
  EXPECT_DOUBLE_EQ(meter.speed(), 128.0);  // 512 KiB/s sample, stored 0
  EXPECT_DOUBLE_EQ(meter.speed(), 224.0);  // the same sample advances the smoothing
  meter.finish();                          // finishing advances it once more
  EXPECT_DOUBLE_EQ(meter.speed(), 296.0);  // the new slot has no elapsed time yet
  EXPECT_EQ(meter.lastElapsed(), 2 * kSecond);
  EXPECT_EQ(meter.index(), 1);
}

TEST(TransferSpeedMeterTest, RingOfTenSlots) {
  int64_t now = 0;
  TransferSpeedMeter meter([&] { return now; });
  for (int i = 0; i < 10; ++i) {
    EXPECT_EQ(meter.index(), i);
    meter.begin(nullptr);
    now += kSecond;
    meter.addBytes(1024);
    meter.finish();
    EXPECT_EQ(meter.stream(), nullptr);
  }
  EXPECT_EQ(meter.index(), 0);
  meter.reset();
  EXPECT_EQ(meter.speed(), 0.0);
}

}  // namespace
