#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "modules/core/src/modules/parvel/PVSyncParvelDownloadStream.h"
#include "runtime/base/OVAutoPtr.h"
#include "runtime/platform/OVSystemRootStore.h"
#include "runtime/tests/support/OVWait.h"
#include "runtime/threads/OVCancellationTokenSource.h"
#include "runtime/utils/OVString.h"
#include "webdav/PVWebdavClient.h"
#include "webdav/ssl/PVSSLCertificateStore.h"
#include "webdav/tests/support/PVTestServer.h"
#include "webdav/tests/support/PVTestServerSuite.h"

using nlohmann::json;
using pv::PVContentSources;
using pv::PVSyncParvelDownloadStream;
using pv::test::PVTestServer;

namespace {

std::string randomBytes(size_t size, unsigned seed) {
  std::mt19937 generator(seed);
  std::string out(size, '\0');
  for (char& c : out) c = static_cast<char>(generator() & 0xFF);
  return out;
}

class PVSyncParvelDownloadStreamTest
    : public pv::test::PVTestServerSuite<PVSyncParvelDownloadStreamTest> {
 protected:
  void SetUp() override {
    server->reset();
    ASSERT_TRUE(client.init(server->url(), "alice", "alice-password"));
  }
  void put(const std::string& path, const std::string& content) {
    server->seed(
        json::array({{{"path", path}, {"content_b64", ov::OVString::base64encode(content)}}}));
  }
  // Everything the stream gives, read in 1 MiB chunks as hydration reads it.
  static std::string readAll(PVSyncParvelDownloadStream& stream) {
    std::string out;
    std::vector<unsigned char> chunk(1 << 20);
    for (;;) {
      const uint64_t n = stream.read(chunk.data(), chunk.size());
      if (n == 0) break;
      out.append(reinterpret_cast<const char*>(chunk.data()), n);
    }
    return out;
  }
  ov::OVAutoPtr<PVSyncParvelDownloadStream> open(
      const std::string& path, uint64_t size,
      const ov::OVSharedPtr<ov::OVCancellationToken>& token = ov::OVCancellationToken::None) {
    ov::OVAutoPtr<PVSyncParvelDownloadStream> stream(
        new PVSyncParvelDownloadStream(&client, ov::fs::OVPath(path), size));
    stream->reset(token);
    return stream;
  }

  PVWebdavClient client;
};

TEST_F(PVSyncParvelDownloadStreamTest, WholeFilesByteExact) {
  const size_t sizes[] = {0, 1, 3145728, 3145729, 10 * 1048576};
  unsigned seed = 1;
  for (size_t size : sizes) {
    SCOPED_TRACE(size);
    const std::string content = randomBytes(size, seed++);
    const std::string path = "/webdav/alice/f" + std::to_string(size) + ".bin";
    put(path, content);
    auto stream = open(path, size);
    EXPECT_EQ(stream->getFixedSize(), static_cast<int64_t>(size));
    EXPECT_EQ(stream->hasFixedSize(), size != 0);
    const std::string got = readAll(*stream);
    EXPECT_TRUE(got == content) << "got " << got.size() << " bytes";
    EXPECT_TRUE(stream->eof());
    EXPECT_FALSE(stream->failed());
    EXPECT_TRUE(stream->isValid());
    EXPECT_EQ(stream->bytesReceived(), size);
  }
}

// The buffer is a ring the body is read into in place: reads of any size, and parts
// of a file (also from a server that answers a range with the whole file, whose first
// bytes are passed over), give the bytes exactly, across the ring's end.
TEST_F(PVSyncParvelDownloadStreamTest, ReadsOfAnySizeAndPartsAreByteExactRoundTheRing) {
  const std::string content = randomBytes(7 * 1048576 + 123, 11);
  put("/webdav/alice/ring.bin", content);
  struct Case {
    const char* name;
    size_t chunk;
    uint64_t from;  // a part from here to the end; 0: the whole file
    bool ignoreRanges;
  };
  const Case cases[] = {
      {"small reads", 4096, 0, false},
      {"odd reads", 999983, 0, false},
      {"reads past the ring's size", PVSyncParvelDownloadStream::kCapacity + 1, 0, false},
      {"a part in odd reads", 777777, 1000003, false},
      {"a part answered whole", 777777, 1000003, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    server->control("POST", "ranges", {{"ignore", c.ignoreRanges}});
    const uint64_t size = content.size() - c.from;
    ov::OVAutoPtr<PVSyncParvelDownloadStream> stream(
        new PVSyncParvelDownloadStream(&client, ov::fs::OVPath("/webdav/alice/ring.bin"), size));
    auto answer = std::make_shared<PVContentSources::Answer>();
    if (c.from > 0) stream->setPart(c.from, content.size());
    stream->setAnswer(answer);
    stream->reset(ov::OVCancellationToken::None);
    std::string got;
    std::vector<unsigned char> chunk(c.chunk);
    for (;;) {
      const uint64_t n = stream->read(chunk.data(), chunk.size());
      if (n == 0) break;
      EXPECT_LE(n, PVSyncParvelDownloadStream::kCapacity);
      got.append(reinterpret_cast<const char*>(chunk.data()), n);
    }
    EXPECT_EQ(got.size(), size);
    EXPECT_TRUE(got == content.substr(c.from)) << "the bytes differ";
    EXPECT_FALSE(stream->failed());
    EXPECT_EQ(stream->bytesReceived(), size);
    EXPECT_FALSE(answer->entityTag.empty());
    EXPECT_FALSE(answer->otherVersion);
  }
  server->control("POST", "ranges", {{"ignore", false}});
}

TEST_F(PVSyncParvelDownloadStreamTest, AReadAfterTheEndGetsTheRestThenNothing) {
  put("/webdav/alice/small.txt", "twelve bytes");
  auto stream = open("/webdav/alice/small.txt", 12);
  unsigned char buffer[100];
  EXPECT_EQ(stream->read(buffer, sizeof buffer), 12u);
  EXPECT_EQ(stream->read(buffer, sizeof buffer), 0u);
}

// A download is of the version the listing saw: the size it gave and, when named, its
// entity tag. A server holding another version (one that passes over If-Match too)
// fails the stream as of another version, and none of its bytes are read.
TEST_F(PVSyncParvelDownloadStreamTest, AnotherVersionThanTheListingsIsNotTaken) {
  struct Case {
    const char* name;
    uint64_t size;
    bool changed;   // another client saved another version of the same size
    bool passOver;  // the server passes over If-Match
    bool otherVersion;
  };
  const Case cases[] = {
      {"the version listed", 12, false, false, false},
      {"another size than listed", 99, false, false, true},
      {"another version, If-Match kept", 12, true, false, true},
      {"another version, If-Match passed over", 12, true, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    server->clearFaults();
    put("/webdav/alice/small.txt", "twelve bytes");
    const std::string now = server->control("GET", "node?path=/webdav/alice/small.txt")["etag"];
    const std::string version = now.substr(1, now.size() - 2);
    if (c.changed) put("/webdav/alice/small.txt", "TWELVE BYTES");
    if (c.passOver) {
      server->addFault(
          {{"method", "GET"}, {"path", "/webdav/alice/small.txt"}, {"ignore_if_match", true}});
    }
    ov::OVAutoPtr<PVSyncParvelDownloadStream> stream(
        new PVSyncParvelDownloadStream(&client, ov::fs::OVPath("/webdav/alice/small.txt"), c.size));
    stream->setVersion(version, false);
    stream->reset(ov::OVCancellationToken::None);
    const std::string got = readAll(*stream);
    EXPECT_EQ(stream->otherVersion(), c.otherVersion);
    EXPECT_EQ(stream->failed(), c.otherVersion);
    EXPECT_EQ(got, c.otherVersion ? "" : "twelve bytes");
    EXPECT_EQ(stream->getFixedSize(), static_cast<int64_t>(c.size));
  }
}

TEST_F(PVSyncParvelDownloadStreamTest, FailedTransfersAreFailures) {
  const std::string content = randomBytes(5 * 1048576, 7);
  put("/webdav/alice/big.bin", content);

  struct Case {
    const char* name;
    json fault;
    std::string path;
  };
  const Case cases[] = {
      {"missing file", nullptr, "/webdav/alice/none.bin"},
      {"drop mid-body",
       {{"method", "GET"}, {"path", "/webdav/alice/big.bin"}, {"close", "mid"}},
       "/webdav/alice/big.bin"},
      {"server error",
       {{"method", "GET"}, {"path", "/webdav/alice/big.bin"}, {"status", 500}},
       "/webdav/alice/big.bin"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    server->clearFaults();
    if (!c.fault.is_null()) server->addFault(c.fault);
    auto stream = open(c.path, content.size());
    const std::string got = readAll(*stream);
    EXPECT_LT(got.size(), content.size());
    EXPECT_TRUE(stream->failed());
    EXPECT_FALSE(stream->isValid());
    EXPECT_TRUE(stream->eof());
    EXPECT_LT(stream->bytesReceived(), content.size());
  }
}

// A server answering a small file with a body far past its listed size: the stream
// reads at most one byte past the size, fails, and the server gets to send only a
// small part of the body before the connection ends.
TEST_F(PVSyncParvelDownloadStreamTest, ABodyPastTheListedSizeIsCutThere) {
  put("/webdav/alice/five.txt", "hello");
  const uint64_t padding = 96 * 1048576;
  struct Case {
    const char* name;
    bool announced;  // Content-Length covers the padding; else the connection ends it
  };
  for (const Case& c : {Case{"announced", true}, Case{"close-delimited", false}}) {
    SCOPED_TRACE(c.name);
    server->clearFaults();
    server->clearLog();
    server->addFault({{"method", "GET"},
                      {"path", "/webdav/alice/five.txt"},
                      {"oversize", padding},
                      {"oversize_length", c.announced}});
    auto stream = open("/webdav/alice/five.txt", 5);
    const std::string got = readAll(*stream);
    EXPECT_TRUE(stream->failed());
    EXPECT_FALSE(stream->isValid());
    EXPECT_LE(got.size(), 5u);
    EXPECT_LE(stream->bytesReceived(), 6u);
    stream = nullptr;
    // What the server's socket took before the client hung up: never the whole body.
    uint64_t sent = 0;
    ASSERT_TRUE(ov::test::waitUntil([&]() {
      for (const json& entry : server->requestLog()) {
        if (entry.value("path", "") == "/webdav/alice/five.txt" && entry.contains("body_sent") &&
            entry.value("status", 0) == 200) {
          sent = entry["body_sent"].get<uint64_t>();
          return true;
        }
      }
      return false;
    }));
    EXPECT_LT(sent, padding / 2);
  }
  // Without the fault the same stream takes the file whole.
  server->clearFaults();
  auto stream = open("/webdav/alice/five.txt", 5);
  EXPECT_EQ(readAll(*stream), "hello");
  EXPECT_FALSE(stream->failed());
}

// A body that trickles in far below the minimum rate is given up once the stall limit
// has passed, instead of holding the transfer for the minutes it would take.
// A body that trickles is given up, whether its transfer runs on a thread of its own
// (the reader waits meanwhile) or, for a small file, in the reader's own read.
TEST_F(PVSyncParvelDownloadStreamTest, ATricklingBodyIsGivenUp) {
  const int seconds = PVWebdavClient::stallSeconds();
  const uint64_t rate = PVWebdavClient::stallMinBytesPerSecond();
  PVWebdavClient::setStallLimit(2, 1024);
  for (const uint64_t size : {uint64_t{65536}, PVSyncParvelDownloadStream::kInlineBytes + 1}) {
    SCOPED_TRACE(size);
    server->clearFaults();
    put("/webdav/alice/trickle.bin", randomBytes(size, 9));
    server->addFault({{"method", "GET"},
                      {"path", "/webdav/alice/trickle.bin"},
                      {"slow", 0.5},
                      {"slow_chunk", 16}});
    auto stream = open("/webdav/alice/trickle.bin", size);
    if (size <= PVSyncParvelDownloadStream::kInlineBytes) readAll(*stream);
    const bool ended =
        ov::test::waitUntil([&]() { return stream->failed(); }, std::chrono::seconds(20));
    EXPECT_TRUE(ended);
    EXPECT_LT(stream->bytesReceived(), size);
    stream = nullptr;
  }
  PVWebdavClient::setStallLimit(seconds, rate);
  server->reset();  // ends a trickle the client did not give up
}

// A small whole file is fetched by its first read, on the reader's thread: nothing is
// asked of the server before it, and one GET brings the whole file. A larger one starts
// coming at once.
TEST_F(PVSyncParvelDownloadStreamTest, ASmallWholeFileComesWithItsFirstRead) {
  const std::string small = randomBytes(PVSyncParvelDownloadStream::kInlineBytes, 4);
  const std::string large = randomBytes(PVSyncParvelDownloadStream::kInlineBytes + 1, 6);
  put("/webdav/alice/small.bin", small);
  put("/webdav/alice/large.bin", large);
  server->clearLog();
  const auto gets = [this](const std::string& path) {
    int count = 0;
    for (const auto& entry : server->requestLog()) {
      if (entry["method"] == "GET" && entry["path"] == path && entry["status"] != 401) ++count;
    }
    return count;
  };
  auto early = open("/webdav/alice/small.bin", small.size());
  auto started = open("/webdav/alice/large.bin", large.size());
  EXPECT_TRUE(readAll(*started) == large);
  ASSERT_TRUE(ov::test::waitUntil([&] { return gets("/webdav/alice/large.bin") == 1; }));
  EXPECT_EQ(gets("/webdav/alice/small.bin"), 0);
  EXPECT_TRUE(readAll(*early) == small);
  EXPECT_EQ(gets("/webdav/alice/small.bin"), 1);
  EXPECT_TRUE(early->eof());
  EXPECT_FALSE(early->failed());
}

TEST_F(PVSyncParvelDownloadStreamTest, CancelWhileTheReaderWaits) {
  put("/webdav/alice/slow.bin", randomBytes(4 * 1048576, 3));
  // a body that trickles: the reader waits for a chunk that does not come soon
  server->addFault(
      {{"method", "GET"}, {"path", "/webdav/alice/slow.bin"}, {"slow", 0.2}, {"slow_chunk", 4096}});
  ov::OVCancellationTokenSource source;
  auto stream = open("/webdav/alice/slow.bin", 4 * 1048576, source.token());
  std::thread canceler([&source]() {
    std::this_thread::yield();
    source.cancel();
  });
  std::vector<unsigned char> buffer(1 << 20);
  EXPECT_EQ(stream->read(buffer.data(), buffer.size()), 0u);
  canceler.join();
  EXPECT_EQ(stream->read(buffer.data(), buffer.size()), 0u);
  stream = nullptr;  // the transfer stops at its next block; no hang
}

TEST_F(PVSyncParvelDownloadStreamTest, DroppingAStreamWhoseBufferIsFullDoesNotHang) {
  put("/webdav/alice/full.bin", randomBytes(8 * 1048576, 5));
  auto stream = open("/webdav/alice/full.bin", 8 * 1048576);
  unsigned char buffer[16];
  EXPECT_EQ(stream->read(buffer, sizeof buffer), sizeof buffer);  // the writer now waits
  stream = nullptr;
}

TEST_F(PVSyncParvelDownloadStreamTest, ShareLinkFromTheServer) {
  server->seed(json::array({{{"path", "/webdav/alice/l.txt"},
                             {"content", "x"},
                             {"publicurl", "https://share.example.test/abc"}}}));
  auto stream = open("/webdav/alice/l.txt", 1);
  EXPECT_EQ(stream->getShareLink(), "https://share.example.test/abc");
  readAll(*stream);
  auto missing = open("/webdav/alice/gone.txt", 1);
  EXPECT_EQ(missing->getShareLink(), "");
}

// Downloads through leased sessions: one GET each, the credentials sent up front where
// that is allowed, and a session never outliving the credentials it was made with.
class PVSyncParvelDownloadSessionsTest
    : public pv::test::PVTestServerSuite<PVSyncParvelDownloadSessionsTest> {
 public:
  static std::vector<std::string> tlsVariants() { return {"good"}; }

 protected:
  void SetUp() override {
    server->reset();
    ov::platform::OVSystemRootStore::setBundleFile(server->caFile());
    PVSSLCertificateStore::createInstance("");
  }
  void TearDown() override {
    ov::platform::OVSystemRootStore::setBundleFile("");
    PVSSLCertificateStore::createInstance("");
  }
  // Downloads `paths` through streams of `client`, `together` at a time, and checks
  // each against `contents`; false when one failed.
  static bool download(PVWebdavClient& client, const std::vector<std::string>& paths,
                       const std::vector<std::string>& contents, size_t together) {
    bool all = true;
    for (size_t first = 0; first < paths.size(); first += together) {
      std::vector<std::unique_ptr<PVSyncParvelDownloadStream>> streams;
      for (size_t i = first; i < std::min(paths.size(), first + together); ++i) {
        streams.emplace_back(
            new PVSyncParvelDownloadStream(&client, ov::fs::OVPath(paths[i]), contents[i].size()));
        streams.back()->reset(ov::OVCancellationToken::None);
      }
      for (size_t i = 0; i < streams.size(); ++i) {
        std::string got;
        std::vector<unsigned char> chunk(1 << 16);
        for (uint64_t n; (n = streams[i]->read(chunk.data(), chunk.size())) > 0;) {
          got.append(reinterpret_cast<const char*>(chunk.data()), n);
        }
        if (streams[i]->failed()) all = false;
        EXPECT_TRUE(streams[i]->failed() || got == contents[first + i]) << paths[first + i];
      }
    }
    return all;
  }
  struct Requests {
    int gets = 0;
    int refused = 0;
    int withCredentials = 0;
  };
  static Requests getRequests() {
    Requests out;
    for (const json& entry : server->requestLog()) {
      if (entry.value("method", "") != "GET") continue;
      ++out.gets;
      if (entry.value("status", 0) == 401) ++out.refused;
      bool found = false;
      PVTestServer::header(entry, "Authorization", &found);
      if (found) ++out.withCredentials;
    }
    return out;
  }
};

TEST_F(PVSyncParvelDownloadSessionsTest, EachDownloadSendsOneGet) {
  const int files = 12;
  std::vector<std::string> paths, contents;
  json nodes = json::array();
  for (int i = 0; i < files; ++i) {
    paths.push_back("/webdav/alice/s" + std::to_string(i) + ".bin");
    contents.push_back(randomBytes(1000 + 7919 * i, 100 + i));
    nodes.push_back(
        {{"path", paths.back()}, {"content_b64", ov::OVString::base64encode(contents.back())}});
  }
  struct Case {
    const char* name;
    bool https;
    bool plainHttpAccepted;
    size_t together;
    int refused;  // the one GET a session sends before the server has asked
  };
  const Case cases[] = {
      {"https, one at a time", true, false, 1, 0},
      {"https, four at a time", true, false, 4, 0},
      {"http accepted by the user", false, true, 1, 0},
      {"http not accepted: the credentials wait for the server to ask", false, false, 1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    server->reset();
    server->seed(nodes);
    PVWebdavClient client;
    ASSERT_TRUE(
        client.init(c.https ? server->tlsUrl("good") : server->url(), "alice", "alice-password"));
    client.setPlainHttpAccepted(c.plainHttpAccepted);
    EXPECT_TRUE(download(client, paths, contents, c.together));
    const Requests sent = getRequests();
    EXPECT_EQ(sent.gets, files + c.refused);
    EXPECT_EQ(sent.refused, c.refused);
    EXPECT_EQ(sent.withCredentials, files);
  }
}

TEST_F(PVSyncParvelDownloadSessionsTest, ASessionGoesWithTheCredentialsItWasMadeWith) {
  server->seed(json::array({{{"path", "/webdav/alice/a.txt"}, {"content", "alpha"}}}));
  const std::vector<std::string> paths{"/webdav/alice/a.txt"};
  const std::vector<std::string> contents{"alpha"};
  PVWebdavClient client;
  ASSERT_TRUE(client.init(server->tlsUrl("good"), "alice", "alice-password"));
  ASSERT_TRUE(download(client, paths, contents, 1));  // an idle session now

  // Signed in again with a wrong password: the idle session is not used, and the
  // refused credentials are not sent a second time.
  ASSERT_TRUE(client.init(server->tlsUrl("good"), "alice", "wrong"));
  server->clearLog();
  EXPECT_FALSE(download(client, paths, contents, 1));
  Requests sent = getRequests();
  EXPECT_EQ(sent.gets, 1);
  EXPECT_EQ(sent.refused, 1);
  PVWebdavClient::AuthState state = PVWebdavClient::AuthStateOk;
  EXPECT_FALSE(client.isAuthenticated(state, "127.0.0.1"));
  EXPECT_EQ(state, PVWebdavClient::AuthStateInvalidCredentials);

  ASSERT_TRUE(client.init(server->tlsUrl("good"), "alice", "alice-password"));
  server->clearLog();
  EXPECT_TRUE(download(client, paths, contents, 1));
  sent = getRequests();
  EXPECT_EQ(sent.gets, 1);
  EXPECT_EQ(sent.refused, 0);
}

}  // namespace
