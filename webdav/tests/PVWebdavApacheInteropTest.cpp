// The client against a real Apache mod_dav server started privately for these tests.
#include <gtest/gtest.h>

#include <algorithm>

#include "webdav/PVException.h"
#include "webdav/PVWebdavClient.h"
#include "webdav/tests/support/PVApacheServer.h"

using pv::test::PVApacheServer;

namespace {

// The client is handed back through release() instead of delete, so a unique_ptr needs this
// deleter to end its ownership the way the class expects.
struct Releaser {
  void operator()(PVWebdavClient* client) const { client->release(); }
};
using ClientPtr = std::unique_ptr<PVWebdavClient, Releaser>;

class PVWebdavApacheInteropTest : public ::testing::Test {
 protected:
  // One Apache serves the whole suite and is seeded once, so a test that adds files must put them
  // outside Docs and Empty, whose exact contents other tests compare.
  static void SetUpTestSuite() {
    apache = new PVApacheServer();
    apache->seedFile("Docs/a b.txt", "hello");
    apache->seedFile("Docs/R&D <1>/héllo wörld.txt", "x");
    apache->seedFolder("Empty");
  }
  static void TearDownTestSuite() {
    delete apache;
    apache = nullptr;
  }

  // EXPECT_TRUE is used because an ASSERT macro can't return from a function that has a result. A
  // test can pass another password to get a client whose sign-in is refused.
  static ClientPtr client(const std::string& password = "alice-password") {
    ClientPtr out(new PVWebdavClient());
    EXPECT_TRUE(out->init(apache->url(), "alice", password));
    return out;
  }
  static std::vector<std::string> sortedPaths(const std::vector<PVWebdavResource>& list) {
    std::vector<std::string> out;
    for (const auto& r : list) out.push_back(r.path);
    std::sort(out.begin(), out.end());
    return out;
  }

  static PVApacheServer* apache;
};

PVApacheServer* PVWebdavApacheInteropTest::apache = nullptr;

TEST_F(PVWebdavApacheInteropTest, SignInStates) {
  // The state starts with a value the test doesn't expect, so the check below shows that the call
  // wrote it.
  PVWebdavClient::AuthState state = PVWebdavClient::AuthStateConnectionFailed;
  EXPECT_TRUE(client()->isAuthenticated(state, "")) << apache->errorLog();
  EXPECT_EQ(PVWebdavClient::AuthStateOk, state);

  EXPECT_FALSE(client("wrong")->isAuthenticated(state, ""));
  EXPECT_EQ(PVWebdavClient::AuthStateInvalidCredentials, state);
}

TEST_F(PVWebdavApacheInteropTest, LsListsOneLevel) {
  auto c = client();
  const auto list = c->ls("/webdav/Docs/", false);
  // Three entries are the folder itself, "R&D <1>/" and "a b.txt". The file inside "R&D <1>/" lies
  // one level deeper and must not appear.
  ASSERT_EQ(3u, list.size()) << apache->errorLog();
  EXPECT_EQ("/webdav/Docs/", list[0].path);  // the collection itself comes first
  EXPECT_EQ("<DAV:collection></DAV:collection>", list[0].resourceType);
  EXPECT_EQ(
      (std::vector<std::string>{"/webdav/Docs/", "/webdav/Docs/R&D <1>/", "/webdav/Docs/a b.txt"}),
      sortedPaths(list));
  const auto file = std::find_if(list.begin(), list.end(), [](const PVWebdavResource& r) {
    return r.path == "/webdav/Docs/a b.txt";
  });
  ASSERT_NE(list.end(), file);
  EXPECT_EQ(5u, file->size);
  EXPECT_FALSE(file->etag.empty());
  EXPECT_NE('"', file->etag.front());
  EXPECT_FALSE(file->isDirectory());
  struct tm modified {};
  EXPECT_TRUE(file->getLastModified(&modified));

  // With skipSelf the folder's own entry goes, so 3 becomes 2 and an empty folder gives an empty
  // list. A missing folder also gives an empty list here, while tree throws for it.
  EXPECT_EQ(2u, c->ls("/webdav/Docs/", true).size());
  EXPECT_TRUE(c->ls("/webdav/Empty/", true).empty());
  EXPECT_TRUE(c->ls("/webdav/missing/", false).empty());
}

TEST_F(PVWebdavApacheInteropTest, TreeListsTheSubtree) {
  auto c = client();
  const auto list = c->tree("/webdav/Docs/", true);
  EXPECT_EQ(
      (std::vector<std::string>{"/webdav/Docs/R&D <1>/", "/webdav/Docs/R&D <1>/héllo wörld.txt",
                                "/webdav/Docs/a b.txt"}),
      sortedPaths(list))
      << apache->errorLog();
  EXPECT_THROW(c->tree("/webdav/missing/", false), PVException);
  EXPECT_THROW(client("wrong")->tree("/webdav/Docs/", false), PVAuthenticationException);
}

// mod_dav names each entry by its full path: one longer than the 2046 bytes neon's
// multi-status parser keeps is listed whole all the same.
TEST_F(PVWebdavApacheInteropTest, AnAddressOfAnyLengthIsListedWhole) {
  struct Row {
    const char* folder;
    size_t hrefLength;  // of the file in it
  };
  const Row rows[] = {
      {"Fits", PVWebdavClient::kMaxReadableHref},
      {"Over", PVWebdavClient::kMaxReadableHref + 1},
      {"FarOver", 3500},  // its disk path stays within PATH_MAX
  };
  auto c = client();
  for (const Row& row : rows) {
    SCOPED_TRACE(row.folder);
    std::string relative = std::string(row.folder) + "/";
    const std::string prefix = "/webdav/";
    // Folder names of 199 letters plus a slash keep single names short for the file system. For
    // 3500 the prefix and "FarOver/" take 16 bytes, 17 folders take 3400, and the file name fills
    // the last 84.
    while (row.hrefLength - prefix.size() - relative.size() > 200) {
      relative += std::string(199, 'd') + "/";
    }
    const std::string folder = relative;
    relative += std::string(row.hrefLength - prefix.size() - relative.size(), 'f');
    apache->seedFile(relative, "x");
    const auto list = c->ls(prefix + folder, true);
    EXPECT_EQ(sortedPaths(list), std::vector<std::string>({prefix + relative}))
        << apache->errorLog();
    // EXPECT_EQ above doesn't stop the test, so an empty list has to be kept away from list[0].
    if (!list.empty()) {
      EXPECT_EQ(list[0].size, 1u);
      EXPECT_FALSE(list[0].etag.empty());
    }
  }
}

}  // namespace
