#include "runtime/platform/cloudfiles/OVCfEntryRecord.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using ov::platform::cloudfiles::OVCfEntryRecord;

namespace {

std::string bytes(std::initializer_list<int> values) {
  std::string text;
  for (int value : values) text.push_back(static_cast<char>(value));
  return text;
}

std::string le32(uint32_t value) {
  std::string text;
  for (int i = 0; i < 4; ++i) text.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
  return text;
}

std::string le64(uint64_t value) {
  std::string text;
  for (int i = 0; i < 8; ++i) text.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
  return text;
}

}  // namespace

// What is written reads back the same, at the byte offsets the header gives.
TEST(OVCfEntryRecordTest, RoundTripsAtTheDocumentedOffsets) {
  struct Case {
    const char* name;
    uint32_t state;
    uint32_t pin;
    std::vector<uint8_t> identity;
    int64_t modifiedNs;
    int64_t changeNs;
  };
  const std::vector<Case> cases = {
      {"placeholder, no identity", 1, 0, {}, 0, 0},
      {"in sync, pinned",
       1 | 2,
       3,
       {'i', 'd', 0, 0xFF},
       1700000000123456789LL,
       1700000000125456789LL},
      {"partial", 1 | 4, 1, std::vector<uint8_t>(255, 0xAB), -1, -5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    OVCfEntryRecord entry;
    entry.state = c.state;
    entry.pin = c.pin;
    entry.identity = c.identity;
    entry.stampSize = 0x0102030405060708ULL;
    entry.stampModifiedNs = c.modifiedNs;
    entry.stampChangeNs = c.changeNs;
    entry.attributes = 0x00401002u;
    const std::string text = OVCfEntryRecord::encode(entry);
    const size_t n = c.identity.size();
    ASSERT_EQ(text.size(), 4 + n + 28);
    EXPECT_EQ(text.substr(0, 4),
              bytes({3, static_cast<int>(c.state), static_cast<int>(c.pin), static_cast<int>(n)}));
    EXPECT_EQ(text.substr(4, n), std::string(c.identity.begin(), c.identity.end()));
    EXPECT_EQ(text.substr(4 + n, 8), le64(entry.stampSize));
    EXPECT_EQ(text.substr(12 + n, 8), le64(static_cast<uint64_t>(c.modifiedNs)));
    EXPECT_EQ(text.substr(20 + n, 8), le64(static_cast<uint64_t>(c.changeNs)));
    EXPECT_EQ(text.substr(28 + n, 4), bytes({0x02, 0x10, 0x40, 0x00}));

    OVCfEntryRecord read;
    ASSERT_TRUE(OVCfEntryRecord::decode(text, read));
    EXPECT_EQ(read.state, c.state);
    EXPECT_EQ(read.pin, c.pin);
    EXPECT_EQ(read.identity, c.identity);
    EXPECT_EQ(read.stampSize, entry.stampSize);
    EXPECT_EQ(read.stampModifiedNs, c.modifiedNs);
    EXPECT_EQ(read.stampChangeNs, c.changeNs);
    EXPECT_EQ(read.attributes, entry.attributes);
    EXPECT_EQ(read.version, 3);
  }
  // An identity past 255 bytes is cut to fit its length byte.
  OVCfEntryRecord longer;
  longer.state = 1;
  longer.identity.assign(300, 7);
  OVCfEntryRecord read;
  ASSERT_TRUE(OVCfEntryRecord::decode(OVCfEntryRecord::encode(longer), read));
  EXPECT_EQ(read.identity.size(), 255u);
}

// The mode of a file held unreadable follows the version 3 record while it is held.
TEST(OVCfEntryRecordTest, CarriesTheHeldModeAfterTheRecordWhileItIsHeld) {
  OVCfEntryRecord entry;
  entry.state = 1 | 4;
  entry.identity = {9, 8};
  entry.heldMode = OVCfEntryRecord::kHeld | OVCfEntryRecord::kHeldInSync | 0640;
  const std::string text = OVCfEntryRecord::encode(entry);
  ASSERT_EQ(text.size(), 4 + 2 + 32u);
  EXPECT_EQ(text.substr(34, 4), le32(entry.heldMode));
  OVCfEntryRecord read;
  ASSERT_TRUE(OVCfEntryRecord::decode(text, read));
  EXPECT_EQ(read.heldMode, entry.heldMode);
  EXPECT_EQ(read.identity, entry.identity);
  // Without a held mode the record keeps its length, and reads with none.
  entry.heldMode = 0;
  ASSERT_EQ(OVCfEntryRecord::encode(entry).size(), 4 + 2 + 28u);
  ASSERT_TRUE(OVCfEntryRecord::decode(OVCfEntryRecord::encode(entry), read));
  EXPECT_EQ(read.heldMode, 0u);
  // Only version 3 carries it; a version 2 record of that length does not read.
  std::string older = text;
  older[0] = 2;
  EXPECT_FALSE(OVCfEntryRecord::decode(older, read));
}

// Records written before the change time was kept still read, and never as unchanged.
TEST(OVCfEntryRecordTest, ReadsVersionOneWithoutAChangeTime) {
  const std::string text = bytes({1, 1 | 2, 2, 3}) + "abc" + le64(42) + le64(1000);
  OVCfEntryRecord read;
  ASSERT_TRUE(OVCfEntryRecord::decode(text, read));
  EXPECT_EQ(read.state, 3u);
  EXPECT_EQ(read.pin, 2u);
  EXPECT_EQ(read.identity, (std::vector<uint8_t>{'a', 'b', 'c'}));
  EXPECT_EQ(read.stampSize, 42u);
  EXPECT_EQ(read.stampModifiedNs, 1000);
  EXPECT_EQ(read.stampChangeNs, -1);
  EXPECT_EQ(read.attributes, 0u);
  EXPECT_EQ(read.version, 1);
}

// Records written before the attribute bits were kept in them still read; their bits
// live beside them (read by OVCfEntryAttribute).
TEST(OVCfEntryRecordTest, ReadsVersionTwoWithoutAttributeBits) {
  const std::string text = bytes({2, 1 | 4, 1, 2}) + "id" + le64(7) + le64(8) + le64(9);
  OVCfEntryRecord read;
  ASSERT_TRUE(OVCfEntryRecord::decode(text, read));
  EXPECT_EQ(read.state, 5u);
  EXPECT_EQ(read.pin, 1u);
  EXPECT_EQ(read.identity, (std::vector<uint8_t>{'i', 'd'}));
  EXPECT_EQ(read.stampSize, 7u);
  EXPECT_EQ(read.stampModifiedNs, 8);
  EXPECT_EQ(read.stampChangeNs, 9);
  EXPECT_EQ(read.attributes, 0u);
  EXPECT_EQ(read.version, 2);
  // Written again, it is a version 3 record holding the same values.
  read.attributes = 0x1000;
  OVCfEntryRecord again;
  ASSERT_TRUE(OVCfEntryRecord::decode(OVCfEntryRecord::encode(read), again));
  EXPECT_EQ(again.version, 3);
  EXPECT_EQ(again.stampChangeNs, 9);
  EXPECT_EQ(again.attributes, 0x1000u);
  // The mark of a rewrite under way is no attribute of the file.
  read.attributes |= OVCfEntryRecord::kAttributeRewriting;
  ASSERT_TRUE(OVCfEntryRecord::decode(OVCfEntryRecord::encode(read), again));
  EXPECT_EQ(again.attributes, 0x1000u);
}

TEST(OVCfEntryRecordTest, RefusesWhatIsNoPlaceholderRecord) {
  const std::string good =
      bytes({3, 1, 0, 0}) + le64(1) + le64(2) + le64(3) + bytes({0, 0x10, 0, 0});
  struct Case {
    const char* name;
    std::string text;
  };
  const std::vector<Case> cases = {
      {"empty", ""},
      {"short header", bytes({2, 1, 0})},
      {"unknown version", bytes({4, 1, 0, 0}) + le64(1) + le64(2) + le64(3) + le64(4)},
      {"version 0", bytes({0, 1, 0, 0}) + le64(1) + le64(2) + le64(3)},
      {"one byte short", good.substr(0, good.size() - 1)},
      {"one byte long", good + "x"},
      {"version 1 with a change time", bytes({1, 1, 0, 0}) + le64(1) + le64(2) + le64(3)},
      {"version 2 with attribute bits", bytes({2, 1, 0, 0}) + good.substr(4)},
      {"identity longer than the record", bytes({3, 1, 0, 200}) + good.substr(4)},
      {"no placeholder flag", bytes({3, 2, 0, 0}) + good.substr(4)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    OVCfEntryRecord read;
    EXPECT_FALSE(OVCfEntryRecord::decode(c.text, read));
  }
  OVCfEntryRecord read;
  EXPECT_TRUE(OVCfEntryRecord::decode(good, read));
}
