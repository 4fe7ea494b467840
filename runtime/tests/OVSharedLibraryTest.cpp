/*
 * Exercises loading, symbol lookup, copying and unloading of a real plugin, then the registration
 * of the application object and the version text. The plugin's path is the build macro
 * OV_TEST_PLUGIN_PATH, and its functions are called through plain pointers that work only while
 * the plugin stays mapped. The registered application belongs to the whole process, so its test
 * starts and ends by checking that none is registered.
 */
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

#include "runtime/app/OVApplication.h"
#include "runtime/app/OVRuntimeVersion.h"
#include "runtime/app/OVSharedLibrary.h"
#include "runtime/base/OVLog.h"

namespace {

using ov::OVSharedLibrary;

// The test library's path without its ".so" ending.
std::string pluginName() {
  // The last three characters are cut unseen, so the macro must end in ".so": "/x/libp.so" becomes
  // "/x/libp".
  std::string path = OV_TEST_PLUGIN_PATH;
  return path.substr(0, path.size() - 3);
}

using IntFunction = int (*)();

TEST(OVSharedLibraryTest, LoadsWithSuffixFirstAndResolves) {
  OVSharedLibrary library(pluginName());
  EXPECT_FALSE(library.isLoaded());
  ASSERT_TRUE(library.load()) << library.errorString();
  EXPECT_TRUE(library.isLoaded());
  // The name given had no suffix, so this shows that fileName reports the name that loaded, not
  // the one passed in.
  EXPECT_EQ(library.fileName(), std::string(OV_TEST_PLUGIN_PATH));
  EXPECT_EQ(library.errorString(), "");

  auto answer = reinterpret_cast<IntFunction>(library.resolve("ov_test_plugin_answer"));
  ASSERT_NE(answer, nullptr);
  EXPECT_EQ(answer(), 42);

  // A failed lookup sets the error text but must not drop the library.
  EXPECT_EQ(library.resolve("ov_missing_symbol"), nullptr);
  EXPECT_EQ(library.errorString(), "Cannot resolve symbol ov_missing_symbol in library " +
                                       std::string(OV_TEST_PLUGIN_PATH));
  EXPECT_TRUE(library.isLoaded());

  EXPECT_TRUE(library.unload());
  EXPECT_FALSE(library.isLoaded());
  EXPECT_TRUE(library.unload()) << "unloading nothing succeeds";
}

TEST(OVSharedLibraryTest, NameWithSuffixLoadsAsGiven) {
  // "x.so" is tried as "x.so.so" first, then as given.
  OVSharedLibrary library(OV_TEST_PLUGIN_PATH);
  ASSERT_TRUE(library.load());
  EXPECT_EQ(library.fileName(), std::string(OV_TEST_PLUGIN_PATH));
}

TEST(OVSharedLibraryTest, ResolveLoadsFirst) {
  OVSharedLibrary library(pluginName());
  // No load() comes before this: resolve loads the library on demand.
  auto count = reinterpret_cast<IntFunction>(library.resolve("ov_test_plugin_count"));
  ASSERT_NE(count, nullptr);
  EXPECT_TRUE(library.isLoaded());
  EXPECT_GE(count(), 1);

  OVSharedLibrary missing("/nonexistent/libov-none");
  // The library fails to load before the symbol is looked up, so the error names the library and
  // not "anything".
  EXPECT_EQ(missing.resolve("anything"), nullptr);
  EXPECT_FALSE(missing.isLoaded());
  EXPECT_EQ(missing.errorString(), "Cannot load library /nonexistent/libov-none");
  EXPECT_FALSE(missing.load());
  EXPECT_EQ(missing.errorString(), "Cannot load library /nonexistent/libov-none");
}

TEST(OVSharedLibraryTest, CopiesHoldTheirOwnReference) {
  IntFunction count = nullptr;
  {
    // Held by pointer so that it can be destroyed while the copies in this block live on.
    auto original = std::make_unique<OVSharedLibrary>(pluginName());
    ASSERT_TRUE(original->load());
    OVSharedLibrary copy(*original);
    EXPECT_TRUE(copy.isLoaded());
    // Starts with another name and nothing loaded; the assignment must replace both.
    OVSharedLibrary assigned("other");
    assigned = copy;
    EXPECT_TRUE(assigned.isLoaded());
    EXPECT_EQ(assigned.fileName(), original->fileName());

    // Destroying the original leaves the library mapped for the copies.
    original.reset();
    count = reinterpret_cast<IntFunction>(copy.resolve("ov_test_plugin_count"));
    ASSERT_NE(count, nullptr);
    const int before = count();
    EXPECT_TRUE(copy.unload());
    // The pointer is still valid only because `assigned` holds the library. The count going on
    // from `before` shows that the plugin's state was kept and not loaded afresh.
    EXPECT_EQ(count(), before + 1) << "still mapped through the assigned copy";
  }
}

// A minimal program object for the registration tests.
class TestApplication : public ov::OVApplication {
 public:
  // Returning argc gives the caller a value to check.
  int run(int argc, char* argv[]) override {
    (void)argv;
    return argc;
  }
};

TEST(OVApplicationTest, RegistrationFollowsLifetime) {
  EXPECT_EQ(ov::OVApplication::getInstance(), nullptr);
  {
    TestApplication first;
    EXPECT_EQ(ov::OVApplication::getInstance(), &first);
    {
      TestApplication second;
      // The newest object takes over the registration while `first` is still alive; `first` does
      // not get it back later.
      EXPECT_EQ(ov::OVApplication::getInstance(), &second);
      TestApplication copy(second);
      EXPECT_EQ(ov::OVApplication::getInstance(), &second) << "a copy is not registered";
    }
    // Destroying any application object clears the registration.
    EXPECT_EQ(ov::OVApplication::getInstance(), nullptr);
    char name[] = "prog";
    char* argv[] = {name, nullptr};
    EXPECT_EQ(first.run(1, argv), 1);
  }
  EXPECT_EQ(ov::OVApplication::getInstance(), nullptr);
  EXPECT_EQ(ov::OVApplication::EXIT_ERROR_CODE_INIT, 0x848015);
}

TEST(OVRuntimeVersionTest, NumberAndLoggedText) {
  // mkdtemp writes the final name over the X's, so this must be a writable array.
  char pattern[] = "/tmp/ov-version-XXXXXX";
  ASSERT_NE(::mkdtemp(pattern), nullptr);
  const std::string log = std::string(pattern) + "/v.ovlog";
  ov::internal::OVLogWin::setFile(log);
  EXPECT_EQ(ov::version(), 65537);
  EXPECT_EQ(ov::versionString(), "1.0.1");
  ov::internal::OVLogWin::setFile("");
  std::ifstream in(log);
  std::stringstream text;
  text << in.rdbuf();
  // The whole file is compared, so the two version calls together must log just one line.
  EXPECT_EQ(text.str(), "Orvane v. 65537\n");
  ::unlink(log.c_str());
  ::rmdir(pattern);
}

}  // namespace
