/*
 * Tests ov::OVVersion, which takes up to three numbers out of a text by a regular expression, and
 * ov::OVArch, which maps architecture names to values. Versions are filled through assign() or a
 * constructor, then compared, printed and packed into one number. Very long inputs make sure that
 * the search copes with a whole server reply. The architecture tests run names both ways and check
 * the value chosen at compile time.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "runtime/utils/OVArch.h"
#include "runtime/utils/OVVersion.h"

namespace {

struct AssignCase {
  std::string text;
  // Capture groups 1 to 3 supply major, minor and patch, in that order.
  const char* pattern;
  int major;
  int minor;
  int patch;
};

TEST(OVVersionTest, AssignFromText) {
  const char* arch = ov::OVVersion::FormatVersionArch;
  const char* plain = ov::OVVersion::FormatVersion;
  const std::vector<AssignCase> cases = {
      {"Server 14.3.0 build 7", arch, 14, 3, 0},
      {"14.3", arch, 9, 9, 9},  // no match: unchanged
      {"1a2b3", arch, 1, 2, 3},
      {"123.4.5", plain, 1, 3, 4},  // the dots are wildcards
      {"14.3.0", plain, 14, 3, 0},
      {"v2.10.99-beta", plain, 2, 10, 99},
      {"", plain, 9, 9, 9},
      {"x", "(a)?(x)", 9, 9, 9},  // group 1 did not take part, group 2 is no number
      {"7", "([0-9])", 7, 9, 9},  // missing groups leave their fields
      // A long line after the version (a server's whole reply) is searched as well.
      {"Server 14.3.0 " + std::string(1 << 18, 'x'), arch, 14, 3, 0},
      {std::string(1 << 18, 'x') + " 2.0.1 " + std::string(1 << 18, 'y'), arch, 2, 0, 1},
      {"1.2.3" + std::string(1 << 18, '-'), "([0-9]).([0-9]).([0-9]).*.*", 1, 2, 3},
      {"7...", "([0-9])\\.*", 7, 9, 9},  // any number of dots, not any text
  };
  for (const auto& c : cases) {
    // Starting from 9.9.9 makes an untouched field visible: the pattern "([0-9])" on "7" has one
    // group, so the result is 7.9.9.
    ov::OVVersion version(9, 9, 9);
    version.assign(c.text, c.pattern);
    EXPECT_EQ(version.getMajor(), c.major) << c.text;
    EXPECT_EQ(version.getMinor(), c.minor) << c.text;
    EXPECT_EQ(version.getPatch(), c.patch) << c.text;
    EXPECT_EQ(version.arch().type(), ov::OVArch::UNKNOWN) << c.text;
  }
  // Unlike assign(), the constructor has no earlier values to keep, so a text without a match
  // gives 0.0.0.
  EXPECT_EQ(ov::OVVersion("no version", plain), ov::OVVersion(0, 0, 0));
  EXPECT_EQ(ov::OVVersion("14.3.0", plain), ov::OVVersion(14, 3, 0));
  ov::OVVersion version;
  // A malformed pattern is reported to the caller and not treated as "no match".
  EXPECT_THROW(version.assign("1.2.3", "(["), std::regex_error);
}

TEST(OVVersionTest, Comparison) {
  struct Case {
    ov::OVVersion left;
    ov::OVVersion right;
    int expected;
  };
  // Fields compare as numbers from major to patch, so 1.10.0 is above 1.9.0 although it sorts
  // lower as text. Negative fields are ordered too.
  const std::vector<Case> cases = {
      {{2, 0, 0}, {1, 9, 9}, 1},    {{1, 2, 3}, {1, 2, 3}, 0},  {{1, 10, 0}, {1, 9, 0}, 1},
      {{1, 2, 3}, {1, 2, 4}, -1},   {{0, 0, 0}, {0, 0, 1}, -1}, {{-1, 0, 0}, {0, 0, 0}, -1},
      {{14, 3, 0}, {14, 2, 99}, 1},
  };
  for (const auto& c : cases) {
    const auto name = c.left.toString("{0}.{1}.{2}") + " vs " + c.right.toString("{0}.{1}.{2}");
    EXPECT_EQ(c.left.compare(c.right), c.expected) << name;
    // Swapping the sides must flip the sign. The six operators below have to agree with compare().
    EXPECT_EQ(c.right.compare(c.left), -c.expected) << name;
    EXPECT_EQ(c.left == c.right, c.expected == 0) << name;
    EXPECT_EQ(c.left != c.right, c.expected != 0) << name;
    EXPECT_EQ(c.left < c.right, c.expected < 0) << name;
    EXPECT_EQ(c.left <= c.right, c.expected <= 0) << name;
    EXPECT_EQ(c.left > c.right, c.expected > 0) << name;
    EXPECT_EQ(c.left >= c.right, c.expected >= 0) << name;
  }
}

TEST(OVVersionTest, PrintingAndNumber) {
  EXPECT_EQ(ov::OVVersion(14, 3, 0).toString("{0}.{1}.{2}"), "14.3.0");
  EXPECT_EQ(ov::OVVersion(1, 2, 3).toString("v{2}-{0}"), "v3-1");
  // Major is shifted by 16 bits and minor by 8: 14 * 65536 + 3 * 256 + 0 = 918272.
  EXPECT_EQ(ov::OVVersion(14, 3, 0).toNumber(), 918272u);
  // Patch contributes only its low eight bits, 300 - 256 = 44, so 1.2.300 and 1.2.44 share one
  // number. Use compare() where that matters.
  EXPECT_EQ(ov::OVVersion(1, 2, 300).toNumber(), (1u << 16) | (2u << 8) | 44u);
  // The format has arguments 0 to 2 only; an index beyond them throws.
  EXPECT_THROW(ov::OVVersion(1, 2, 3).toString("{3}"), fmt::format_error);

  const ov::OVVersion original(4, 5, 6);
  ov::OVVersion copy(original);
  ov::OVVersion moved(std::move(copy));
  EXPECT_EQ(moved, original);
}

TEST(OVArchTest, NamesAndCompiledArch) {
  struct Case {
    const char* text;
    ov::OVArch::OVArchType type;
  };
  const std::vector<Case> cases = {
      {"UNKNOWN", ov::OVArch::UNKNOWN}, {"x86", ov::OVArch::X86},
      {"x64", ov::OVArch::X64},         {"ARMV7", ov::OVArch::ARMV7},
      {"ARMV7A", ov::OVArch::ARMV7A},   {"ARM64", ov::OVArch::ARM64},
      {"MIPS", ov::OVArch::MIPS},
  };
  for (const auto& c : cases) {
    const ov::OVArch arch{std::string(c.text)};
    EXPECT_EQ(arch.type(), c.type) << c.text;
    EXPECT_EQ(arch.toString(), c.text) << c.text;
    EXPECT_EQ(static_cast<std::string>(arch), c.text) << c.text;
  }
  // Names must match exactly: case and a trailing space both count, and a name that is not known
  // gives UNKNOWN without an exception.
  for (const char* unknown : {"X64", "", "x64 ", "arm64"}) {
    EXPECT_EQ(ov::OVArch(std::string(unknown)).type(), ov::OVArch::UNKNOWN) << unknown;
  }
  // A value outside the enumeration prints as UNKNOWN too.
  EXPECT_EQ(ov::OVArch(static_cast<ov::OVArch::OVArchType>(42)).toString(), "UNKNOWN");

  const ov::OVArch compiled(ov::OVArch::CompiledArch);
  EXPECT_EQ(ov::OVArch(compiled.toString()), compiled);
#if defined(__x86_64__)
  // Pins CompiledArch to the platform's predefined macro; on other platforms only the round trip
  // above is checked.
  EXPECT_EQ(ov::OVArch(std::string("x64")), ov::OVArch::CompiledArch);
#elif defined(__aarch64__)
  EXPECT_EQ(ov::OVArch(std::string("ARM64")), ov::OVArch::CompiledArch);
#endif
}

}  // namespace
