// Transfers and file operations against a real Apache mod_dav server, over plain HTTP and
// over TLS, with a folder its configuration closes for writing.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "runtime/fs/OVFile.h"
#include "runtime/io/OVInputFilesStream.h"
#include "runtime/io/OVOutputFileStream.h"
#include "runtime/tests/support/OVTempDir.h"
#include "runtime/threads/OVCancellationTokenSource.h"
#include "webdav/PVACLException.h"
#include "webdav/PVException.h"
#include "webdav/PVWebdavClient.h"
#include "webdav/ssl/PVSSLCertificateStore.h"
#include "webdav/tests/support/PVApacheServer.h"
#include "webdav/tests/support/PVHostileNames.h"

using pv::test::PVApacheServer;

namespace {

struct Releaser {
  void operator()(PVWebdavClient* client) const { client->release(); }
};
using ClientPtr = std::unique_ptr<PVWebdavClient, Releaser>;

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// "Closed/" may be read but not written: Apache answers 403 to every change there.
const char kClosedFolder[] =
    "<Location \"/webdav/Closed/\">\n"
    "  <LimitExcept GET HEAD OPTIONS PROPFIND>\n    Require all denied\n  </LimitExcept>\n"
    "</Location>\n";

class PVWebdavApacheTransferTest : public ::testing::TestWithParam<bool> {
 protected:
  static void SetUpTestSuite() {
    PVApacheServer::Options options;
    options.extraConfig = kClosedFolder;
    plain = new PVApacheServer({{"alice", "alice-password"}}, options);
    options.tls = true;
    secure = new PVApacheServer({{"alice", "alice-password"}}, options);
    for (auto* apache : {plain, secure}) apache->seedFile("Closed/inside.txt", "closed");
  }
  static void TearDownTestSuite() {
    delete plain;
    delete secure;
    plain = secure = nullptr;
  }
  void SetUp() override {
    apache = GetParam() ? secure : plain;
    PVSSLCertificateStore::createInstance("");
    client.reset(new PVWebdavClient());
    if (GetParam()) {
      PVSSLCertificate certificate;
      ASSERT_TRUE(PVSSLCertificate::fromX509String(readFile(apache->certFile()), &certificate));
      PVSSLCertificateStore::addUserCertificate("127.0.0.1", certificate);
    }
    ASSERT_TRUE(client->init(apache->url(), "alice", "alice-password"));
    // each test works in a folder of its own
    base =
        "/webdav/" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name());
    for (char& c : base)
      if (c == '/' && &c != &base[0] && &c != &base[7]) c = '_';
    base += "/";
    ASSERT_TRUE(client->mkdir(base)) << apache->errorLog();
  }

  ov::OVAutoPtr<ov::OVInputFilesStream> input(const std::string& bytes) {
    const std::string path = dir.nativeOf("in" + std::to_string(++files));
    std::ofstream(path, std::ios::binary) << bytes;
    ov::OVAutoPtr<ov::OVInputFilesStream> stream(
        new ov::OVInputFilesStream(ov::fs::OVFile(path), false));
    stream->reset(source.token());
    return stream;
  }
  std::string download(const std::string& path) {
    const std::string target = dir.nativeOf("out" + std::to_string(++files));
    ov::OVAutoPtr<ov::OVOutputFileStream> out(
        new ov::OVOutputFileStream(ov::fs::OVFile(target), false));
    client->get(path, out.get());
    EXPECT_TRUE(out->close());
    return readFile(target);
  }

  static PVApacheServer* plain;
  static PVApacheServer* secure;
  PVApacheServer* apache = nullptr;
  ClientPtr client;
  std::string base;
  ov::test::TempDir dir;
  ov::OVCancellationTokenSource source;
  int files = 0;
};

PVApacheServer* PVWebdavApacheTransferTest::plain = nullptr;
PVApacheServer* PVWebdavApacheTransferTest::secure = nullptr;

TEST_P(PVWebdavApacheTransferTest, SignInAndTransfers) {
  PVWebdavClient::AuthState state = PVWebdavClient::AuthStateConnectionFailed;
  EXPECT_TRUE(client->isAuthenticated(state, ""));
  EXPECT_EQ(state, PVWebdavClient::AuthStateOk);

  std::string bytes(3 * 1024 * 1024 + 17, '\0');
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>((i * 7919) >> 3);
  auto stream = input(bytes);
  ASSERT_TRUE(client->put(stream.get(), base + "big file.bin")) << apache->errorLog();
  EXPECT_TRUE(download(base + "big file.bin") == bytes);

  PVWebdavResource record;
  ASSERT_TRUE(client->metadata(base + "big file.bin", record));
  EXPECT_EQ(record.size, bytes.size());
  EXPECT_EQ(record.path, base + "big file.bin");
  // Apache's tag of a file changed within the last second is weak: W/ and the quoted
  // value lose only the closing quote; a strong one loses both
  ASSERT_FALSE(record.etag.empty());
  if (record.etag.rfind("W/", 0) == 0) {
    EXPECT_EQ(record.etag.substr(0, 3), "W/\"");
  } else {
    EXPECT_EQ(record.etag.find('"'), std::string::npos);
  }
  struct tm modified {};
  EXPECT_TRUE(record.getLastModified(&modified));
  EXPECT_FALSE(record.isDirectory());

  ASSERT_TRUE(client->touch(base + "t.txt"));
  EXPECT_EQ(download(base + "t.txt"), "x");
  EXPECT_TRUE(client->exist(base + "t.txt"));
  EXPECT_FALSE(client->exist(base + "none.txt"));
  EXPECT_THROW(download(base + "none.txt"), PVException);
  // Apache keeps no temporary upload files in the listing
  for (const auto& entry : client->ls(base, true)) {
    EXPECT_EQ(entry.path.find(".davfs.tmp"), std::string::npos) << entry.path;
    EXPECT_EQ(entry.path.find("/.DAV"), std::string::npos) << entry.path;
  }
}

TEST_P(PVWebdavApacheTransferTest, FileOperations) {
  ASSERT_TRUE(client->mkdir(base + "Sub"));
  EXPECT_THROW(client->mkdir(base + "Sub"), PVException);        // 405
  EXPECT_THROW(client->mkdir(base + "No/Parent"), PVException);  // 409
  ASSERT_TRUE(client->touch(base + "Sub/a.txt"));
  ASSERT_TRUE(client->touch(base + "b.txt"));

  EXPECT_FALSE(client->mv(base + "b.txt", base + "Sub/a.txt", false));  // 412
  EXPECT_TRUE(client->mv(base + "b.txt", base + "Sub/b.txt", false));
  EXPECT_TRUE(client->rename(base + "Sub/b.txt", base + "Sub/a.txt"));  // overwrites
  EXPECT_THROW(client->rename(base + "gone", base + "x"), PVException);

  EXPECT_TRUE(client->copy(base + "Sub", base + "Copy", false));
  EXPECT_TRUE(client->exist(base + "Copy/a.txt"));
  EXPECT_THROW(client->copy(base + "Sub", base + "Copy", false), PVException);  // 412
  EXPECT_TRUE(client->copy(base + "Sub", base + "Copy", true));

  // Apache has no display names of its own: the property is kept as a dead one
  EXPECT_TRUE(client->renamedir(base + "Copy", "Fish & <Chips>"));
  auto listed = client->ls(base, true);
  bool named = false;
  for (const auto& entry : listed) named |= entry.displayName == "Fish & <Chips>";
  EXPECT_TRUE(named);

  client->setHash(base + "Sub/a.txt", "0123abcd");
  EXPECT_EQ(client->getHash(base + "Sub/a.txt"), "0123abcd");
  EXPECT_THROW(client->getHash(base + "none.txt"), PVException);

  const auto tree = client->tree(base, true);
  EXPECT_EQ(tree.size(), 4u);  // Sub, Sub/a.txt, Copy, Copy/a.txt and nothing of .DAV
  EXPECT_TRUE(client->rm(base + "Copy"));
  EXPECT_FALSE(client->exist(base + "Copy/a.txt"));
  // gone already: Apache has no access lists, so no write right can be shown
  EXPECT_FALSE(client->rm(base + "Copy"));
}

// mod_dav answers the conditions as RFC 7232 asks: a delete, a move or a replacement
// naming a version the server no longer holds is refused with 412, as is a creation
// where a file exists, and the file stays as it is.
TEST_P(PVWebdavApacheTransferTest, ConditionsNamingAnotherVersionAreRefused) {
  auto first = input("first");
  ASSERT_TRUE(client->put(first.get(), base + "c.txt")) << apache->errorLog();
  const std::string stale = "0-stale-tag";
  EXPECT_THROW(client->rm(base + "c.txt", stale), PVPreconditionFailedException);
  EXPECT_THROW(client->mv(base + "c.txt", base + "d.txt", true, stale),
               PVPreconditionFailedException);
  std::string answered;
  auto second = input("second");
  EXPECT_THROW(client->put(second.get(), base + "c.txt", stale, answered),
               PVPreconditionFailedException);
  EXPECT_THROW(client->put(second.get(), base + "c.txt", std::string(), true, answered),
               PVPreconditionFailedException);
  EXPECT_EQ(download(base + "c.txt"), "first");
  EXPECT_FALSE(client->exist(base + "d.txt"));
  // a creation where nothing is goes through
  ASSERT_TRUE(client->put(second.get(), base + "e.txt", std::string(), true, answered));
  EXPECT_EQ(download(base + "e.txt"), "second");
  // a HEAD names the version the PUT's answer named (when it named one) and the length
  PVWebdavClient::Head head;
  ASSERT_TRUE(client->head(base + "e.txt", head));
  EXPECT_FALSE(head.etag.empty());
  if (!answered.empty()) {
    EXPECT_EQ(head.etag, answered);
  }
  EXPECT_EQ(head.length, 6);
  EXPECT_FALSE(client->head(base + "none.txt", head));
}

// Apache writes the hrefs of its answers with its own escaping; the paths still come
// back as the client sent them.
TEST_P(PVWebdavApacheTransferTest, NamesRoundTripThroughEscaping) {
  for (const std::string& name : pv::test::hostileNames()) {
    SCOPED_TRACE(name);
    const std::string folder = base + name + "/";
    const std::string file = folder + name + ".txt";
    ASSERT_TRUE(client->mkdir(folder)) << apache->errorLog();
    auto stream = input(name);
    ASSERT_TRUE(client->put(stream.get(), file)) << apache->errorLog();
    EXPECT_EQ(download(file), name);
    PVWebdavResource record;
    ASSERT_TRUE(client->metadata(file, record));
    EXPECT_EQ(record.path, file);
    std::vector<std::string> listed;
    for (const auto& entry : client->ls(folder, false)) listed.push_back(entry.path);
    EXPECT_EQ(listed, (std::vector<std::string>{folder, file}));
    EXPECT_TRUE(client->rm(folder));
    EXPECT_FALSE(client->exist(file));
  }
}

TEST_P(PVWebdavApacheTransferTest, ClosedFolderRefusesWrites) {
  auto stream = input("refused");
  try {
    client->put(stream.get(), "/webdav/Closed/new.txt");
    FAIL() << "no exception";
  } catch (const PVACLException& error) {
    EXPECT_EQ(error.user(), "alice");
    EXPECT_EQ(error.getAcl().url(), "/webdav/Closed/");
    EXPECT_TRUE(error.getAcl().entries().empty());
  }
  EXPECT_THROW(client->rm("/webdav/Closed/inside.txt"), PVACLException);
  EXPECT_EQ(download("/webdav/Closed/inside.txt"), "closed");
}

INSTANTIATE_TEST_SUITE_P(PlainAndTls, PVWebdavApacheTransferTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return info.param ? std::string("Tls") : std::string("Plain");
                         });

}  // namespace
