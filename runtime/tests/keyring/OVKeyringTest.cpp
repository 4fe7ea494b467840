// The protection key in the login keyring. run_keyring_tests.sh runs this program
// twice: inside a private D-Bus session with an unlocked GNOME Keyring
// (PARVEL_TEST_KEYRING=1, the OVKeyringTest cases), and with no keyring at all
// (the OVNoKeyringTest cases).
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <string>

#include "runtime/base/OVException.h"
#include "runtime/crypto/OVProtectedString.h"
#include "runtime/platform/OVDataProtection.h"
#include "runtime/platform/OVSecretKeyring.h"
#include "runtime/tests/support/OVTempDir.h"
#include "runtime/utils/OVString.h"

namespace {

using ov::platform::OVDataProtection;
using ov::platform::OVSecretKeyring;
using ov::test::TempDir;

const char* const kPhrase = "Turnips Velocities";

bool fileExists(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0;
}

class KeyringFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    keyFile = dir.nativeOf("data/protect.key");
    OVDataProtection::setKeyringUse(OVDataProtection::KeyringUse::Always);
    OVDataProtection::setKeyFile(keyFile);
  }
  void TearDown() override {
    OVSecretKeyring::clear(keyFile);
    OVDataProtection::setKeyringUse(OVDataProtection::KeyringUse::DefaultKeyFileOnly);
    OVDataProtection::setKeyFile("");
  }
  // Protects with the key file alone, as a program without a keyring did.
  std::string protectWithFileOnly(const std::string& text) {
    OVDataProtection::setKeyringUse(OVDataProtection::KeyringUse::Never);
    std::string stored = ov::crypto::encryptString(text, kPhrase);
    OVDataProtection::setKeyringUse(OVDataProtection::KeyringUse::Always);
    return stored;
  }

  TempDir dir;
  std::string keyFile;
};

class OVKeyringTest : public KeyringFixture {
 protected:
  void SetUp() override {
    if (!std::getenv("PARVEL_TEST_KEYRING")) GTEST_SKIP() << "needs the test keyring";
    KeyringFixture::SetUp();
  }
};

TEST_F(OVKeyringTest, FreshProfileKeepsItsKeyInTheKeyringOnly) {
  const std::string stored = ov::crypto::encryptString("secret password", kPhrase);
  EXPECT_EQ(ov::crypto::decryptString(stored, kPhrase), "secret password");
  EXPECT_FALSE(fileExists(keyFile)) << "no key file while a keyring answers";

  std::string secret;
  ASSERT_EQ(OVSecretKeyring::lookup(keyFile, secret), OVSecretKeyring::Answer::Found);
  EXPECT_EQ(ov::OVString::base64decode(secret).size(), 32u);

  // A new process (the key forgotten) reads the same key back from the keyring.
  OVDataProtection::forgetKey();
  EXPECT_EQ(ov::crypto::decryptString(stored, kPhrase), "secret password");
  EXPECT_FALSE(fileExists(keyFile));
}

TEST_F(OVKeyringTest, KeyFileMovesIntoTheKeyring) {
  const std::string stored = protectWithFileOnly("old password");
  ASSERT_TRUE(fileExists(keyFile));

  OVDataProtection::forgetKey();
  EXPECT_EQ(ov::crypto::decryptString(stored, kPhrase), "old password");
  EXPECT_FALSE(fileExists(keyFile)) << "the key file moved into the keyring";
  std::string secret;
  EXPECT_EQ(OVSecretKeyring::lookup(keyFile, secret), OVSecretKeyring::Answer::Found);

  OVDataProtection::forgetKey();
  EXPECT_EQ(ov::crypto::decryptString(stored, kPhrase), "old password");
}

TEST_F(OVKeyringTest, KeyFileThatDiffersFromTheKeyringIsKeptAndStillOpens) {
  const std::string sealedByKeyring = ov::crypto::encryptString("keyring", kPhrase);
  ASSERT_FALSE(fileExists(keyFile));
  // A key file made while the keyring was locked, with its own key.
  const std::string sealedByFile = protectWithFileOnly("file");
  ASSERT_TRUE(fileExists(keyFile));

  OVDataProtection::forgetKey();
  EXPECT_EQ(ov::crypto::decryptString(sealedByKeyring, kPhrase), "keyring");
  EXPECT_EQ(ov::crypto::decryptString(sealedByFile, kPhrase), "file");
  EXPECT_TRUE(fileExists(keyFile)) << "a key nothing else holds is never deleted";
  // New data is sealed under the keyring's key.
  const std::string fresh = ov::crypto::encryptString("new", kPhrase);
  OVDataProtection::setKeyringUse(OVDataProtection::KeyringUse::Never);
  EXPECT_THROW(ov::crypto::decryptString(fresh, kPhrase), ov::OVPlatformSpecificException);
}

TEST_F(OVKeyringTest, ProfilesKeepTheirOwnKeys) {
  const std::string stored = ov::crypto::encryptString("one", kPhrase);
  const std::string other = dir.nativeOf("other/protect.key");
  OVDataProtection::setKeyFile(other);
  EXPECT_THROW(ov::crypto::decryptString(stored, kPhrase), ov::OVPlatformSpecificException);
  OVSecretKeyring::clear(other);
  OVDataProtection::setKeyFile(keyFile);
  EXPECT_EQ(ov::crypto::decryptString(stored, kPhrase), "one");
}

class OVNoKeyringTest : public KeyringFixture {};

// Without a keyring (no bus, a bus that is not there, a bus without a keyring) the key
// lives in the key file as before.
TEST_F(OVNoKeyringTest, KeyFileHoldsTheKey) {
  struct Case {
    const char* name;
    const char* address;  // null: no session bus variable at all
  };
  const Case cases[] = {{"no session bus", nullptr},
                        {"bus address that is not there", "unix:path=/nonexistent/bus"}};
  const char* saved = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  const std::string savedAddress = saved ? saved : "";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.address) {
      ::setenv("DBUS_SESSION_BUS_ADDRESS", c.address, 1);
    } else {
      ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
    }
    ::remove(keyFile.c_str());
    OVDataProtection::forgetKey();
    std::string secret;
    EXPECT_EQ(OVSecretKeyring::lookup(keyFile, secret), OVSecretKeyring::Answer::Unavailable);
    const std::string stored = ov::crypto::encryptString("pw", kPhrase);
    EXPECT_TRUE(fileExists(keyFile));
    OVDataProtection::forgetKey();
    EXPECT_EQ(ov::crypto::decryptString(stored, kPhrase), "pw");
  }
  if (saved) {
    ::setenv("DBUS_SESSION_BUS_ADDRESS", savedAddress.c_str(), 1);
  } else {
    ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
  }
}

}  // namespace
