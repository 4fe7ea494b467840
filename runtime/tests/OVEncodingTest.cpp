/*
 * Checks the text conversions between UTF-8 and UTF-16 on two levels: whole strings through
 * OVUnicodeConverter, and single sequences through the two encoding classes that OVTextConverter
 * joins into a converter. Tables of literal input and expected output drive the larger tests.
 * Invalid input is marked differently by direction: towards UTF-16 each bad part becomes the unit
 * FFFF, towards UTF-8 a bad surrogate becomes "?" and is counted. The encodings report through
 * their return value, where a negative number means either invalid or how many bytes are needed.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "runtime/utils/OVTextConverter.h"
#include "runtime/utils/OVUTF16Encoding.h"
#include "runtime/utils/OVUTF8Encoding.h"
#include "runtime/utils/OVUnicodeConverter.h"

namespace {

// Takes ints because values such as 0xC3 do not fit a signed char, and a braced list of char would
// reject them as narrowing.
std::string bytes(std::initializer_list<int> values) {
  std::string out;
  for (int v : values) out.push_back(static_cast<char>(v));
  return out;
}

struct Utf8Case {
  const char* name;
  std::string input;
  std::u16string expected;
};

// UTF-8 to UTF-16, valid input and every kind of invalid input RFC 3629 rules out. An
// invalid sequence ends at the first byte that cannot continue it, so each maximal bad
// part gives one FFFF and the byte after it is read again.
TEST(OVUnicodeConverterTest, Utf8ToUtf16) {
  // Two rows show the rule at work. F0 9F 98 is a good start of a four-byte form, so with a
  // backslash behind it the three bytes give one FFFF and the backslash survives. In ED A0 80 the
  // A0 may not follow ED, so ED ends alone and A0 and 80 are stray: three FFFF. Some literals are
  // split in two because a \x escape swallows every hex digit after it, and "\xFFFFb" would be one
  // escape.
  const std::vector<Utf8Case> cases = {
      {"empty", "", u""},
      {"ascii", "a/b\\c", u"a/b\\c"},
      {"two bytes", bytes({0xC3, 0xA9}), u"\u00E9"},
      {"three bytes", bytes({0xE2, 0x82, 0xAC}), u"\u20AC"},
      {"four bytes to pair", bytes({0xF0, 0x9F, 0x98, 0x80}), u"\xD83D\xDE00"},
      {"largest code point", bytes({0xF4, 0x8F, 0xBF, 0xBF}), u"\xDBFF\xDFFF"},
      {"last before surrogates", bytes({0xED, 0x9F, 0xBF}), u"\uD7FF"},
      {"stray FF", bytes({0xFF}), u"\xFFFF"},
      {"stray continuation", bytes({'a', 0x80, 'b'}),
       u"a\xFFFF"
       u"b"},
      {"truncated at end", bytes({'x', 0xE2, 0x82}), u"x\xFFFF"},
      {"overlong slash C0 AF", bytes({0xC0, 0xAF}), u"\xFFFF\xFFFF"},
      {"overlong backslash C1 9C", bytes({0xC1, 0x9C}), u"\xFFFF\xFFFF"},
      {"overlong slash E0 80 AF", bytes({0xE0, 0x80, 0xAF}), u"\xFFFF\xFFFF\xFFFF"},
      {"overlong slash F0 80 80 AF", bytes({0xF0, 0x80, 0x80, 0xAF}), u"\xFFFF\xFFFF\xFFFF\xFFFF"},
      {"encoded surrogate ED A0 80", bytes({0xED, 0xA0, 0x80}), u"\xFFFF\xFFFF\xFFFF"},
      {"above 10FFFF F4 90 80 80", bytes({0xF4, 0x90, 0x80, 0x80}), u"\xFFFF\xFFFF\xFFFF\xFFFF"},
      {"lead F5", bytes({0xF5, 0x80, 0x80, 0x80}), u"\xFFFF\xFFFF\xFFFF\xFFFF"},
      {"five-byte form", bytes({0xF8, 0x88, 0x80, 0x80, 0x80}), u"\xFFFF\xFFFF\xFFFF\xFFFF\xFFFF"},
      {"bad continuation keeps next char", bytes({0xC3, '/', 'x'}), u"\xFFFF/x"},
      {"bad third byte", bytes({0xE2, 0x82, 'A'}),
       u"\xFFFF"
       u"A"},
      {"truncated then ascii", bytes({0xF0, 0x9F, 0x98, '\\'}), u"\xFFFF\\"},
  };
  for (const auto& c : cases) {
    // The old content must be gone afterwards: convert replaces its output, it does not append.
    std::u16string out = u"stale";
    ov::OVUnicodeConverter::convert(c.input, out);
    EXPECT_EQ(out, c.expected) << c.name;
    // A C string ends at its first zero byte, so a row containing one could not match the full
    // expected text here.
    if (c.input.find('\0') == std::string::npos) {
      std::u16string fromC;
      ov::OVUnicodeConverter::convert(c.input.c_str(), fromC);
      EXPECT_EQ(fromC, c.expected) << c.name << " (C string)";
    }
  }
}

// A null pointer counts as empty text: the output is cleared and, towards UTF-8, no error is
// counted.
TEST(OVUnicodeConverterTest, NullAndEmptyCStrings) {
  std::u16string out = u"stale";
  ov::OVUnicodeConverter::convert(static_cast<const char*>(nullptr), out);
  EXPECT_TRUE(out.empty());
  out = u"stale";
  ov::OVUnicodeConverter::convert("", out);
  EXPECT_TRUE(out.empty());
  std::string narrow = "stale";
  EXPECT_EQ(ov::OVUnicodeConverter::convert(static_cast<const char16_t*>(nullptr), narrow), 0);
  EXPECT_TRUE(narrow.empty());
}

// errors is the value convert returns, one for each surrogate that had to be replaced.
struct Utf16Case {
  const char* name;
  std::u16string input;
  std::string expected;
  int errors;
};

TEST(OVUnicodeConverterTest, Utf16ToUtf8) {
  // A high surrogate is bad as soon as the next unit is not a low one, and that next unit is then
  // read afresh. So D800 D83D DE00 gives "?" for the first unit and a whole four-byte character
  // for the pair, with one error.
  const std::vector<Utf16Case> cases = {
      {"empty", u"", "", 0},
      {"ascii", u"abc", "abc", 0},
      {"latin", u"\u00E9", bytes({0xC3, 0xA9}), 0},
      {"bmp", u"\u20AC", bytes({0xE2, 0x82, 0xAC}), 0},
      {"pair", u"\xD83D\xDE00", bytes({0xF0, 0x9F, 0x98, 0x80}), 0},
      {"lone high at end", u"a\xD800", "a?", 1},
      {"high then letter keeps the letter",
       u"\xD800"
       u"A"
       u"b",
       "?Ab", 1},
      {"high then slash keeps the slash", u"a\xD800/b", "a?/b", 1},
      {"lone low replaced", u"\xDC00", "?", 1},
      {"low then pair", u"\xDC00\xD83D\xDE00", "?" + bytes({0xF0, 0x9F, 0x98, 0x80}), 1},
      {"reversed pair", u"\xDE00\xD83D", "??", 2},
      {"high then private use", u"\xD800\xE000", "?" + bytes({0xEE, 0x80, 0x80}), 1},
      {"two bad highs", u"\xD800\xD800", "??", 2},
      {"high before a pair", u"\xD800\xD83D\xDE00", "?" + bytes({0xF0, 0x9F, 0x98, 0x80}), 1},
  };
  for (const auto& c : cases) {
    std::string out = "stale";
    EXPECT_EQ(ov::OVUnicodeConverter::convert(c.input, out), c.errors) << c.name;
    EXPECT_EQ(out, c.expected) << c.name;
    std::string fromC;
    ov::OVUnicodeConverter::convert(c.input.c_str(), fromC);
    EXPECT_EQ(fromC, c.expected) << c.name << " (C string)";
  }
}

TEST(OVUnicodeConverterTest, RoundTripOfEveryScalarValue) {
  std::u16string wide;
  // Below 0x3000 the loop takes each code point, above that one in 97, which still reaches the
  // three-byte and four-byte forms. Zero is left out.
  for (char32_t c = 1; c <= 0x10FFFF; c += (c < 0x3000 ? 1 : 97)) {
    // Surrogates are no characters of their own; a lone one would come back as "?" and break the
    // comparison.
    if (c >= 0xD800 && c <= 0xDFFF) continue;
    if (c <= 0xFFFF) {
      wide.push_back(static_cast<char16_t>(c));
    } else {
      // Builds the pair by hand, independent of the converter. For 0x1F600 the offset is 0xF600:
      // its upper ten bits 0x3D give D83D, its lower ten bits 0x200 give DE00.
      wide.push_back(static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10)));
      wide.push_back(static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF)));
    }
  }
  const std::string narrow = ov::OVUnicodeConverter::toUTF8(wide);
  EXPECT_EQ(ov::OVUnicodeConverter::toUTF16(narrow), wide);
}

TEST(OVUTF8EncodingTest, DecodeResults) {
  const OVUTF8Encoding utf8;
  // length is what decode is told it has, which may be less than input holds. The result is a code
  // point, -1 for an invalid sequence, or -n when n bytes in total are needed: C3 with length 1
  // gives -2.
  struct Case {
    const char* name;
    std::string input;
    int length;
    int expected;
  };
  const std::vector<Case> cases = {
      {"ascii", "A", 1, 'A'},
      {"needs two", bytes({0xC3, 0xA9}), 1, -2},
      {"needs four", bytes({0xF0, 0x9F}), 2, -4},
      {"five-byte form needs five", bytes({0xF8}), 1, -5},
      {"six-byte form needs six", bytes({0xFC}), 1, -6},
      {"five-byte form invalid", bytes({0xF8, 0x88, 0x80, 0x80, 0x80}), 5, -1},
      {"complete two", bytes({0xC3, 0xA9}), 2, 0xE9},
      {"complete four", bytes({0xF0, 0x9F, 0x98, 0x80}), 4, 0x1F600},
      {"continuation lead", bytes({0x80}), 1, -1},
      {"FE", bytes({0xFE}), 1, -1},
      {"overlong", bytes({0xC0, 0xAF}), 2, -1},
      {"surrogate", bytes({0xED, 0xA0, 0x80}), 3, -1},
      {"bad continuation", bytes({0xC3, 0x41}), 2, -1},
  };
  for (const auto& c : cases) {
    const auto* data = reinterpret_cast<const unsigned char*>(c.input.data());
    EXPECT_EQ(utf8.decode(data, c.length), c.expected) << c.name;
  }
  const unsigned char lead[] = {0xE2};
  // The lead byte alone settles the length, even when the rest is not there yet; with no byte at
  // all the answer is -1.
  EXPECT_EQ(utf8.sequenceLength(lead, 1), 3);
  EXPECT_EQ(utf8.sequenceLength(lead, 0), -1);
}

TEST(OVUTF8EncodingTest, EncodeLengthsAndLimits) {
  const OVUTF8Encoding utf8;
  unsigned char buffer[6] = {};
  EXPECT_EQ(utf8.encode(0x7F, buffer, 6), 1);
  EXPECT_EQ(utf8.encode(0x7FF, buffer, 6), 2);
  EXPECT_EQ(utf8.encode(0xFFFF, buffer, 6), 3);
  EXPECT_EQ(utf8.encode(0x10FFFF, buffer, 6), 4);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), 4), bytes({0xF4, 0x8F, 0xBF, 0xBF}));
  // Zero means the value has no UTF-8 form, so it cannot be mistaken for a length.
  EXPECT_EQ(utf8.encode(0x110000, buffer, 6), 0);
  EXPECT_EQ(utf8.encode(-1, buffer, 6), 0);
  // Too short a buffer: the length is reported and nothing is written.
  unsigned char small[1] = {0x55};
  EXPECT_EQ(utf8.encode(0xE9, small, 1), 2);
  EXPECT_EQ(small[0], 0x55);
  // A null buffer of size zero is a way to ask for the length alone.
  EXPECT_EQ(utf8.encode(0xE9, nullptr, 0), 2);
}

TEST(OVUTF16EncodingTest, DecodeAndEncode) {
  const OVUTF16Encoding utf16;
  // Little-endian bytes of D83D DE00, the pair for 0x1F600. One byte is not even a unit (-2); two
  // bytes show a high surrogate, which needs its partner (-4).
  const unsigned char pair[] = {0x3D, 0xD8, 0x00, 0xDE};
  EXPECT_EQ(utf16.decode(pair, 1), -2);
  EXPECT_EQ(utf16.decode(pair, 2), -4);
  EXPECT_EQ(utf16.decode(pair, 4), 0x1F600);
  EXPECT_EQ(utf16.sequenceLength(pair, 4), 4);
  EXPECT_EQ(utf16.sequenceLength(pair, 1), -2);
  const unsigned char lowAlone[] = {0x00, 0xDC};
  EXPECT_EQ(utf16.decode(lowAlone, 2), -1);
  EXPECT_EQ(utf16.invalidSequenceLength(lowAlone, 2), 2);
  const unsigned char highThenA[] = {0x00, 0xD8, 0x41, 0x00};
  EXPECT_EQ(utf16.decode(highThenA, 4), -1);
  // Skipping two bytes, not four, drops the lone surrogate and keeps the "A" behind it.
  EXPECT_EQ(utf16.invalidSequenceLength(highThenA, 4), 2);

  unsigned char buffer[4] = {};
  EXPECT_EQ(utf16.encode(0x1F600, buffer, 4), 4);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), 4), bytes({0x3D, 0xD8, 0x00, 0xDE}));
  EXPECT_EQ(utf16.encode(0x41, buffer, 4), 2);
  EXPECT_EQ(buffer[0], 0x41);
  EXPECT_EQ(buffer[1], 0x00);
}

TEST(OVTextConverterTest, AppendsCountsAndTransforms) {
  const OVUTF8Encoding utf8;
  const OVUTF16Encoding utf16;
  // UTF-8 to UTF-16 bytes, appended behind what is there.
  const OVTextConverter toWide(utf8, utf16, '?');
  std::string out = "XY";
  const std::string input = "a" + bytes({0xC0, 0xAF}) + "b";
  // C0 and AF are two errors, each giving one "?". The expected text is "XY" plus four two-byte
  // units, and its length of 10 is spelled out because the zero bytes would otherwise end the
  // literal.
  EXPECT_EQ(toWide.convert(input.data(), static_cast<int>(input.size()), out), 2);
  EXPECT_EQ(out, std::string("XYa\0?\0?\0b\0", 10));

  // A transform sees every code point, the replacement included.
  const OVTextConverter same(utf8, utf8, '?');
  std::string upper;
  const std::string mixed = "ab" + bytes({0xFF}) + bytes({0xC3, 0xA9});
  const int errors = same.convert(mixed.data(), static_cast<int>(mixed.size()), upper,
                                  [](int c) { return (c >= 'a' && c <= 'z') ? c - 32 : c; });
  EXPECT_EQ(errors, 1);
  EXPECT_EQ(upper, "AB?" + bytes({0xC3, 0xA9}));

  // A code point the target cannot encode becomes the replacement without an error.
  std::string replaced;
  // 0x200000 lies above 0x10FFFF, so encoding fails for both letters. The returned count covers
  // bad input alone and stays 0.
  EXPECT_EQ(same.convert("ab", 2, replaced, [](int) { return 0x200000; }), 0);
  EXPECT_EQ(replaced, "??");

  // Truncated input at the end counts one error for the whole tail.
  std::string tail;
  const std::string truncated = bytes({'z', 0xF0, 0x9F, 0x98});
  EXPECT_EQ(same.convert(truncated.data(), static_cast<int>(truncated.size()), tail), 1);
  EXPECT_EQ(tail, "z?");
}

}  // namespace
