/*
 * Exercises the digest, UUID, string-protection and passphrase functions through their public
 * calls. Digests are compared with fixed vectors by three routes: the hex-string call, the OVHash
 * overload and the incremental context. Protected strings depend on two shared settings, the key
 * file and the entropy phrase, so tests that change one also set it again. The failure tests pin
 * the exception type as well as the throw, which keeps a rejected ciphertext apart from a bad
 * argument.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <set>
#include <stdexcept>
#include <string>

#include "runtime/base/OVException.h"
#include "runtime/crypto/OVDigest.h"
#include "runtime/crypto/OVHash.h"
#include "runtime/crypto/OVInvalidHashException.h"
#include "runtime/crypto/OVProtectedString.h"
#include "runtime/crypto/OVSHA256Ctx.h"
#include "runtime/fs/OVFile.h"
#include "runtime/io/OVInputFilesStream.h"
#include "runtime/platform/OVDataProtection.h"
#include "runtime/tests/support/OVTempDir.h"
#include "runtime/utils/OVString.h"

namespace {

namespace fs = std::filesystem;
using namespace ov::crypto;
using ov::test::TempDir;

TEST(OVDigestTest, KnownVectors) {
  struct Case {
    std::string text;
    const char* md5;
    const char* sha256;
  };
  // The explicit length 3 in the last case keeps the zero byte; built from the bare literal, the
  // string would stop after "a".
  const Case cases[] = {
      {"", "d41d8cd98f00b204e9800998ecf8427e",
       "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72",
       "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"The quick brown fox jumps over the lazy dog", "9e107d9d372bb6826bd81d3542a419d6",
       "d7a8fbb307d7809469ca9abcb0082e4f8d5651e46d3cdb762d02d0bf37c9e592"},
      // Checked with printf 'a\0b' | md5sum / sha256sum.
      {std::string("a\0b", 3), "70350f6027bce3713f6b76473084309b",
       "59b271ae1bbcb1d31d41929817f4b16fb439eb4f31520b5ad1d5ce98920a7138"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(md5(c.text), c.md5);
    OVHash m;
    ASSERT_TRUE(md5(c.text, m));
    EXPECT_EQ(m.size, 16u);
    EXPECT_EQ(m.toHex(), c.md5);

    OVHash s;
    ASSERT_TRUE(sha256(c.text, s));
    EXPECT_EQ(s.size, 32u);
    EXPECT_EQ(s.toHex(), c.sha256);

    // The incremental context gives the same digest, fed in pieces.
    OVSHA256Ctx ctx;
    const auto* bytes = reinterpret_cast<const uint8_t*>(c.text.data());
    // "abc" is fed as "a" and then "bc" (3 / 2 = 1). The empty text gives two updates of length 0,
    // which must leave the digest unchanged.
    const size_t half = c.text.size() / 2;
    ctx.update(bytes, half);
    ctx.update(bytes + half, c.text.size() - half);
    ctx.finish();
    EXPECT_EQ(ctx.digest.toHex(), c.sha256);
  }
  // A reused hash holds only the latest result.
  OVHash reused;
  // The 32-byte result comes first, so a shorter digest that failed to reset the size would still
  // report 32.
  sha256("abc", reused);
  md5("abc", reused);
  EXPECT_EQ(reused.size, 16u);
}

TEST(OVDigestTest, UuidVersionAndVariant) {
  std::set<std::string> seen;
  for (int i = 0; i < 200; ++i) {
    OVHash hash;
    ASSERT_TRUE(uuid(hash));
    const std::string text = hash.toString();
    ASSERT_EQ(text.size(), 36u) << text;
    // Groups of 8, 4, 4, 4 and 12 digits put the dashes at 8, 13, 18 and 23.
    for (size_t at : {8, 13, 18, 23}) EXPECT_EQ(text[at], '-') << text;
    EXPECT_EQ(text[14], '4') << text;
    // The digit after the third dash carries the variant: its top two bits are 10, which leaves 8,
    // 9, a or b.
    EXPECT_NE(std::string("89ab").find(text[19]), std::string::npos) << text;
    EXPECT_EQ(text.find_first_not_of("0123456789abcdef-"), std::string::npos) << text;
    EXPECT_EQ(hash.data[36], 0);  // zero-terminated
    seen.insert(text);
  }
  EXPECT_EQ(seen.size(), 200u);

  OVHash plain;
  // Without dashes the format yields 8 + 4 + 4 + 8 * 2 = 32 characters, and the version digit
  // moves from index 14 to 12.
  ASSERT_TRUE(uuidfmt(plain, "%08x%04x%04x%02x%02x%02x%02x%02x%02x%02x%02x"));
  EXPECT_EQ(plain.size, 32u);
  EXPECT_EQ(plain.toString()[12], '4');
}

TEST(OVDigestTest, InvalidHashException) {
  EXPECT_EQ(OVInvalidHashException(0).message(),
            "OVInvalidHashException[0]: OVInvalidHashException");
  // The clone is held through the base type, so the cast succeeds only if the copy kept its
  // derived type.
  std::unique_ptr<ov::OVException> copy(OVInvalidHashException("x", 3).clone());
  EXPECT_NE(dynamic_cast<OVInvalidHashException*>(copy.get()), nullptr);
}

// Points string protection at a key file in the test's own temporary directory. The setting is
// static and outlives the fixture, so TearDown replaces it while the directory member still
// exists.
class OVProtectedStringTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ov::platform::OVDataProtection::setKeyFile(dir.nativeOf("keys/user.key"));
  }
  void TearDown() override { ov::platform::OVDataProtection::setKeyFile(""); }

  TempDir dir;
};

TEST_F(OVProtectedStringTest, RoundTripAndKeyFile) {
  EXPECT_EQ(entropyPhrase(), "Turnips Velocities");
  const std::string phrase = entropyPhrase();
  for (const std::string& text : {std::string("secret password"), std::string(),
                                  std::string("nul\0inside", 10), std::string(5000, 'x')}) {
    const std::string stored = encryptString(text, phrase);
    EXPECT_FALSE(stored.empty());
    // Searching for an empty text would match at position 0, so that case looks for a byte that
    // base64 text cannot contain.
    EXPECT_EQ(stored.find(text.empty() ? "\x01" : text), std::string::npos);
    EXPECT_EQ(decryptString(stored, phrase), text);
  }
  // A random IV per call: the same text protects differently each time.
  EXPECT_NE(encryptString("same", phrase), encryptString("same", phrase));
  EXPECT_EQ(decryptString("", phrase), "");

  struct stat info {};
  // The test never creates this file, so it must be a result of the encryption above, readable and
  // writable by its owner only.
  ASSERT_EQ(::stat(dir.nativeOf("keys/user.key").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600);
  EXPECT_EQ(info.st_size, 32);
}

TEST_F(OVProtectedStringTest, FailuresThrow) {
  const std::string stored = encryptString("secret", "Turnips Velocities");

  EXPECT_THROW(decryptString(stored, "Turnips Velocities!"), ov::OVPlatformSpecificException);
  EXPECT_THROW(decryptString(stored, ""), ov::OVPlatformSpecificException);

  // Every single changed byte is detected.
  const std::string raw = ov::OVString::base64decode(stored);
  // Flipping a bit in the decoded bytes and encoding them again keeps the base64 valid, so the
  // failure comes from decryption and not from the decoder, which reports an invalid argument
  // instead.
  for (size_t i = 0; i < raw.size(); ++i) {
    std::string flipped = raw;
    flipped[i] = static_cast<char>(flipped[i] ^ 0x01);
    EXPECT_THROW(decryptString(ov::OVString::base64encode(flipped), "Turnips Velocities"),
                 ov::OVPlatformSpecificException)
        << "byte " << i;
  }
  EXPECT_THROW(decryptString(ov::OVString::base64encode(raw.substr(0, 10)), "Turnips Velocities"),
               ov::OVPlatformSpecificException);
  EXPECT_THROW(decryptString("not base64!", "Turnips Velocities"), ov::OVInvalidArgumentException);

  // Another key file is another key.
  ov::platform::OVDataProtection::setKeyFile(dir.nativeOf("other.key"));
  try {
    decryptString(stored, "Turnips Velocities");
    FAIL() << "expected an exception";
  } catch (const ov::OVPlatformSpecificException& e) {
    EXPECT_EQ(std::string(e.what()).find("secret"), std::string::npos);
  }
  ov::platform::OVDataProtection::setKeyFile(dir.nativeOf("keys/user.key"));
  // Success here shows that working with the other key file left the first key intact.
  EXPECT_EQ(decryptString(stored, "Turnips Velocities"), "secret");

  // A damaged key file is refused rather than replaced.
  fs::resize_file(dir.nativeOf("keys/user.key"), 31);
  EXPECT_THROW(decryptString(stored, "Turnips Velocities"), ov::OVPlatformSpecificException);
}

TEST_F(OVProtectedStringTest, EntropyPhraseIsASetting) {
  setEntropyPhrase("Other Phrase");
  EXPECT_EQ(entropyPhrase(), "Other Phrase");
  const std::string stored = encryptString("pw", entropyPhrase());
  // This call both creates the mismatch and restores the phrase that RoundTripAndKeyFile expects
  // to find.
  setEntropyPhrase("Turnips Velocities");
  EXPECT_THROW(decryptString(stored, entropyPhrase()), ov::OVPlatformSpecificException);
}

TEST(OVPassphraseAESTest, RoundTripAndFailures) {
  const std::string encrypted = encryptStringAES("plain text", "passphrase");
  EXPECT_NE(encrypted, encryptStringAES("plain text", "passphrase"));  // random salt and IV
  EXPECT_EQ(decryptStringAES(encrypted, "passphrase"), "plain text");
  EXPECT_EQ(decryptStringAES(encryptStringAES("", "p"), "p"), "");
  // A wrong passphrase is a runtime error, while an empty passphrase or malformed input is an
  // invalid argument.
  EXPECT_THROW(decryptStringAES(encrypted, "passphrasf"), std::runtime_error);
  EXPECT_THROW(encryptStringAES("x", ""), ov::OVInvalidArgumentException);
  EXPECT_THROW(decryptStringAES(encrypted, ""), ov::OVInvalidArgumentException);
  EXPECT_THROW(decryptStringAES("AAAA", "passphrase"), ov::OVInvalidArgumentException);
}

// The stream digest reads to the end of the stream, in chunks, whatever size the stream
// announced when it was opened.
TEST(OVCryptoTest, StreamDigestCoversTheWholeContent) {
  TempDir dir;
  struct Case {
    const char* name;
    size_t opened;  // size when the stream is opened
    size_t hashed;  // size when it is read
    int32_t chunk;
  };
  const Case cases[] = {
      {"small", 10, 10, 1 << 20},
      {"grown after opening", 10, 100000, 1 << 20},
      {"larger than a chunk", 3000, 3000, 1000},
      {"empty", 0, 0, 1 << 20},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string content(c.hashed, 'x');
    // The 26-letter cycle does not divide the 1000-byte chunk, so a chunk read twice or out of
    // order changes the digest.
    for (size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>('a' + i % 26);
    dir.writeFile("f", content.substr(0, c.opened));
    // The stream must be opened between the two writes: in the second case it sees 10 bytes now
    // and has to hash 100000 later.
    auto* stream = new ov::OVInputFilesStream(ov::fs::OVFile(dir.text("f")), false);
    dir.writeFile("f", content);
    OVHash expected;
    ASSERT_TRUE(sha256(content, expected));
    EXPECT_EQ(sha256(stream, c.chunk), expected.toHex());
  }
}

}  // namespace
