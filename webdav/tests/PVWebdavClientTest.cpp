/*
 * Runs the WebDAV client against a test server, over plain HTTP and TLS, and compares what the
 * client reports with what the server logged. The server, the system root bundle and the
 * certificate store are static state that outlives a test, so the fixture resets all three before
 * each one. TLS tests that need a root follow a fixed order: set the bundle, create the store,
 * then make the client. The mapping of results to exceptions is tested without sending a request:
 * an error text is put into a neon session, which is passed to the client's static functions.
 */
#include "webdav/PVWebdavClient.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <map>

#include "runtime/fs/OVFile.h"
#include "runtime/io/OVInputFilesStream.h"
#include "runtime/platform/OVSystemRootStore.h"
#include "runtime/tests/support/OVTempDir.h"
#include "webdav/PVACLException.h"
#include "webdav/PVException.h"
#include "webdav/ssl/PVSSLCertificateStore.h"
#include "webdav/tests/support/PVTestServer.h"
#include "webdav/tests/support/PVTestServerSuite.h"

using ov::test::readAll;
using ov::test::TempDir;
using pv::test::PVTestServer;

namespace {

// Has to match the password the server holds for alice; the refusal cases pass "wrong" instead.
const char* const kAlicePassword = "alice-password";

// A port on 127.0.0.1 that refuses connections for as long as the object lives: the
// socket is bound but never listens, so no other test can take the port meanwhile.
class ClosedPort {
 public:
  // The zeroed address leaves the port at 0, which makes bind() pick a free one; getsockname()
  // then reads back which port it was.
  ClosedPort() {
    _fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(_fd, reinterpret_cast<sockaddr*>(&address), sizeof(address));
    // In and out parameter: getsockname() needs the buffer size on entry and overwrites it with
    // the size of the address.
    socklen_t length = sizeof(address);
    ::getsockname(_fd, reinterpret_cast<sockaddr*>(&address), &length);
    // The port is stored in network byte order. Without the conversion, port 8080 (0x1F90) would
    // read as 36895 (0x901F) on a little-endian machine.
    _port = ntohs(address.sin_port);
  }
  // Closing the socket gives the port back to the system, so the object must outlive the clients
  // that are to be refused there.
  ~ClosedPort() { ::close(_fd); }
  int port() const { return _port; }

 private:
  int _fd;
  int _port;
};

// Fixture for the client tests. gtest builds a new one for each test, so `dir` and the trust file
// in it start afresh, while `server` is a static member and keeps its state until SetUp() resets
// it.
class PVWebdavClientTest : public pv::test::PVTestServerSuite<PVWebdavClientTest> {
 public:
  // The certificate variants these tests ask for by name through tlsUrl(), tlsPort() and
  // certFile(). A test that needs another variant has to add its name here.
  static std::vector<std::string> tlsVariants() {
    return {"good", "selfsigned", "expired-wronghost"};
  }

 protected:
  // The store is created after the bundle is set, the same order the tests use when they install a
  // CA of their own.
  void SetUp() override {
    server->reset();
    ov::platform::OVSystemRootStore::setBundleFile("");
    PVSSLCertificateStore::createInstance(trustFile());
  }
  // gtest calls this before it destroys the fixture, so the store that works on the trust file is
  // replaced while `dir` still exists.
  void TearDown() override {
    ov::platform::OVSystemRootStore::setBundleFile("");
    PVSSLCertificateStore::createInstance("");
  }

  // No test writes this file directly. It gets its content when a certificate is accepted, and a
  // store created later on the same path reads it back.
  std::string trustFile() const { return dir.nativeOf("trusted.pem"); }

  // A client signed in as alice over plain HTTP.
  static PVWebdavClient* alice(const std::string& password = kAlicePassword) {
    // The caller owns the returned client and must release it; the tests do so by wrapping it in a
    // ClientPtr.
    auto* client = new PVWebdavClient();
    // EXPECT_ and not ASSERT_, because gtest's fatal assertions return without a value and do not
    // compile in a function that returns a pointer. init() itself sends no request, which the
    // exact log counts in the tests rely on.
    EXPECT_TRUE(client->init(server->url(), "alice", password));
    return client;
  }

  // Loads the certificate the server presents for a variant, to compare with what the client saw.
  // If parsing fails, the test is marked failed and a default certificate is returned.
  static PVSSLCertificate certificateOf(const std::string& variant) {
    PVSSLCertificate out;
    EXPECT_TRUE(PVSSLCertificate::fromX509String(readAll(server->certFile(variant)), &out));
    return out;
  }

  TempDir dir;
};

// Lets unique_ptr give a client back through release() instead of delete. unique_ptr does not call
// its deleter for a null pointer, so no check is needed here.
struct Releaser {
  void operator()(PVWebdavClient* client) const { client->release(); }
};
using ClientPtr = std::unique_ptr<PVWebdavClient, Releaser>;

// ---- Session and authentication ---------------------------------------------------------

TEST_F(PVWebdavClientTest, SignInSendsTheCredentialsOnceAfterTheChallenge) {
  ClientPtr client(alice());
  // Starts at a value other than the expected one, so the check below proves that
  // isAuthenticated() wrote it.
  PVWebdavClient::AuthState state = PVWebdavClient::AuthStateConnectionFailed;
  ASSERT_TRUE(client->isAuthenticated(state, ""));
  EXPECT_EQ(PVWebdavClient::AuthStateOk, state);

  const auto log = server->requestLog();
  // One sign-in makes two requests: a HEAD without credentials, answered 401, and the same HEAD
  // with them, answered 200.
  ASSERT_EQ(2u, log.size());
  EXPECT_EQ("HEAD", log[0]["method"]);
  EXPECT_EQ("/webdav/", log[0]["target"]);
  EXPECT_EQ(401, log[0]["status"]);
  // Starts as true so that the check fails unless header() clears it for a missing header.
  bool found = true;
  PVTestServer::header(log[0], "Authorization", &found);
  EXPECT_FALSE(found);
  EXPECT_EQ(200, log[1]["status"]);
  EXPECT_EQ("alice", log[1]["user"]);
  // The first request carried no credentials and does not count as an attempt.
  EXPECT_EQ(1, server->authAttempts("alice"));
}

TEST_F(PVWebdavClientTest, AuthenticationStates) {
  ClosedPort closed;
  const std::string closedUrl = "http://127.0.0.1:" + std::to_string(closed.port());
  struct Case {
    const char* name;
    std::string url;
    std::string password;
    nlohmann::json fault;  // null: none
    std::string host;      // what the user typed
    PVWebdavClient::AuthState expected;
  };
  // Two pairs show what picks the state. The closed port gives ConnectionFailed, but
  // IPv4ConnectFailed once the host typed is an IPv4 address. A 301 fails like a 404, so the
  // sign-in check does not accept a redirect as success.
  const std::vector<Case> cases = {
      {"refused credentials", server->url(), "wrong", nullptr, "",
       PVWebdavClient::AuthStateInvalidCredentials},
      {"404",
       server->url(),
       kAlicePassword,
       {{"method", "HEAD"}, {"path", "/webdav/"}, {"status", 404}},
       "",
       PVWebdavClient::AuthStateConnectionFailed},
      {"301",
       server->url(),
       kAlicePassword,
       {{"method", "HEAD"}, {"path", "/webdav/"}, {"redirect", server->url() + "/elsewhere/"}},
       "",
       PVWebdavClient::AuthStateConnectionFailed},
      {"closed port", closedUrl, kAlicePassword, nullptr, "",
       PVWebdavClient::AuthStateConnectionFailed},
      // a name that never resolves (reserved top-level domain)
      {"unknown host", "http://no-such-host.invalid", kAlicePassword, nullptr, "",
       PVWebdavClient::AuthStateLookupFailed},
      {"closed port typed as IPv4", closedUrl, kAlicePassword, nullptr, "127.0.0.1",
       PVWebdavClient::AuthStateIPv4ConnectFailed},
      {"time-out",
       server->url(),
       kAlicePassword,
       {{"method", "HEAD"}, {"path", "/webdav/"}, {"delay", 60}},
       "",
       PVWebdavClient::AuthStateTimeout},
  };
  for (const auto& c : cases) {
    // Drops the faults and counters of the row before, so that each row sees only its own fault.
    server->reset();
    if (!c.fault.is_null()) server->addFault(c.fault);
    ClientPtr client(new PVWebdavClient());
    ASSERT_TRUE(client->init(c.url, "alice", c.password)) << c.name;
    // Far below the delay of 60 in the time-out row, so the client gives up before the reply
    // comes.
    client->setTimeout(1);
    PVWebdavClient::AuthState state = PVWebdavClient::AuthStateOk;
    EXPECT_FALSE(client->isAuthenticated(state, c.host)) << c.name;
    EXPECT_EQ(c.expected, state) << c.name;
    server->clearFaults();  // releases a held reply
  }
  // Refused credentials: exactly one attempt with the stored password.
  server->reset();
  ClientPtr client(alice("wrong"));
  PVWebdavClient::AuthState state = PVWebdavClient::AuthStateOk;
  EXPECT_FALSE(client->isAuthenticated(state, ""));
  // One password sent and one refused. A client that tried the same password again would show 2 in
  // both counters.
  EXPECT_EQ(1, server->authAttempts("alice"));
  EXPECT_EQ(1, server->authFailures("alice"));
}

TEST_F(PVWebdavClientTest, NoSessionLeavesTheStateAlone) {
  ClientPtr client(new PVWebdavClient());
  // An arbitrary value that must survive: without a session the call returns false and writes
  // nothing, so a caller cannot take the state as the reason.
  PVWebdavClient::AuthState state = PVWebdavClient::AuthStateTimeout;
  EXPECT_FALSE(client->isAuthenticated(state, ""));
  EXPECT_EQ(PVWebdavClient::AuthStateTimeout, state);
  // Before init() this value says nothing about a certificate, as none has been seen. init() sets
  // it to None, which the second check confirms.
  EXPECT_EQ(PVSSLCertificate::CertificateFailureNotYetValid,
            client->getLastServerCertificateFailure());
  ASSERT_TRUE(client->init(server->url(), "alice", kAlicePassword));
  EXPECT_EQ(PVSSLCertificate::CertificateFailureNone, client->getLastServerCertificateFailure());
}

// A client whose sign-in step made no session (a refused connection, a failed init)
// must fail each request with an error the caller handles, never hand neon a null
// session.
TEST_F(PVWebdavClientTest, EveryRequestWithoutASessionThrowsANetworkError) {
  // init() is left out on purpose, so the client has no session.
  ClientPtr client(new PVWebdavClient());
  std::map<std::pair<std::string, std::string>, std::map<std::string, std::string>> properties{
      {{"DAV:", "current-user-principal"}, {}}};
  PVWebdavResource resource;
  PVWebDavACL acl;
  // put() returns false for a missing or unreadable stream without throwing. A real file is needed
  // to get past that check to the missing session.
  dir.writeFile("a", "abc");
  ov::OVAutoPtr<ov::OVInputFilesStream> upload(
      new ov::OVInputFilesStream(ov::fs::OVFile(dir.nativeOf("a")), false));
  struct Row {
    const char* name;
    std::function<void()> request;
  };
  // The lambdas capture the locals above by reference, so those must be declared first and outlive
  // the table. get() is passed a null stream, so the missing session has to be noticed before the
  // stream is used. A new request method needs a row here.
  const Row rows[] = {
      {"ls", [&] { client->ls("/webdav/alice/", true); }},
      {"tree", [&] { client->tree("/webdav/alice/", true); }},
      {"dirTree", [&] { client->dirTree("/webdav/alice/", true); }},
      {"propfind", [&] { client->propfind("/webdav/", properties, false); }},
      {"getDefaultRoots", [&] { client->getDefaultRoots(); }},
      {"getAllUsers", [&] { client->getAllUsers(); }},
      {"getShareLink", [&] { client->getShareLink("/webdav/alice/a"); }},
      {"getResourcePathFromServerId",
       [&] { client->getResourcePathFromServerId("id", "/webdav/alice/"); }},
      {"put", [&] { client->put(upload.get(), "/webdav/alice/a"); }},
      {"get", [&] { client->get("/webdav/alice/a", nullptr); }},
      {"touch", [&] { client->touch("/webdav/alice/a"); }},
      {"mkdir", [&] { client->mkdir("/webdav/alice/d"); }},
      {"mkdir with name", [&] { client->mkdir("/webdav/alice/d", "D"); }},
      {"rm", [&] { client->rm("/webdav/alice/a"); }},
      {"mv", [&] { client->mv("/webdav/alice/a", "/webdav/alice/b", true); }},
      {"rename", [&] { client->rename("/webdav/alice/a", "/webdav/alice/b"); }},
      {"copy", [&] { client->copy("/webdav/alice/a", "/webdav/alice/b", true); }},
      {"renamedir", [&] { client->renamedir("/webdav/alice/d/", "E"); }},
      {"exist", [&] { client->exist("/webdav/alice/a"); }},
      {"metadata", [&] { client->metadata("/webdav/alice/a", resource); }},
      {"getHash", [&] { client->getHash("/webdav/alice/a"); }},
      {"setHash", [&] { client->setHash("/webdav/alice/a", "h"); }},
      {"getACL", [&] { client->getACL("/webdav/alice/d/"); }},
      {"setACL", [&] { client->setACL(acl); }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Also holds for calls that otherwise report trouble by their return value: rm() returns false
    // when an initialised client finds its server's port closed, but throws here.
    EXPECT_THROW(row.request(), PVNetworkException);
  }
}

TEST_F(PVWebdavClientTest, EveryRequestCarriesCacheControlCookieAndUserAgent) {
  ClientPtr client(alice());
  // {1} stands for the instance id and {0} for a hexadecimal value starting with 0x. No id is set
  // here, so the text expected below is the one a default-constructed client already has.
  client->setUserAgent("Foldwise/{1} (client {0})");
  // The fault only adds a Set-Cookie header; the sign-in still succeeds.
  server->addFault({{"method", "HEAD"}, {"path", "/webdav/"}, {"set_cookie", "sid=42; Path=/"}});
  PVWebdavClient::AuthState state;
  ASSERT_TRUE(client->isAuthenticated(state, ""));
  EXPECT_EQ("sid=42; Path=/", client->getCookies());
  // From here on the server sets no cookie, so one sent later can only come from what the client
  // kept.
  server->clearFaults();
  ASSERT_TRUE(client->isAuthenticated(state, ""));

  const auto log = server->requestLog();
  // Two requests for the first sign-in and one for the second: the session already knows the
  // credentials are wanted and sends them at once.
  ASSERT_EQ(3u, log.size());
  for (const auto& entry : log) {
    EXPECT_EQ("no-store, no-cache, must-revalidate, post-check=0, pre-check=0",
              PVTestServer::header(entry, "Cache-Control"));
    const std::string agent = PVTestServer::header(entry, "User-Agent");
    // A find() result of 0 means the header starts with this text. The neon part checked next may
    // stand anywhere in it.
    EXPECT_EQ(0u, agent.find("Foldwise/vnyxgluhtcsd (client 0x")) << agent;
    EXPECT_NE(std::string::npos, agent.find("neon/")) << agent;
  }
  bool found = false;
  EXPECT_EQ("", PVTestServer::header(log[0], "Cookie", &found));
  EXPECT_TRUE(found);  // sent empty before any cookie
  // The value goes back just as it was received, with its Path attribute.
  EXPECT_EQ("sid=42; Path=/", PVTestServer::header(log[2], "Cookie"));
}

TEST_F(PVWebdavClientTest, UserAgentNeedsASessionAndAnInstanceId) {
  // This constructor opens the session itself, so no init() call follows. Unlike the default
  // constructor used by alice(), it leaves the instance id unset.
  ClientPtr client(new PVWebdavClient(server->url(), "alice", kAlicePassword));
  client->setUserAgent("Foldwise/{1}");  // no instance id yet: only logged
  PVWebdavClient::AuthState state;
  ASSERT_TRUE(client->isAuthenticated(state, ""));
  // back() is the last request logged, which is the one that carried the credentials.
  EXPECT_EQ(std::string::npos,
            PVTestServer::header(server->requestLog().back(), "User-Agent").find("Foldwise"));
  // With an id in place the same setUserAgent() call takes effect, and {1} becomes "abc".
  client->setInstanceUUID("abc");
  client->setUserAgent("Foldwise/{1}");
  ASSERT_TRUE(client->isAuthenticated(state, ""));
  EXPECT_EQ(0u,
            PVTestServer::header(server->requestLog().back(), "User-Agent").find("Foldwise/abc"));
}

TEST_F(PVWebdavClientTest, CopyHasItsOwnSessionAndKeepsRootAndInstanceId) {
  ClientPtr client(alice());
  client->setRootPath("/webdav/alice/");
  client->setInstanceUUID("instance-7");
  // Gives the original a cookie, so that the empty value found on the copy shows that cookies are
  // not taken over.
  client->setCookies("sid=1");
  ClientPtr copy(new PVWebdavClient(*client));
  EXPECT_EQ("/webdav/alice/", copy->getRootPath());
  EXPECT_EQ("", copy->getCookies());
  // The id is never set on the copy itself, so finding "instance-7" in the header proves it was
  // copied.
  copy->setUserAgent("Foldwise/{1}");
  PVWebdavClient::AuthState state;
  ASSERT_TRUE(copy->isAuthenticated(state, ""));
  EXPECT_EQ(
      0u,
      PVTestServer::header(server->requestLog().back(), "User-Agent").find("Foldwise/instance-7"));
  client.reset();  // the copy does not depend on the original
  EXPECT_TRUE(copy->isAuthenticated(state, ""));
}

// ---- TLS -------------------------------------------------------------------------------

TEST_F(PVWebdavClientTest, SelfSignedCertificateIsRefusedUntilTheUserAcceptsItForThatHost) {
  // Read from the server's own certificate file, so the comparisons below do not rest on the
  // client's view alone.
  const PVSSLCertificate presented = certificateOf("selfsigned");
  {
    ClientPtr client(new PVWebdavClient());
    ASSERT_TRUE(client->init(server->tlsUrl("selfsigned"), "alice", kAlicePassword));
    PVWebdavClient::AuthState state = PVWebdavClient::AuthStateOk;
    EXPECT_FALSE(client->isAuthenticated(state, ""));
    EXPECT_EQ(PVWebdavClient::AuthStateCertificateFailed, state);
    EXPECT_EQ(presented, client->getLastServerCertificate());
    EXPECT_EQ(PVSSLCertificate::CertificateFailureUntrustedIssuer,
              client->getLastServerCertificateFailure());

    // Acceptance is stored under the host name. The same client then signs in without another
    // init(), so the decision is looked up at the time of the connection.
    pv::ssl::addUserCertificate("127.0.0.1", client->getLastServerCertificate());
    EXPECT_TRUE(client->isAuthenticated(state, ""));
    EXPECT_EQ(PVWebdavClient::AuthStateOk, state);
  }
  // A new store reads the accepted certificate back from the trust file.
  PVSSLCertificateStore::createInstance(trustFile());
  // A map from host to certificate, filled here only from the file, since the store was just
  // replaced.
  const auto users = PVSSLCertificateStore::getUserCertificates();
  ASSERT_EQ(1u, users.count("127.0.0.1"));
  EXPECT_EQ(presented, users.at("127.0.0.1"));
  ClientPtr again(new PVWebdavClient());
  ASSERT_TRUE(again->init(server->tlsUrl("selfsigned"), "alice", kAlicePassword));
  PVWebdavClient::AuthState state = PVWebdavClient::AuthStateCertificateFailed;
  EXPECT_TRUE(again->isAuthenticated(state, ""));
  // The accepted certificate's failures stay noted; a later failure of the connection
  // itself is still no certificate question.
  EXPECT_EQ(PVSSLCertificate::CertificateFailureUntrustedIssuer,
            again->getLastServerCertificateFailure());
  // Drops the connection without an answer. The state must then be ConnectionFailed although an
  // untrusted issuer is still noted, or the user would be asked about a certificate already
  // accepted.
  server->addFault({{"method", "HEAD"}, {"path", "/webdav/"}, {"close", "before"}});
  EXPECT_FALSE(again->isAuthenticated(state, ""));
  EXPECT_EQ(PVWebdavClient::AuthStateConnectionFailed, state);
  server->clearFaults();

  // The same server reached under another host name is not trusted.
  ClientPtr other(new PVWebdavClient());
  ASSERT_TRUE(other->init("https://localhost:" + std::to_string(server->tlsPort("selfsigned")),
                          "alice", kAlicePassword));
  EXPECT_FALSE(other->isAuthenticated(state, ""));
  EXPECT_EQ(PVWebdavClient::AuthStateCertificateFailed, state);
}

TEST_F(PVWebdavClientTest, CertificateSignedByASystemRootIsTrusted) {
  // The counter-check: while the CA is not in the bundle, the same certificate is refused, so the
  // success below is due to the bundle alone.
  ClientPtr untrusted(new PVWebdavClient());
  ASSERT_TRUE(untrusted->init(server->tlsUrl("good"), "alice", kAlicePassword));
  PVWebdavClient::AuthState state;
  EXPECT_FALSE(untrusted->isAuthenticated(state, ""));
  EXPECT_EQ(PVWebdavClient::AuthStateCertificateFailed, state);

  // The store is created anew after the bundle changes, and a new client is used rather than the
  // refused one.
  ov::platform::OVSystemRootStore::setBundleFile(server->caFile());
  PVSSLCertificateStore::createInstance(trustFile());
  ClientPtr client(new PVWebdavClient());
  ASSERT_TRUE(client->init(server->tlsUrl("good"), "alice", kAlicePassword));
  EXPECT_TRUE(client->isAuthenticated(state, ""));
  EXPECT_EQ(PVSSLCertificate::CertificateFailureNone, client->getLastServerCertificateFailure());
}

TEST_F(PVWebdavClientTest, ExpiredCertificateForAnotherHostReportsExpiry) {
  // With the CA installed, an untrusted issuer is ruled out as the reason. The getter returns a
  // single failure, and for this variant it has to be the expiry.
  ov::platform::OVSystemRootStore::setBundleFile(server->caFile());
  PVSSLCertificateStore::createInstance(trustFile());
  ClientPtr client(new PVWebdavClient());
  ASSERT_TRUE(client->init(server->tlsUrl("expired-wronghost"), "alice", kAlicePassword));
  PVWebdavClient::AuthState state;
  EXPECT_FALSE(client->isAuthenticated(state, ""));
  EXPECT_EQ(PVWebdavClient::AuthStateCertificateFailed, state);
  EXPECT_EQ(PVSSLCertificate::CertificateFailureExpired, client->getLastServerCertificateFailure());
}

TEST_F(PVWebdavClientTest, CertificateFileConstructorTrustsThatCertificate) {
  // A missing file and an unparsable one both fail in the constructor, so no client exists that
  // would run without the certificate it was given.
  EXPECT_THROW(PVWebdavClient(server->tlsUrl("selfsigned"), "alice", kAlicePassword,
                              ov::fs::OVFile(dir.nativeOf("missing.pem"))),
               PVException);
  const std::string junk = dir.nativeOf("junk.pem");
  { std::ofstream(junk) << "not a certificate\n"; }
  // The temporary ofstream above is already destroyed, so its text is in the file when the
  // constructor reads it.
  EXPECT_THROW(
      PVWebdavClient(server->tlsUrl("selfsigned"), "alice", kAlicePassword, ov::fs::OVFile(junk)),
      PVException);

  ClientPtr client(new PVWebdavClient(server->tlsUrl("selfsigned"), "alice", kAlicePassword,
                                      ov::fs::OVFile(server->certFile("selfsigned"))));
  PVWebdavClient::AuthState state;
  EXPECT_TRUE(client->isAuthenticated(state, ""));
  // The constructor does more than configure its own session: the certificate is entered in the
  // shared store as accepted for that host.
  EXPECT_TRUE(
      PVSSLCertificateStore::isUserCertificateTrusted("127.0.0.1", certificateOf("selfsigned")));
}

// ---- Result mapping ----------------------------------------------------------------------

TEST_F(PVWebdavClientTest, RequestResultsMapToExceptions) {
  ClientPtr client(alice());
  // Never connects. It only holds the error text that the functions under test read back.
  ne_session* session = ne_session_create("http", "127.0.0.1", 1);
  // True and False are return values of checkRequestResult(); the others each stand for the type
  // of exception expected.
  enum Outcome { True, False, Auth, Network, Access, Other };
  struct Case {
    const char* name;
    int result;
    const char* error;
    // The status that makes the call return false instead of throwing.
    const char* tolerated;
    Outcome check;
  };
  // A status counts only where neon puts it: at the start of the text or after "href: ". The last
  // rows hold the same digits elsewhere, such as 404 in "IMG_4040.JPG" and 403 in port 40312, and
  // must be judged by the real status, 423 or 500.
  const std::vector<Case> cases = {
      {"ok", NE_OK, "", "404", True},
      {"connect", NE_CONNECT, "refused", "404", False},
      {"unreachable", NE_ERROR, "Network is unreachable", "404", False},
      {"time-out", NE_TIMEOUT, "timed out", "404", False},
      {"auth", NE_AUTH, "401 Unauthorized", "404", Auth},
      {"lookup", NE_LOOKUP, "Could not resolve", "404", Network},
      {"403", NE_ERROR, "403 Forbidden", "404", Access},
      {"tolerated 404", NE_ERROR, "404 Not Found", "404", False},
      {"500", NE_ERROR, "500 Internal Server Error", "404", Other},
      {"nothing tolerated", NE_ERROR, "500 Internal Server Error", "", False},
      // a multi-status answer: neon writes each failed element as "href: status"
      {"404 of an element", NE_ERROR, "http://h/webdav/a/b.txt: 404 Not Found\n", "404", False},
      {"403 of an element", NE_ERROR, "http://h/webdav/a/b.txt: 403 Forbidden\n", "404", Access},
      {"404 in a file name", NE_ERROR, "http://h/webdav/a/IMG_4040.JPG: 423 Locked\n", "404",
       Other},
      {"403 in a port", NE_ERROR, "http://h:40312/webdav/a/: 423 Locked\n", "404", Other},
      {"status in a reason phrase", NE_ERROR, "500 Error 404", "404", Other},
  };
  for (const auto& c : cases) {
    // ne_set_error() takes a printf format, so the text is passed as an argument; a percent sign
    // in it would otherwise be read as a conversion.
    ne_set_error(session, "%s", c.error);
    switch (c.check) {
      case True:
      case False:
        // The comparison turns the row into the expected bool: true for True, false for False.
        EXPECT_EQ(c.check == True,
                  PVWebdavClient::checkRequestResult("ls", "/p", c.result, session, c.tolerated))
            << c.name;
        break;
      case Auth:
        // try and catch instead of EXPECT_THROW, because the code and message of the exception are
        // checked too.
        try {
          PVWebdavClient::checkRequestResult("ls", "/p", c.result, session, c.tolerated);
          ADD_FAILURE() << c.name;
        } catch (const PVAuthenticationException& e) {
          // The code is neon's own result, here NE_AUTH, which also appears in brackets in the
          // message.
          EXPECT_EQ(3, e.getCode()) << c.name;
          EXPECT_NE(std::string::npos, e.message().find("ErrMsg5: ls(/p): [3] 401")) << c.name;
        }
        break;
      case Network:
        try {
          PVWebdavClient::checkRequestResult("ls", "/p", c.result, session, c.tolerated);
          ADD_FAILURE() << c.name;
        } catch (const PVNetworkException& e) {
          // The value of NE_LOOKUP.
          EXPECT_EQ(2, e.getCode()) << c.name;
        }
        break;
      case Access:
        EXPECT_THROW(PVWebdavClient::checkRequestResult("ls", "/p", c.result, session, c.tolerated),
                     PVACLException)
            << c.name;
        break;
      case Other:
        EXPECT_THROW(PVWebdavClient::checkRequestResult("ls", "/p", c.result, session, c.tolerated),
                     PVException)
            << c.name;
        break;
    }
  }
  // throwRequestError() has no tolerated status: any result tested here other than NE_OK throws.
  ne_set_error(session, "%s", "500 Internal Server Error");
  try {
    PVWebdavClient::throwRequestError("tree", "/a%20b", NE_ERROR, session);
    ADD_FAILURE();
  } catch (const PVException& e) {
    // The path appears as it was passed, still escaped, and [1] is the value of NE_ERROR.
    EXPECT_NE(std::string::npos,
              e.message().find("ErrMsg4: tree(/a%20b): [1] 500 Internal Server Error"));
    EXPECT_EQ(NE_ERROR, e.getCode());
  }
  // The session still holds the text of the 500, so the exception type follows from the result
  // code and not from the text.
  EXPECT_THROW(PVWebdavClient::throwRequestError("tree", "/", NE_AUTH, session),
               PVAuthenticationException);
  // A leftover error text alone does not throw when the result is NE_OK.
  EXPECT_NO_THROW(PVWebdavClient::throwRequestError("tree", "/", NE_OK, session));
  ne_session_destroy(session);
}

TEST_F(PVWebdavClientTest, PathsAreEscapedWithLowerCaseHex) {
  // Slashes and the marks - . _ ~ stay as they are. The letter é is two bytes in UTF-8, C3 A9, and
  // so becomes two escapes, %c3%a9.
  EXPECT_EQ("/webdav/a%20b/%26%3c%3e/%c3%a9-._~",
            PVWebdavClient::escapePath("/webdav/a b/&<>/é-._~"));
  EXPECT_EQ(65536, get_module_webdav_version());
}

}  // namespace
