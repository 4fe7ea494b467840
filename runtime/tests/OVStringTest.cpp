/*
 * Checks number parsing and formatting, string helpers and the OVAny value type, mostly by running
 * tables of inputs against expected results. Bad input is answered in different ways, and the
 * tests fix which: the number parsers return false and leave the output alone, urldecode copies
 * broken escapes through, and base64decode and the OVAny casts throw. Trimming and ASCII
 * lowercasing change the caller's string, while the other string helpers are checked by what they
 * return or pass to a callback. Non-ASCII text is mostly spelled as byte escapes, so the exact
 * bytes are visible.
 */
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <climits>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "runtime/base/OVException.h"
#include "runtime/utils/OVAny.h"
#include "runtime/utils/OVNumber.h"
#include "runtime/utils/OVString.h"

namespace {

// `value` counts only when `ok` is true; for refused text the test expects its own starting number
// instead.
struct IntCase {
  const char* text;
  bool ok;
  int value;
};

// Parsing skips leading white space, takes a sign and stops at the first non-digit, so " -42x"
// gives -42 and "0x1F" gives 0. Text without a digit is refused, and so is a number one past
// either end of the int range, which is not clamped.
TEST(OVNumberTest, TryParseIntBoundaries) {
  const std::vector<IntCase> cases = {
      {"", false, 0},
      {"abc", false, 0},
      {"-", false, 0},
      {"   ", false, 0},
      {"99999999999", false, 0},
      {"2147483648", false, 0},
      {"-2147483649", false, 0},
      {"2147483647", true, INT_MAX},
      {"-2147483648", true, INT_MIN},
      {" -42x", true, -42},
      {"+7", true, 7},
      {"12abc", true, 12},
      {"0x1F", true, 0},  // decimal only
      {"\t\n 5", true, 5},
  };
  for (const auto& c : cases) {
    // No row expects 1234, so finding it afterwards proves that a failed parse wrote nothing.
    int value = 1234;
    EXPECT_EQ(ov::OVNumber::tryParseInt(c.text, value), c.ok) << '"' << c.text << '"';
    EXPECT_EQ(value, c.ok ? c.value : 1234) << '"' << c.text << '"';
  }
}

TEST(OVNumberTest, TryParseLongLongBoundaries) {
  int64_t value = 5;
  EXPECT_TRUE(ov::OVNumber::tryParseLongLong("9223372036854775807", value));
  EXPECT_EQ(value, INT64_MAX);
  EXPECT_TRUE(ov::OVNumber::tryParseLongLong("-9223372036854775808", value));
  EXPECT_EQ(value, INT64_MIN);
  // The last success left INT64_MIN here; a fresh value is needed to see that the three failures
  // below leave it alone.
  value = 5;
  EXPECT_FALSE(ov::OVNumber::tryParseLongLong("9223372036854775808", value));
  EXPECT_FALSE(ov::OVNumber::tryParseLongLong("-9223372036854775809", value));
  EXPECT_FALSE(ov::OVNumber::tryParseLongLong("x1", value));
  EXPECT_EQ(value, 5);
  // 4294967296 is 2^32, which a result cut to 32 bits would turn into 0.
  EXPECT_TRUE(ov::OVNumber::tryParseLongLong("4294967296 bytes", value));
  EXPECT_EQ(value, 4294967296LL);
}

TEST(OVNumberTest, TryParseDouble) {
  double value = 9.0;
  // The space is skipped, the exponent is read and "kg" is ignored: 2.5 * 10^3 = 2500.
  EXPECT_TRUE(ov::OVNumber::tryParseDouble(" 2.5e3kg", value));
  EXPECT_DOUBLE_EQ(value, 2500.0);
  // Hexadecimal floats are read, unlike in tryParseInt: 1 * 2^4 = 16.
  EXPECT_TRUE(ov::OVNumber::tryParseDouble("0x1p4", value));
  EXPECT_DOUBLE_EQ(value, 16.0);
  EXPECT_TRUE(ov::OVNumber::tryParseDouble("-inf", value));
  EXPECT_TRUE(std::isinf(value));
  EXPECT_TRUE(ov::OVNumber::tryParseDouble("nan", value));
  EXPECT_TRUE(std::isnan(value));
  value = 9.0;
  // Infinity is accepted when spelled out, but a number too large for a double is refused.
  EXPECT_FALSE(ov::OVNumber::tryParseDouble("1e999", value));
  EXPECT_FALSE(ov::OVNumber::tryParseDouble(".", value));
  EXPECT_FALSE(ov::OVNumber::tryParseDouble("", value));
  EXPECT_EQ(value, 9.0);
}

TEST(OVNumberTest, Formatting) {
  EXPECT_EQ(ov::OVNumber::to_string(-17), "-17");
  // The width does not count the "0x" prefix: ff is padded to 00ff and then prefixed, six
  // characters in all.
  EXPECT_EQ(ov::OVNumber::formatHex(255, 4, true), "0x00ff");
  EXPECT_EQ(ov::OVNumber::formatHex(0, 0, false), "0");
  // The width is a minimum, so six digits are not cut to two.
  EXPECT_EQ(ov::OVNumber::formatHex(0xABCDEF, 2, false), "abcdef");
  // The minus sign does count towards the width: "-00ff" is five characters.
  EXPECT_EQ(ov::OVNumber::formatHex(-255, 5, false), "-00ff");
  EXPECT_THROW(ov::OVNumber::formatHex(1, -1, false), fmt::format_error);
}

TEST(OVStringTest, Trim) {
  const auto isSpace = [](unsigned char c) { return c == ' '; };
  std::string text = "  a b  ";
  // trim returns a reference to its argument, not to a new string.
  EXPECT_EQ(&ov::OVString::trim(text, isSpace), &text);
  EXPECT_EQ(text, "a b");
  std::string spaces = "    ";
  EXPECT_EQ(ov::OVString::trim(spaces, isSpace), "");
  std::string left = "  x  ";
  EXPECT_EQ(ov::OVString::ltrim(left, isSpace), "x  ");
  std::string right = "  x  ";
  EXPECT_EQ(ov::OVString::rtrim(right, isSpace), "  x");
  // The predicate sees bytes as unsigned values.
  std::string high = "\xC3\xA9z\xFF";
  // Only the final 0xFF goes, because 'z' stops the scan before the two high bytes at the front.
  // As a signed char, 0xFF would be -1 and fail the comparison.
  EXPECT_EQ(ov::OVString::rtrim(high, [](unsigned char c) { return c >= 0x80; }), "\xC3\xA9z");
  std::string any = "x";
  // The text must not be empty here: an empty std::function throws only when it is called, which
  // takes at least one byte to test.
  EXPECT_THROW(ov::OVString::trim(any, ov::OVString::BytePredicate()), std::bad_function_call);
}

TEST(OVStringTest, SplitWithCallback) {
  struct Case {
    const char* text;
    const char* delimiter;
    std::vector<std::string> pieces;
  };
  // Empty pieces are kept, so n delimiters give n + 1 pieces and even an empty text gives one. An
  // empty delimiter yields the whole text as a single piece.
  const std::vector<Case> cases = {
      {"a,b,,c", ",", {"a", "b", "", "c"}},
      {"", ",", {""}},
      {"a,", ",", {"a", ""}},
      {"x", ";", {"x"}},
      {"user@host@x", "@", {"user", "host", "x"}},
      {"a::b", "::", {"a", "b"}},
      {"whole", "", {"whole"}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> seen;
    const uint64_t count =
        ov::OVString::split(c.text, c.delimiter, [&](const std::string& p) { seen.push_back(p); });
    EXPECT_EQ(seen, c.pieces) << c.text;
    EXPECT_EQ(count, c.pieces.size()) << c.text;
  }
}

TEST(OVStringTest, WideSplitAndJoin) {
  using V = std::vector<std::u16string>;
  // This overload drops empty pieces, unlike the callback one. It therefore does not undo join:
  // the "a;;b" joined below from three pieces would split into two.
  EXPECT_EQ(ov::OVString::split(u"a;;b;", u';'), (V{u"a", u"b"}));
  EXPECT_EQ(ov::OVString::split(u";;;", u';'), V{});
  EXPECT_EQ(ov::OVString::split(u"", u';'), V{});
  // The surrogate pair must stay together as two units of one piece.
  EXPECT_EQ(ov::OVString::split(u"\u00E9\xD83D\xDE00;x", u';'), (V{u"\u00E9\xD83D\xDE00", u"x"}));
  EXPECT_EQ(ov::OVString::join(V{u"a", u"", u"b"}, u';'), u"a;;b");
  EXPECT_EQ(ov::OVString::join(V{}, u';'), u"");
  EXPECT_EQ(ov::OVString::join(V{u"one"}, u';'), u"one");
}

TEST(OVStringTest, ReplaceEscapeStartsWith) {
  EXPECT_EQ(ov::OVString::replace("a.b.c", ".", "::"), "a::b::c");
  // The inserted text is not searched again.
  EXPECT_EQ(ov::OVString::replace("aa", "a", "aa"), "aaaa");
  // An empty search text matches nothing and leaves the input as it was.
  EXPECT_EQ(ov::OVString::replace("abc", "", "x"), "abc");
  EXPECT_EQ(ov::OVString::replace("abc", "zz", "x"), "abc");

  EXPECT_EQ(ov::OVString::escape("100% of 5%", {{'%', "%%"}}), "100%% of 5%%");
  // Each character is looked up once, and an empty replacement deletes it: the quote is doubled
  // and the 's' disappears.
  EXPECT_EQ(ov::OVString::escape("it's", {{'\'', "''"}, {'s', ""}}), "it''");
  EXPECT_EQ(ov::OVString::escape("", {{'%', "%%"}}), "");

  EXPECT_FALSE(ov::OVString::startsWith("abc", "abcd"));
  EXPECT_TRUE(ov::OVString::startsWith("abc", ""));
  EXPECT_TRUE(ov::OVString::startsWith("abc", "ab"));
  EXPECT_FALSE(ov::OVString::startsWith("abc", "b"));
}

TEST(OVStringTest, UrlEncoding) {
  struct Case {
    std::string decoded;
    std::string encoded;
  };
  // Encoding works byte by byte, so the two-byte character becomes two escapes and a zero byte
  // becomes %00.
  const std::vector<Case> roundTrips = {
      {"", ""},
      {"~._-", "~._-"},
      {"a b/\xC3\xBC", "a%20b%2F%C3%BC"},
      {std::string("x\0y", 3), "x%00y"},
      {"+&=?#", "%2B%26%3D%3F%23"},
  };
  for (const auto& c : roundTrips) {
    EXPECT_EQ(ov::OVString::urlencode(c.decoded), c.encoded) << c.encoded;
    EXPECT_EQ(ov::OVString::urldecode(c.encoded), c.decoded) << c.encoded;
  }
  // These are checked in the decoding direction only, as urlencode would not produce such input:
  // '+' for a space, lowercase hex digits and incomplete escapes. In "%%41" the first '%' has no
  // two hex digits after it and is kept, then "%41" becomes 'A'.
  const std::vector<Case> decodes = {
      {"%4", "%4"},     {"100%", "100%"}, {"AJ", "%41%4a"}, {"a b", "a+b"},
      {"%zz1", "%zz1"}, {"%A", "%%41"},   {"%", "%"},       {"1%2", "1%2"},
  };
  for (const auto& c : decodes) {
    EXPECT_EQ(ov::OVString::urldecode(c.encoded), c.decoded) << c.encoded;
  }
}

TEST(OVStringTest, Base64) {
  struct Case {
    std::string bytes;
    std::string text;
  };
  // The rows cover both padding lengths and the alphabet's last two characters: FB FF splits into
  // the six-bit groups 62, 63 and 60, which are '+', '/' and '8'.
  const std::vector<Case> cases = {
      {"", ""},
      {"a", "YQ=="},
      {"ab", "YWI="},
      {"abc", "YWJj"},
      {"abcd", "YWJjZA=="},
      {std::string("\0\xFF\xFE", 3), "AP/+"},
      {"\xFB\xFF", "+/8="},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ov::OVString::base64encode(c.bytes), c.text) << c.text;
    EXPECT_EQ(ov::OVString::base64decode(c.text), c.bytes) << c.text;
  }
  // Every byte value survives the round trip.
  std::string all;
  // 256 is 85 * 3 + 1, so this round trip also ends in a padded group.
  for (int i = 0; i < 256; ++i) all.push_back(static_cast<char>(i));
  EXPECT_EQ(ov::OVString::base64decode(ov::OVString::base64encode(all)), all);

  // Decoding is strict: short or misplaced padding, spaces, a trailing newline, the URL-safe '-'
  // and non-ASCII bytes are all refused rather than skipped.
  for (const char* bad : {"YQ=", "Y Q=", "Y===", "YWJj\n", "YW-j", "=AAA", "YWJ\xC3\xA9"}) {
    try {
      ov::OVString::base64decode(bad);
      // Reached only when the decoder returned without throwing.
      ADD_FAILURE() << "accepted " << bad;
    } catch (const ov::OVInvalidArgumentException& e) {
      EXPECT_EQ(std::string(e.what()).find("OVInvalidArgumentException") != std::string::npos,
                true);
      EXPECT_EQ(e.getCode(), 0);
    }
  }
}

TEST(OVStringTest, ToUpperAndAsciiLower) {
  EXPECT_EQ(ov::OVString::toUpper("abc xyz"), "ABC XYZ");
  EXPECT_EQ(ov::OVString::toUpper("\xC3\xA9t\xC3\xA9"), "\xC3\x89T\xC3\x89");  // été
  // One letter becomes two, so the result is not a letter-by-letter copy. The literal is split
  // because "\x9Fe" would be read as one longer hex escape.
  EXPECT_EQ(ov::OVString::toUpper("stra\xC3\x9F"
                                  "e"),
            "STRASSE");                                                      // full mapping
  EXPECT_EQ(ov::OVString::toUpper("\xF0\x90\x90\xA8"), "\xF0\x90\x90\x80");  // Deseret
  // Conversion ends at the embedded zero byte, so "cd" is lost although the string holds five
  // bytes.
  EXPECT_EQ(ov::OVString::toUpper(std::string("ab\0cd", 5)), "AB");
  EXPECT_EQ(ov::OVString::toUpper(""), "");
  const std::string input = "keep";
  // The result is dropped on purpose; only the unchanged argument matters here.
  ov::OVString::toUpper(input);
  EXPECT_EQ(input, "keep");

  // The accented capital must keep its bytes: only A to Z are lowered.
  std::string host = "WWW.Ex\xC3\x89mple.COM";
  ov::OVString::toLowerAsciiInPlace(host);
  EXPECT_EQ(host, "www.ex\xC3\x89mple.com");
}

TEST(OVAnyTest, KindsTextFormsAndCasts) {
  struct Case {
    const char* name;
    ov::OVAny value;
    ov::OVAny::Type type;
    std::string text;
  };
  // The "literal" row guards against a pitfall: a const char* converts to bool more readily than
  // to std::string, so a literal could end up stored as true.
  const std::vector<Case> cases = {
      {"empty", ov::OVAny(), ov::OVAny::Type::EMPTY, ""},
      {"true", ov::OVAny(true), ov::OVAny::Type::BOOL, "1"},
      {"false", ov::OVAny(false), ov::OVAny::Type::BOOL, "0"},
      {"negative", ov::OVAny(-42), ov::OVAny::Type::INT, "-42"},
      {"literal", ov::OVAny("on"), ov::OVAny::Type::STRING, "on"},
      {"string", ov::OVAny(std::string("x y")), ov::OVAny::Type::STRING, "x y"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.value.type(), c.type) << c.name;
    EXPECT_EQ(c.value.toString(), c.text) << c.name;
    const ov::OVAny copy = c.value;
    EXPECT_EQ(copy, c.value) << c.name;
  }

  const ov::OVAny number(7);
  EXPECT_EQ(ov::OVRefAnyCast<int32_t>(number), 7);
  EXPECT_EQ(ov::OVAnyCast<int32_t>(number), 7);
  // The cast demands the exact stored kind: neither true nor the text "7" is converted to a
  // number.
  for (const ov::OVAny& wrong : {ov::OVAny(), ov::OVAny(true), ov::OVAny("7")}) {
    try {
      ov::OVRefAnyCast<int32_t>(wrong);
      ADD_FAILURE() << "cast accepted " << wrong.toString();
    } catch (const ov::OVBadCastException& e) {
      EXPECT_EQ(e.message(),
                "OVBadCastException[0]: OVRefAnyCast: Failed to convert between const OVAny "
                "types");
    }
  }
  // An INT is not converted the other way either, though it has a text form through toString.
  EXPECT_THROW(ov::OVRefAnyCast<bool>(number), ov::OVBadCastException);
  EXPECT_THROW(ov::OVRefAnyCast<std::string>(number), ov::OVBadCastException);
}

}  // namespace
