#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <functional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "runtime/base/OVException.h"
#include "runtime/fs/OVFile.h"
#include "runtime/io/OVInputFilesStream.h"
#include "runtime/io/OVOutputFileStream.h"
#include "runtime/net/OVInternetConnectionStateNotifier.h"
#include "runtime/platform/OVSystemRootStore.h"
#include "runtime/tests/support/OVLogCapture.h"
#include "runtime/tests/support/OVTempDir.h"
#include "runtime/tests/support/OVWait.h"
#include "runtime/threads/OVCancellationToken.h"
#include "runtime/threads/OVCancellationTokenSource.h"
#include "runtime/utils/OVString.h"
#include "webdav/PVACLException.h"
#include "webdav/PVException.h"
#include "webdav/PVWebdavClient.h"
#include "webdav/ssl/PVSSLCertificateStore.h"
#include "webdav/tests/support/PVHostileNames.h"
#include "webdav/tests/support/PVTestServer.h"
#include "webdav/tests/support/PVTestServerSuite.h"

using pv::test::PVTestServer;

namespace {

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

void writeFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary);
  out << bytes;
}

std::string randomBytes(size_t size) {
  std::mt19937 random(42);
  std::string bytes(size, '\0');
  for (auto& c : bytes) c = static_cast<char>(random() & 0xFF);
  return bytes;
}

std::string percentEncodeQuery(const std::string& text) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : text) {
    if (std::isalnum(c) || c == '/' || c == '-' || c == '_' || c == '.') {
      out.push_back(static_cast<char>(c));
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

// A port on 127.0.0.1 where nothing listens: bound once by the system, then released.
int closedPort() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  socklen_t length = sizeof address;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  ::close(fd);
  return ntohs(address.sin_port);
}

// A file stream that calls `afterRead` after each read it served.
class WatchedFileStream : public ov::OVInputFilesStream {
 public:
  WatchedFileStream(const std::string& path, std::function<void(int)> afterRead)
      : ov::OVInputFilesStream(ov::fs::OVFile(path), false), _afterRead(std::move(afterRead)) {}
  uint64_t read(unsigned char* buffer, uint64_t length) override {
    const uint64_t count = ov::OVInputFilesStream::read(buffer, length);
    if (_afterRead) _afterRead(++_reads);
    return count;
  }

 private:
  std::function<void(int)> _afterRead;
  int _reads = 0;
};

class PVWebdavClientTransferTest : public pv::test::PVTestServerSuite<PVWebdavClientTransferTest> {
 protected:
  void SetUp() override {
    server->reset();
    ASSERT_TRUE(alice.init(server->url(), "alice", "alice-password"));
    ASSERT_TRUE(bob.init(server->url(), "bob", "bob-password"));
  }

  // An input stream over a new temporary file holding `bytes`, with a token of `source`.
  ov::OVAutoPtr<ov::OVInputFilesStream> input(const std::string& name, const std::string& bytes) {
    const std::string path = dir.nativeOf(name);
    writeFile(path, bytes);
    ov::OVAutoPtr<ov::OVInputFilesStream> stream(
        new ov::OVInputFilesStream(ov::fs::OVFile(path), false));
    stream->reset(source.token());
    return stream;
  }

  nlohmann::json node(const std::string& path) {
    return server->control("GET", "node?path=" + percentEncodeQuery(path));
  }
  bool hasNode(const std::string& path) {
    try {
      node(path);
      return true;
    } catch (const std::exception&) {
      return false;
    }
  }
  // Alice shares /webdav/alice/Shared/ with bob at `level`.
  void share(const std::string& privileges) {
    server->seed({{{"path", "/webdav/alice/Shared/"}}});
    server->control("POST", "acl",
                    {{"path", "/webdav/alice/Shared/"},
                     {"body",
                      "<D:acl xmlns:D=\"DAV:\" xmlns:PV=\"urn:x-halden-orvane:parvel\"><D:ace>"
                      "<D:principal><D:href>/webdav/users/bob/</D:href></D:principal><D:grant>" +
                          privileges + "</D:grant></D:ace></D:acl>"}});
  }

  ov::test::TempDir dir;
  ov::OVCancellationTokenSource source;
  PVWebdavClient alice;
  PVWebdavClient bob;
};

const std::string kRead =
    "<D:privilege><PV:lookup/></D:privilege><D:privilege><PV:read-content/></D:privilege>";
const std::string kWrite = kRead +
                           "<D:privilege><D:write-content/></D:privilege>"
                           "<D:privilege><PV:bind-collection/></D:privilege>"
                           "<D:privilege><PV:bind-item/></D:privilege>";

TEST_F(PVWebdavClientTransferTest, PutThenGetIsByteEqual) {
  ov::test::LogCapture log;
  const std::string bytes = randomBytes(8 * 1024 * 1024);
  auto stream = input("big.bin", bytes);
  ASSERT_TRUE(alice.put(stream.get(), "/webdav/alice/big.bin"));
  const std::string firstTag = node("/webdav/alice/big.bin")["etag"];

  const std::string target = dir.nativeOf("back.bin");
  {
    ov::OVAutoPtr<ov::OVOutputFileStream> out(
        new ov::OVOutputFileStream(ov::fs::OVFile(target), false));
    alice.get("/webdav/alice/big.bin", out.get());
    ASSERT_TRUE(out->close());
  }
  EXPECT_TRUE(readFile(target) == bytes);
  // each transfer opens and closes a timed block in the log
  const std::string text = log.contents();
  for (const char* name : {"put", "get"}) {
    SCOPED_TRACE(name);
    EXPECT_NE(text.find(std::string(") :> ") + name + "\n"), std::string::npos);
    const size_t end = text.find(std::string(") :> ") + name + ": Total ");
    ASSERT_NE(end, std::string::npos);
    EXPECT_EQ(text[text.rfind('\n', end) + 1], '\\');
  }
  EXPECT_EQ(text.find("alice-password"), std::string::npos);

  // a second upload replaces the content and gives a new entity tag
  auto again = input("small.txt", "new");
  ASSERT_TRUE(alice.put(again.get(), "/webdav/alice/big.bin"));
  EXPECT_NE(node("/webdav/alice/big.bin")["etag"], firstTag);
  PVWebdavResource record;
  ASSERT_TRUE(alice.metadata("/webdav/alice/big.bin", record));
  EXPECT_EQ(record.size, 3u);
  EXPECT_EQ("\"" + record.etag + "\"", node("/webdav/alice/big.bin")["etag"]);
}

TEST_F(PVWebdavClientTransferTest, InvalidStreamSendsNothing) {
  ov::OVAutoPtr<ov::OVInputFilesStream> missing(
      new ov::OVInputFilesStream(ov::fs::OVFile(dir.nativeOf("none")), false));
  EXPECT_FALSE(alice.put(missing.get(), "/webdav/alice/none"));
  EXPECT_FALSE(alice.put(nullptr, "/webdav/alice/none"));
  EXPECT_TRUE(server->requestLog().empty());

  // a stream whose cancellation token is missing fails inside neon's body callback:
  // the failure comes out of put after the request, never through neon
  const std::string path = dir.nativeOf("no-token.txt");
  writeFile(path, "data");
  ov::OVAutoPtr<ov::OVInputFilesStream> tokenless(
      new ov::OVInputFilesStream(ov::fs::OVFile(path), false));
  tokenless->reset(ov::OVSharedPtr<ov::OVCancellationToken>());
  try {
    alice.put(tokenless.get(), "/webdav/alice/no-token.txt");
    FAIL() << "no exception";
  } catch (const PVException& error) {
    ASSERT_NE(error.nested(), nullptr);
    EXPECT_EQ(error.nested()->name(), "OVNullPointerException");
  }
  EXPECT_FALSE(hasNode("/webdav/alice/no-token.txt"));
}

TEST_F(PVWebdavClientTransferTest, CancelAbortsThePutAndTheNextOneWorks) {
  const std::string bytes = randomBytes(4 * 1024 * 1024);
  const std::string path = dir.nativeOf("cancel.bin");
  writeFile(path, bytes);
  ov::OVAutoPtr<WatchedFileStream> stream(new WatchedFileStream(path, [this](int reads) {
    if (reads == 3) source.cancel();
  }));
  stream->reset(source.token());
  EXPECT_THROW(alice.put(stream.get(), "/webdav/alice/cancel.bin"), PVException);
  EXPECT_FALSE(hasNode("/webdav/alice/cancel.bin"));

  source = ov::OVCancellationTokenSource();
  auto next = input("next.txt", "after the cancel");
  ASSERT_TRUE(alice.put(next.get(), "/webdav/alice/next.txt"));
  EXPECT_EQ(node("/webdav/alice/next.txt")["content_b64"], "YWZ0ZXIgdGhlIGNhbmNlbA==");
}

// The body of an upload is exactly the length announced when it started, whatever the
// file does meanwhile.
TEST_F(PVWebdavClientTransferTest, UploadSendsExactlyTheAnnouncedLength) {
  server->seed({{{"path", "/webdav/alice/keep.txt"}, {"content", "keep"}}});
  const std::string head(1000, 'a');

  // grown after the stream took its size: the bytes past it, here shaped as a request,
  // must not reach the server
  const std::string grown = dir.nativeOf("grown.bin");
  writeFile(grown, head);
  ov::OVAutoPtr<ov::OVInputFilesStream> stream(
      new ov::OVInputFilesStream(ov::fs::OVFile(grown), false));
  stream->reset(source.token());
  {
    std::ofstream more(grown, std::ios::binary | std::ios::app);
    more << "DELETE /webdav/alice/keep.txt HTTP/1.1\r\nHost: 127.0.0.1\r\n"
            "Content-Length: 0\r\n\r\n";
  }
  ASSERT_TRUE(alice.put(stream.get(), "/webdav/alice/grown.bin"));
  EXPECT_TRUE(alice.exist("/webdav/alice/keep.txt"));  // the same connection again
  for (const auto& entry : server->requestLog()) EXPECT_NE(entry["method"], "DELETE");
  EXPECT_TRUE(hasNode("/webdav/alice/keep.txt"));
  PVWebdavResource record;
  ASSERT_TRUE(alice.metadata("/webdav/alice/grown.bin", record));
  EXPECT_EQ(record.size, 1000u);

  // shrunk: the upload fails at once with the stream's shortfall, not after the server
  // gave up waiting for the rest
  const std::string shrunk = dir.nativeOf("shrunk.bin");
  writeFile(shrunk, head);
  ov::OVAutoPtr<ov::OVInputFilesStream> shorter(
      new ov::OVInputFilesStream(ov::fs::OVFile(shrunk), false));
  shorter->reset(source.token());
  ASSERT_EQ(::truncate(shrunk.c_str(), 10), 0);
  try {
    alice.put(shorter.get(), "/webdav/alice/shrunk.bin");
    FAIL() << "no exception";
  } catch (const PVException& error) {
    ASSERT_NE(error.nested(), nullptr) << error.what();
    EXPECT_EQ(error.nested()->name(), "OVInvalidArgumentException");
    EXPECT_NE(std::string(error.nested()->what()).find("10 of 1000"), std::string::npos);
  }
  EXPECT_FALSE(hasNode("/webdav/alice/shrunk.bin"));
  auto next = input("next.txt", "next");
  EXPECT_TRUE(alice.put(next.get(), "/webdav/alice/next.txt"));
}

TEST_F(PVWebdavClientTransferTest, RefusedUploadCarriesTheParentsList) {
  share(kRead);
  auto stream = input("b.txt", "from bob");
  try {
    bob.put(stream.get(), "/webdav/alice/Shared/b.txt");
    FAIL() << "no exception";
  } catch (const PVACLException& error) {
    EXPECT_EQ(std::string(error.what()).rfind("put_acl(/webdav/alice/Shared/b.txt): 403", 0), 0u)
        << error.what();
    EXPECT_EQ(error.user(), "bob");
    EXPECT_EQ(error.getAcl().url(), "/webdav/alice/Shared/");
    PVWebDavACL list = error.getAcl();
    EXPECT_EQ(list.getUserPermissions("bob").permission, PVACLPermissionRead);
    EXPECT_EQ(list.getUserPermissions("alice").permission, PVACLPermissionFull);
  }
  EXPECT_FALSE(hasNode("/webdav/alice/Shared/b.txt"));

  // with Write the upload goes through; a refusal then is no access question
  server->reset();
  share(kWrite);
  ASSERT_TRUE(bob.put(stream.get(), "/webdav/alice/Shared/b.txt"));
  server->addFault({{"method", "PUT"}, {"path", "/webdav/alice/Shared/b.txt"}, {"status", 403}});
  try {
    bob.put(stream.get(), "/webdav/alice/Shared/b.txt");
    FAIL() << "no exception";
  } catch (const PVACLException&) {
    FAIL() << "write right on the parent";
  } catch (const PVException& error) {
    EXPECT_EQ(std::string(error.what()).rfind("put(/webdav/alice/Shared/b.txt): [403]", 0), 0u)
        << error.what();
  }
}

// A conditional replacement: sent with the tag it names, refused as a precondition
// failure when the server holds another version, and the answer's own tag handed back.
TEST_F(PVWebdavClientTransferTest, AConditionalPutReplacesOnlyTheVersionItNames) {
  const std::string target = "/webdav/alice/cond.txt";
  auto first = input("c1.txt", "first");
  ASSERT_TRUE(alice.put(first.get(), target));
  std::string quoted = node(target)["etag"];
  const std::string tag = quoted.substr(1, quoted.size() - 2);

  std::string answered;
  auto second = input("c2.txt", "second");
  ASSERT_TRUE(alice.put(second.get(), target, tag, answered));
  quoted = node(target)["etag"];
  EXPECT_EQ("\"" + answered + "\"", quoted);
  EXPECT_NE(answered, tag);
  // a HEAD names the version held and its length; a missing file is no failure, a
  // refused HEAD is
  PVWebdavClient::Head head;
  ASSERT_TRUE(alice.head(target, head));
  EXPECT_EQ(head.etag, answered);
  EXPECT_EQ(head.length, 6);
  EXPECT_FALSE(alice.head("/webdav/alice/none.txt", head));
  server->addFault({{"method", "HEAD"}, {"path", target}, {"status", 500}, {"times", 1}});
  EXPECT_THROW(alice.head(target, head), PVException);

  // the old tag no longer names the server's version
  auto third = input("c3.txt", "third");
  EXPECT_THROW(alice.put(third.get(), target, tag, answered), PVPreconditionFailedException);
  EXPECT_EQ(answered, "");
  EXPECT_EQ(node(target)["content_b64"], "c2Vjb25k");  // "second"

  // a tag that would leave its header is never sent
  const size_t before = server->requestLog().size();
  for (const std::string bad : {"a\"b", "a\r\nX-Evil: 1", "a b"}) {
    SCOPED_TRACE(bad);
    auto fourth = input("c4.txt", "fourth");
    EXPECT_THROW(alice.put(fourth.get(), target, bad, answered), PVException);
  }
  EXPECT_EQ(server->requestLog().size(), before);
  EXPECT_EQ(node(target)["content_b64"], "c2Vjb25k");  // "second"
}

// A delete, a move and a creation that name the version they were decided on: each is
// carried out while the server holds that version (or, for a creation, nothing), and
// refused as a precondition failure, with the server's file untouched, once another
// client's write came in between.
TEST_F(PVWebdavClientTransferTest, ConditionalDeleteMoveAndCreateActOnlyOnTheVersionTheyName) {
  struct Case {
    const char* name;
    bool anotherWrite;  // another client writes the file between the decision and the act
    std::function<void(const std::string& path, const std::string& tag)> act;
    bool gone;  // the file left its path
  };
  std::string answered;
  const Case cases[] = {
      {"delete of the version seen", false,
       [&](const std::string& path, const std::string& tag) { EXPECT_TRUE(alice.rm(path, tag)); },
       true},
      {"delete after another write", true,
       [&](const std::string& path, const std::string& tag) {
         EXPECT_THROW(alice.rm(path, tag), PVPreconditionFailedException);
       },
       false},
      {"move of the version seen", false,
       [&](const std::string& path, const std::string& tag) {
         EXPECT_TRUE(alice.mv(path, path + ".moved", true, tag));
       },
       true},
      {"move after another write", true,
       [&](const std::string& path, const std::string& tag) {
         EXPECT_THROW(alice.mv(path, path + ".moved", true, tag), PVPreconditionFailedException);
       },
       false},
      {"creation over another client's new file", true,
       [&](const std::string& path, const std::string&) {
         auto mine = input("mine.txt", "mine");
         EXPECT_THROW(alice.put(mine.get(), path, std::string(), true, answered),
                      PVPreconditionFailedException);
       },
       false},
  };
  int round = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = "/webdav/alice/guarded" + std::to_string(++round) + ".txt";
    auto seen = input("seen.txt", "seen");
    ASSERT_TRUE(alice.put(seen.get(), path));
    const std::string quoted = node(path)["etag"];
    const std::string tag = quoted.substr(1, quoted.size() - 2);
    if (c.anotherWrite) {
      auto theirs = input("theirs.txt", "theirs");
      ASSERT_TRUE(alice.put(theirs.get(), path));  // as another client of the account
    }
    c.act(path, tag);
    EXPECT_EQ(hasNode(path), !c.gone);
    if (!c.gone) {
      EXPECT_EQ(node(path)["content_b64"], "dGhlaXJz");  // "theirs"
    }
  }
  // a creation where the server holds nothing goes through
  auto fresh = input("fresh.txt", "fresh");
  ASSERT_TRUE(alice.put(fresh.get(), "/webdav/alice/fresh.txt", std::string(), true, answered));
  EXPECT_EQ("\"" + answered + "\"", node("/webdav/alice/fresh.txt")["etag"]);
  // a tag that would leave its header is never sent
  const size_t before = server->requestLog().size();
  EXPECT_THROW(alice.rm("/webdav/alice/fresh.txt", "a\r\nX: 1"), PVException);
  EXPECT_THROW(alice.mv("/webdav/alice/fresh.txt", "/webdav/alice/x.txt", true, "a\"b"),
               PVException);
  EXPECT_EQ(server->requestLog().size(), before);
}

TEST_F(PVWebdavClientTransferTest, PutFailureTable) {
  struct Row {
    const char* name;
    nlohmann::json fault;
    std::function<void(const ov::OVException&)> check;
  };
  const std::string target = "/webdav/alice/f.txt";
  const std::vector<Row> rows = {
      {"401",
       {{"status", 401}},
       [](const ov::OVException& e) {
         EXPECT_NE(dynamic_cast<const PVAuthenticationException*>(&e), nullptr);
         EXPECT_NE(std::string(e.what()).find("put(/webdav/alice/f.txt): [401]"),
                   std::string::npos);
       }},
      {"409",
       {{"status", 409}},
       [](const ov::OVException& e) {
         EXPECT_EQ(e.name(), "PVException");
         EXPECT_NE(std::string(e.what()).find("[409]"), std::string::npos);
       }},
      {"500",
       {{"status", 500}},
       [](const ov::OVException& e) {
         EXPECT_EQ(e.name(), "PVException");
         EXPECT_NE(std::string(e.what()).find("[500]"), std::string::npos);
       }},
      {"404 with write right",
       {{"status", 404}},
       [](const ov::OVException& e) {
         EXPECT_EQ(e.name(), "PVException");  // the owner may write: no access question
         EXPECT_NE(std::string(e.what()).find("[404]"), std::string::npos);
       }},
      {"412",
       {{"status", 412}},
       [](const ov::OVException& e) {
         EXPECT_EQ(e.name(), "PVException");
         EXPECT_NE(std::string(e.what()).find("[412]"), std::string::npos);
       }},
      {"closed",
       {{"close", "before"}},
       [](const ov::OVException& e) { EXPECT_EQ(e.name(), "PVException"); }},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    server->clearFaults();
    nlohmann::json fault = row.fault;
    fault["method"] = "PUT";
    fault["path"] = target;
    server->addFault(fault);
    auto stream = input("f.txt", "content");
    try {
      alice.put(stream.get(), target);
      ADD_FAILURE() << "no exception";
    } catch (const ov::OVException& error) {
      row.check(error);
    }
  }
}

// A part of a file: exactly its bytes, whether the server answers the range (206) or
// sends the whole file (200, read past the bytes before the part and cut after it); a
// part of another version than the one named is refused; the answer's tag comes back.
TEST_F(PVWebdavClientTransferTest, APartOfAFileIsItsBytesAndOfTheVersionNamed) {
  const std::string bytes = randomBytes(3 * 1024 * 1024 + 17);
  auto stream = input("part.bin", bytes);
  ASSERT_TRUE(alice.put(stream.get(), "/webdav/alice/part.bin"));
  std::string tag = node("/webdav/alice/part.bin")["etag"];
  ov::OVString::trim(tag, [](unsigned char c) { return c == '"'; });
  struct Case {
    bool ignoreRanges;
    uint64_t from;
    uint64_t count;
  };
  const std::vector<Case> cases = {
      {false, 0, 131072}, {false, 131072, bytes.size() - 131072}, {false, 1000, 5},
      {true, 0, 131072},  {true, 131072, bytes.size() - 131072},  {true, 2 * 1024 * 1024, 4096}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.ignoreRanges ? "whole answers" : "ranges") + " from " +
                 std::to_string(c.from) + " count " + std::to_string(c.count));
    server->control("POST", "ranges", {{"ignore", c.ignoreRanges}});
    server->clearLog();
    const std::string target = dir.nativeOf("part.out");
    std::string answered;
    {
      ov::OVAutoPtr<ov::OVOutputFileStream> out(
          new ov::OVOutputFileStream(ov::fs::OVFile(target), false));
      alice.get("/webdav/alice/part.bin", out.get(), c.from, c.count, tag, answered);
      ASSERT_TRUE(out->close());
    }
    EXPECT_TRUE(readFile(target) == bytes.substr(c.from, c.count));
    EXPECT_EQ(answered, tag);
    if (!c.ignoreRanges) {
      // The server counts what its socket took after the write returns, which may be
      // after the client has read the last byte: its count is waited for.
      nlohmann::json log;
      ov::test::waitUntil([&] {
        log = server->requestLog();
        return !log.empty() &&
               log.back().value("body_sent", int64_t{0}) >= static_cast<int64_t>(c.count);
      });
      ASSERT_FALSE(log.empty());
      EXPECT_EQ(log.back().value("status", 0), 206);
      EXPECT_EQ(log.back().value("body_sent", int64_t{0}), static_cast<int64_t>(c.count));
    }
  }
  server->control("POST", "ranges", {{"ignore", false}});
  const std::string target = dir.nativeOf("other.out");
  ov::OVAutoPtr<ov::OVOutputFileStream> out(
      new ov::OVOutputFileStream(ov::fs::OVFile(target), false));
  std::string answered;
  EXPECT_THROW(alice.get("/webdav/alice/part.bin", out.get(), 0, 10, "another-version", answered),
               PVPreconditionFailedException);
  out->close();
  EXPECT_EQ(readFile(target), "");
}

// An answer is taken only when it answers the question: its version (ETag), its range
// (Content-Range first, last and total) and its length, checked before any of its body
// is written. One of another version fails as a 412 does; a broken one fails as well.
TEST_F(PVWebdavClientTransferTest, AnAnswerIsTakenOnlyWhenItAnswersTheQuestion) {
  const std::string path = "/webdav/alice/v.bin";
  const std::string first = randomBytes(300 * 1024 + 7);
  const std::string next = first.substr(1000) + first.substr(0, 1000) + "grown";
  enum Outcome { Taken, OtherVersion, Refused };
  struct Case {
    const char* name;
    bool next;             // the server holds the next version
    nlohmann::json fault;  // on the GET, none when null
    bool ignoreRanges;
    uint64_t from;
    uint64_t count;  // 0: the whole file
    bool sizeKnown;  // the first version's size
    bool named;      // the first version's tag as If-Match
    bool tagRequired;
    Outcome outcome;
  };
  const nlohmann::json passOver = {{"ignore_if_match", true}};
  const nlohmann::json untagged = {{"drop_headers", {"ETag"}}};
  const nlohmann::json partOfNothing = {
      {"status", 206}, {"body", "abc"}, {"headers", {{"Content-Range", "bytes 0-2/3"}}}};
  const std::vector<Case> cases = {
      {"the version asked for, a range", false, nullptr, false, 0, 131072, true, true, true, Taken},
      {"the version asked for, whole", false, nullptr, false, 0, 0, true, true, false, Taken},
      {"without ranges, the version asked for", false, nullptr, true, 131072, 4096, true, true,
       true, Taken},
      {"a 412", true, nullptr, false, 0, 131072, true, true, false, OtherVersion},
      {"the condition passed over, a 206", true, passOver, false, 131072, first.size() - 131072,
       true, true, true, OtherVersion},
      {"the condition passed over, the whole file", true, passOver, true, 131072,
       first.size() - 131072, true, true, true, OtherVersion},
      {"another total than the size", true, nullptr, false, 131072, first.size() - 131072, true,
       false, false, OtherVersion},
      {"a whole file of another length", true, nullptr, false, 0, 0, true, false, false,
       OtherVersion},
      {"no ETag where one ties the answer", false, untagged, false, 131072, first.size() - 131072,
       true, true, true, OtherVersion},
      {"no ETag, none needed", false, untagged, false, 0, 131072, true, true, false, Taken},
      {"a 206 whose body runs past its range",
       false,
       {{"range_tail", 4096}},
       false,
       131072,
       first.size() - 131072,
       true,
       true,
       true,
       Refused},
      {"a 206 to a question without a range", false, partOfNothing, false, 0, 0, false, false,
       false, Refused},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    server->clearFaults();
    server->control("POST", "ranges", {{"ignore", c.ignoreRanges}});
    server->seed({{{"path", path}, {"content_b64", ov::OVString::base64encode(first)}}});
    std::string tag = node(path)["etag"];
    ov::OVString::trim(tag, [](unsigned char c) { return c == '"'; });
    if (c.next) server->seed({{{"path", path}, {"content_b64", ov::OVString::base64encode(next)}}});
    if (!c.fault.is_null()) {
      nlohmann::json fault = c.fault;
      fault["method"] = "GET";
      fault["path"] = path;
      server->addFault(fault);
    }
    PVWebdavClient::Fetch fetch;
    fetch.from = c.from;
    fetch.count = c.count;
    if (c.sizeKnown) fetch.size = first.size();
    if (c.named) fetch.version = tag;
    fetch.tagRequired = c.tagRequired;
    const std::string target = dir.nativeOf("v.out");
    Outcome outcome = Taken;
    std::string answered;
    {
      ov::OVAutoPtr<ov::OVOutputFileStream> out(
          new ov::OVOutputFileStream(ov::fs::OVFile(target), false));
      try {
        alice.get(path, out.get(), fetch, answered);
      } catch (const PVPreconditionFailedException&) {
        outcome = OtherVersion;
      } catch (const PVException&) {
        outcome = Refused;
      }
      ASSERT_TRUE(out->close());
    }
    EXPECT_EQ(outcome, c.outcome);
    if (c.outcome == Taken) {
      EXPECT_TRUE(readFile(target) ==
                  first.substr(c.from, c.count == 0 ? std::string::npos : c.count));
    } else {
      EXPECT_EQ(readFile(target).size(), 0u) << "bytes of an answer not taken were written";
    }
  }
  server->control("POST", "ranges", {{"ignore", false}});
}

TEST_F(PVWebdavClientTransferTest, GetOfMissingFileWritesNothing) {
  const std::string target = dir.nativeOf("missing.out");
  ov::OVAutoPtr<ov::OVOutputFileStream> out(
      new ov::OVOutputFileStream(ov::fs::OVFile(target), false));
  try {
    alice.get("/webdav/alice/no such.txt", out.get());
    FAIL() << "no exception";
  } catch (const PVException& error) {
    EXPECT_NE(std::string(error.what()).find("get(/webdav/alice/no%20such.txt): 404"),
              std::string::npos)
        << error.what();
  }
  ASSERT_TRUE(out->close());
  EXPECT_EQ(readFile(target), "");
}

// A file stream that refuses every block after the first `accepted` bytes.
class RefusingFileStream : public ov::OVOutputFileStream {
 public:
  RefusingFileStream(const std::string& path, uint64_t accepted)
      : ov::OVOutputFileStream(ov::fs::OVFile(path), false), _left(accepted) {}
  bool write(const char* buffer, uint64_t length) override {
    if (length > _left) return false;
    _left -= length;
    return ov::OVOutputFileStream::write(buffer, length);
  }

 private:
  uint64_t _left;
};

// A download that does not end with the whole body is a failure, never a finished file.
TEST_F(PVWebdavClientTransferTest, GetFailureTable) {
  const std::string source = "/webdav/alice/g.bin";
  const std::string bytes = randomBytes(200 * 1024);
  struct Row {
    const char* name;
    nlohmann::json fault;  // on the GET, none when null
    uint64_t accepted;     // bytes the stream takes
    const char* text;      // in the message
  };
  const std::vector<Row> rows = {
      {"cut off mid-body", {{"close", "mid"}}, UINT64_MAX, "connection was closed"},
      {"redirect", {{"redirect", "/webdav/alice/other.bin"}}, UINT64_MAX, "301"},
      {"server that hangs", {{"delay", 60}}, UINT64_MAX, "timed out"},
      {"stream refuses", nullptr, 0, "get(/webdav/alice/g.bin): "},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    server->reset();
    server->seed({{{"path", source}, {"content_b64", ""}}});
    ov::OVAutoPtr<ov::OVInputFilesStream> upload = input("g.bin", bytes);
    ASSERT_TRUE(alice.put(upload.get(), source));
    if (!row.fault.is_null()) {
      nlohmann::json fault = row.fault;
      fault["method"] = "GET";
      fault["path"] = source;
      server->addFault(fault);
    }
    alice.setTimeout(1);  // a hang is seen as one only after the time-out
    const std::string target = dir.nativeOf("g.out");
    {
      ov::OVAutoPtr<RefusingFileStream> out(new RefusingFileStream(target, row.accepted));
      try {
        alice.get(source, out.get());
        ADD_FAILURE() << "no exception";
      } catch (const PVException& error) {
        EXPECT_NE(std::string(error.what()).find(row.text), std::string::npos) << error.what();
      }
      out->close();
    }
    alice.setTimeout(60);
    EXPECT_LT(readFile(target).size(), bytes.size());
  }
}

TEST_F(PVWebdavClientTransferTest, FileOperationsAndTheirFailures) {
  ASSERT_TRUE(alice.touch("/webdav/alice/t.txt"));
  EXPECT_EQ(node("/webdav/alice/t.txt")["content_b64"], "eA==");  // "x"
  EXPECT_TRUE(alice.exist("/webdav/alice/t.txt"));
  EXPECT_FALSE(alice.exist("/webdav/alice/none.txt"));

  EXPECT_TRUE(alice.mkdir("/webdav/alice/A"));
  EXPECT_TRUE(alice.mkdir("/webdav/alice/B/"));
  EXPECT_THROW(alice.mkdir("/webdav/alice/A"), PVException);      // 405
  EXPECT_THROW(alice.mkdir("/webdav/alice/x/y/z"), PVException);  // 409
  const auto log = server->requestLog();
  std::vector<std::string> mkcols;
  for (const auto& entry : log)
    if (entry["method"] == "MKCOL") mkcols.push_back(entry["target"]);
  ASSERT_GE(mkcols.size(), 2u);
  EXPECT_EQ(mkcols[0], "/webdav/alice/A/");
  EXPECT_EQ(mkcols[1], "/webdav/alice/B/");

  EXPECT_TRUE(alice.copy("/webdav/alice/t.txt", "/webdav/alice/A/t.txt", false));
  EXPECT_THROW(alice.copy("/webdav/alice/t.txt", "/webdav/alice/A/t.txt", false), PVException);
  EXPECT_TRUE(alice.copy("/webdav/alice/A", "/webdav/alice/C", false));  // depth infinity
  EXPECT_TRUE(hasNode("/webdav/alice/C/t.txt"));
  server->addFault({{"method", "COPY"},
                    {"path", "/webdav/alice/t.txt"},
                    {"redirect", "/elsewhere"},
                    {"status", 302},
                    {"times", 1}});
  EXPECT_THROW(alice.copy("/webdav/alice/t.txt", "/webdav/alice/D.txt", true), PVException);
  EXPECT_FALSE(hasNode("/webdav/alice/D.txt"));

  EXPECT_FALSE(alice.mv("/webdav/alice/t.txt", "/webdav/alice/A/t.txt", false));  // 412
  EXPECT_TRUE(alice.mv("/webdav/alice/t.txt", "/webdav/alice/A/t.txt", true));
  EXPECT_FALSE(hasNode("/webdav/alice/t.txt"));
  EXPECT_FALSE(alice.mv("/webdav/alice/gone", "/webdav/alice/x", true));
  EXPECT_THROW(alice.rename("/webdav/alice/gone", "/webdav/alice/x"), PVException);
  EXPECT_TRUE(alice.rename("/webdav/alice/C", "/webdav/alice/E"));
  EXPECT_TRUE(hasNode("/webdav/alice/E/t.txt"));

  EXPECT_TRUE(alice.rm("/webdav/alice/E"));
  EXPECT_FALSE(hasNode("/webdav/alice/E/t.txt"));
  // gone already: the owner may delete there, a file and a folder in directory form
  // (whose parent is the folder above it, not the gone folder itself)
  EXPECT_TRUE(alice.rm("/webdav/alice/A/gone.txt"));
  EXPECT_TRUE(alice.rm("/webdav/alice/E/"));

  EXPECT_THROW(alice.getHash("/webdav/alice/none.txt"), PVException);
  server->addFault(
      {{"method", "PROPFIND"}, {"path", "/webdav/alice/A/t.txt"}, {"status", 500}, {"times", 1}});
  EXPECT_THROW(alice.exist("/webdav/alice/A/t.txt"), PVException);
  alice.setHash("/webdav/alice/A/t.txt", "hash-1");
  EXPECT_EQ(alice.getHash("/webdav/alice/A/t.txt"), "hash-1");
}

TEST_F(PVWebdavClientTransferTest, DeleteRightsAndFailures) {
  share(kRead);
  server->seed({{{"path", "/webdav/alice/Shared/s.txt"}, {"content", "s"}}});
  EXPECT_THROW(bob.rm("/webdav/alice/Shared/s.txt"), PVACLException);  // 403
  EXPECT_FALSE(bob.rm("/webdav/alice/Shared/gone.txt"));               // 404, Read only
  server->reset();
  share(kWrite +
        "<D:privilege><PV:unbind-item/></D:privilege>"
        "<D:privilege><PV:unbind-collection/></D:privilege>");
  EXPECT_TRUE(bob.rm("/webdav/alice/Shared/gone.txt"));  // 404 with All

  // a folder whose delete failed for one locked file is not gone, whatever digits the
  // file's name holds
  server->seed({{{"path", "/webdav/alice/Photos/IMG_4040.JPG"}, {"content", "jpg"}}});
  server->addFault({{"method", "DELETE"},
                    {"path", "/webdav/alice/Photos/"},
                    {"status", 207},
                    {"content_type", "application/xml"},
                    {"body",
                     "<?xml version=\"1.0\"?><D:multistatus xmlns:D=\"DAV:\"><D:response>"
                     "<D:href>/webdav/alice/Photos/IMG_4040.JPG</D:href>"
                     "<D:status>HTTP/1.1 423 Locked</D:status></D:response></D:multistatus>"},
                    {"times", 1}});
  EXPECT_THROW(alice.rm("/webdav/alice/Photos/"), PVException);
  EXPECT_TRUE(hasNode("/webdav/alice/Photos/IMG_4040.JPG"));

  // an answer cut off is an error; no connection at all is left for a later pass
  server->addFault({{"method", "DELETE"}, {"path", "/webdav/alice/x"}, {"close", "before"}});
  EXPECT_THROW(alice.rm("/webdav/alice/x"), PVException);
  PVWebdavClient offline;
  ASSERT_TRUE(offline.init("http://127.0.0.1:" + std::to_string(closedPort()), "alice", "pw"));
  EXPECT_FALSE(offline.rm("/webdav/alice/x"));
}

// A transfer that finds no server makes the connectivity check look again, as every
// other request does: an upload or a download is often the first request after the
// server went away, and the sync is to wait for it as offline instead of trying the
// transfer again later on its own. A server's own refusal is an answer: not reported.
TEST_F(PVWebdavClientTransferTest, ATransferThatFindsNoServerIsReportedToTheConnectivityCheck) {
  // Counts the reports while it lives.
  struct Reports {
    std::atomic<int> count{0};
    uint64_t id = ov::net::addRequestFailureListener([this] { ++count; });
    ~Reports() { ov::net::removeRequestFailureListener(id); }
  } reports;
  PVWebdavClient offline;
  ASSERT_TRUE(offline.init("http://127.0.0.1:" + std::to_string(closedPort()), "alice", "pw"));
  struct Row {
    const char* name;
    std::function<void()> transfer;
    int reported;
  };
  const std::string target = dir.nativeOf("got.bin");
  const std::vector<Row> rows = {
      {"upload, no server",
       [&] {
         auto stream = input("up.txt", "content");
         offline.put(stream.get(), "/webdav/alice/up.txt");
       },
       1},
      {"download, no server",
       [&] {
         ov::OVAutoPtr<ov::OVOutputFileStream> out(
             new ov::OVOutputFileStream(ov::fs::OVFile(target), false));
         offline.get("/webdav/alice/g.bin", out.get());
       },
       1},
      {"part of a file, no server",
       [&] {
         ov::OVAutoPtr<ov::OVOutputFileStream> out(
             new ov::OVOutputFileStream(ov::fs::OVFile(target), false));
         std::string etag;
         offline.get("/webdav/alice/g.bin", out.get(), 0, 10, std::string(), etag);
       },
       1},
      {"upload the server refuses",
       [&] {
         server->addFault({{"method", "PUT"}, {"path", "/webdav/alice/up.txt"}, {"status", 500}});
         auto stream = input("up.txt", "content");
         alice.put(stream.get(), "/webdav/alice/up.txt");
       },
       0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    reports.count = 0;
    EXPECT_ANY_THROW(row.transfer());
    EXPECT_EQ(reports.count.load(), row.reported);
  }
}

TEST_F(PVWebdavClientTransferTest, DisplayNamesAndEscapedPaths) {
  ASSERT_TRUE(alice.mkdir("/webdav/alice/Dir", "Fish & <Chips>"));
  EXPECT_EQ(node("/webdav/alice/Dir")["displayname"], "Fish & <Chips>");
  EXPECT_TRUE(alice.renamedir("/webdav/alice/Dir", "A&B <c> d"));
  EXPECT_EQ(node("/webdav/alice/Dir")["displayname"], "A&B <c> d");
  EXPECT_FALSE(alice.renamedir("/webdav/alice/none", "x"));

  const std::string path = "/webdav/alice/Dir/Grüße aus Köln.txt";
  auto stream = input("u.txt", "hallo");
  ASSERT_TRUE(alice.put(stream.get(), path));
  EXPECT_TRUE(hasNode(path));
  EXPECT_EQ(server->requestLog().back()["target"],
            "/webdav/alice/Dir/Gr%c3%bc%c3%9fe%20aus%20K%c3%b6ln.txt");
  PVWebdavResource record;
  ASSERT_TRUE(alice.metadata(path, record));
  EXPECT_EQ(record.path, path);
  ASSERT_TRUE(alice.mkdir("/webdav/alice/Dir/Ordner ß", "Ordner ß"));
  EXPECT_TRUE(alice.exist("/webdav/alice/Dir/Ordner ß/"));
}

// Names with the characters that URLs give a meaning of their own come back from the
// server under the same path, as files and as folders.
TEST_F(PVWebdavClientTransferTest, NamesRoundTripThroughEscaping) {
  for (const std::string& name : pv::test::hostileNames()) {
    SCOPED_TRACE(name);
    const std::string folder = "/webdav/alice/" + name + "/";
    const std::string file = folder + name + ".txt";
    ASSERT_TRUE(alice.mkdir(folder, name));
    auto stream = input("n.txt", "n");
    ASSERT_TRUE(alice.put(stream.get(), file));
    EXPECT_TRUE(hasNode(file));

    PVWebdavResource record;
    ASSERT_TRUE(alice.metadata(file, record));
    EXPECT_EQ(record.path, file);
    std::vector<std::string> listed;
    for (const auto& entry : alice.ls(folder, false)) listed.push_back(entry.path);
    EXPECT_EQ(listed, (std::vector<std::string>{folder, file}));
    bool found = false;
    for (const auto& entry : alice.dirTree("/webdav/alice/", true)) {
      if (entry.path == folder) found = entry.displayName == name;
    }
    EXPECT_TRUE(found);
    EXPECT_TRUE(alice.rm(folder));
    EXPECT_FALSE(alice.exist(file));
  }
}

TEST_F(PVWebdavClientTransferTest, AccessListRoundTrip) {
  server->seed({{{"path", "/webdav/alice/Team/"}}});
  // a group's ACE the client has no model for
  server->control("POST", "acl",
                  {{"path", "/webdav/alice/Team/"},
                   {"body",
                    "<D:acl xmlns:D=\"DAV:\" xmlns:PV=\"urn:x-halden-orvane:parvel\"><D:ace>"
                    "<D:principal><D:href>/webdav/groups/staff/</D:href></D:principal>"
                    "<D:grant>" +
                        kRead + "</D:grant></D:ace></D:acl>"}});
  PVWebDavACL acl;
  acl.setUrl("/webdav/alice/Team/");
  alice.loadACL(acl, true);
  ASSERT_EQ(acl.entries().size(), 1u);  // the owner
  EXPECT_EQ(acl.getUserPermissions("alice").permission, PVACLPermissionFull);

  acl.setPermissionToUser("bob", PVACLPermissionWrite);
  acl.setPermissionToUser("jane+doe", PVACLPermissionRead);
  acl.setPermissionToUser("x%2By", PVACLPermissionAll);
  EXPECT_TRUE(alice.setACL(acl));  // the server answers 200

  PVWebDavACL again;
  again.setUrl("/webdav/alice/Team/");
  alice.loadACL(again, true);
  EXPECT_EQ(again.getUserPermissions(), acl.getUserPermissions());
  EXPECT_EQ(again.getUserPermissions("jane+doe").permission, PVACLPermissionRead);
  EXPECT_EQ(again.getUserPermissions("x%2By").permission, PVACLPermissionAll);
  ASSERT_EQ(again.otherAces().size(), 1u);  // written back, not dropped
  EXPECT_EQ(again.otherAces()[0].principal, "<D:href>/webdav/groups/staff/</D:href>");

  // getACL keeps the names as the server escapes them
  PVWebDavACL raw = alice.getACL("/webdav/alice/Team/");
  EXPECT_EQ(raw.getUserPermissions("jane%2Bdoe").permission, PVACLPermissionRead);
  EXPECT_EQ(bob.getUserPermission("/webdav/alice/Team/file.txt", "").permission,
            PVACLPermissionWrite);
  EXPECT_EQ(bob.getUserPermission("/webdav/alice/Team/Sub/", "").permission, PVACLPermissionWrite);

  // a user whose name holds "+" finds the entry the server wrote as "%2B"
  server->control("POST", "account", {{"user", "jane+doe"}, {"password", "jd"}});
  PVWebdavClient jane;
  ASSERT_TRUE(jane.init(server->url(), "jane+doe", "jd"));
  EXPECT_EQ(jane.getUserPermission("/webdav/alice/Team/a.txt", "").permission, PVACLPermissionRead);

  // any 2xx answer is a success, anything else fails
  server->addFault(
      {{"method", "ACL"}, {"path", "/webdav/alice/Team/"}, {"status", 204}, {"times", 1}});
  EXPECT_TRUE(alice.setACL(again));
  server->addFault(
      {{"method", "ACL"}, {"path", "/webdav/alice/Team/"}, {"status", 500}, {"times", 1}});
  try {
    alice.setACL(again);
    FAIL() << "no exception";
  } catch (const PVException& error) {
    EXPECT_EQ(std::string(error.what()).rfind("setACL(/webdav/alice/Team/): 500", 0), 0u)
        << error.what();
  }

  // a list bob may not change
  EXPECT_THROW(bob.setACL(again), PVException);
  server->addFault({{"method", "PROPFIND"}, {"path", "/webdav/alice/Team/"}, {"status", 500}});
  PVWebDavACL kept = again;
  EXPECT_THROW(alice.loadACL(kept, true), PVException);
  EXPECT_EQ(kept.getUserPermissions(), again.getUserPermissions());
}

// Uploads of a session opened by init carry the credentials with their first request
// where the credentials may go up front (https, or plain http the user accepted): each
// body is sent once, never first refused. Over plain http not accepted they wait for
// the server to ask; credentials the server refuses are not sent a second time.
class PVWebdavUploadSessionsTest : public pv::test::PVTestServerSuite<PVWebdavUploadSessionsTest> {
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
  ov::test::TempDir dir;
  ov::OVCancellationTokenSource source;
};

TEST_F(PVWebdavUploadSessionsTest, TheFirstUploadOfASessionIsSentOnce) {
  // in two folders: a challenge answered in one would not cover the other
  const std::vector<std::string> targets = {"/webdav/alice/a.bin", "/webdav/alice/Docs/b.bin",
                                            "/webdav/alice/c.bin"};
  const std::string body = randomBytes(256 * 1024);
  struct Case {
    const char* name;
    bool https;
    bool plainHttpAccepted;
    const char* password;
    bool refusedFirst;  // the first PUT goes without credentials and is refused
    bool signedIn;      // the uploads succeed
  };
  const Case cases[] = {
      {"https", true, false, "alice-password", false, true},
      {"http accepted by the user", false, true, "alice-password", false, true},
      {"http not accepted: the credentials wait for the server to ask", false, false,
       "alice-password", true, true},
      {"https, a wrong password: refused once, not sent again", true, false, "wrong", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    server->reset();
    server->seed({{{"path", "/webdav/alice/Docs/"}}});
    PVWebdavClient client;
    ASSERT_TRUE(client.init(c.https ? server->tlsUrl("good") : server->url(), "alice", c.password));
    client.setPlainHttpAccepted(c.plainHttpAccepted);
    for (const std::string& target : targets) {
      const std::string path = dir.nativeOf("up.bin");
      writeFile(path, body);
      ov::OVAutoPtr<ov::OVInputFilesStream> stream(
          new ov::OVInputFilesStream(ov::fs::OVFile(path), false));
      stream->reset(source.token());
      if (c.signedIn) {
        EXPECT_TRUE(client.put(stream.get(), target));
      } else {
        EXPECT_THROW(client.put(stream.get(), target), PVAuthenticationException);
        break;
      }
    }
    int puts = 0, refused = 0;
    bool firstCarriedCredentials = false;
    for (const auto& entry : server->requestLog()) {
      if (entry.value("method", "") != "PUT") continue;
      bool found = false;
      PVTestServer::header(entry, "Authorization", &found);
      if (puts == 0) firstCarriedCredentials = found;
      ++puts;
      if (entry.value("status", 0) == 401) ++refused;
    }
    EXPECT_EQ(firstCarriedCredentials, !c.refusedFirst);
    if (!c.signedIn) {
      EXPECT_EQ(puts, 1);
      EXPECT_EQ(refused, 1);
    } else if (c.refusedFirst) {
      EXPECT_GE(refused, 1);
      EXPECT_EQ(puts, static_cast<int>(targets.size()) + refused);
    } else {
      EXPECT_EQ(puts, static_cast<int>(targets.size()));
      EXPECT_EQ(refused, 0);
    }
  }
}

}  // namespace
