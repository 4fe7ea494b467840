// The three network clients decide alike whether a server's certificate is trusted: a
// system root, or the user's trust in exactly that certificate for exactly that host.
#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "runtime/base/OVAutoPtr.h"
#include "runtime/fs/OVFile.h"
#include "runtime/io/OVOutputFileStream.h"
#include "runtime/platform/OVSystemRootStore.h"
#include "runtime/tests/support/OVLogCapture.h"
#include "runtime/tests/support/OVTempDir.h"
#include "runtime/tests/support/OVWait.h"
#include "webdav/PVException.h"
#include "webdav/PVRudidoVer.h"
#include "webdav/PVWebdavClient.h"
#include "webdav/PVWebsocketClient.h"
#include "webdav/ssl/PVSSLCertificate.h"
#include "webdav/ssl/PVSSLCertificateStore.h"
#include "webdav/tests/support/PVTestServer.h"
#include "webdav/tests/support/PVTestServerSuite.h"

using ov::test::readAll;
using ov::test::waitUntil;
using pv::test::PVTestServer;

namespace {

class PVTlsTrustTest : public pv::test::PVTestServerSuite<PVTlsTrustTest> {
 public:
  static std::vector<std::string> tlsVariants() {
    return {"good",      "selfsigned", "expired",         "notyetvalid",
            "wronghost", "chain",      "selfsigned-other"};
  }

 protected:
  void SetUp() override {
    ov::platform::OVSystemRootStore::setBundleFile("");
    PVSSLCertificateStore::createInstance("");
  }
  void TearDown() override {
    ov::platform::OVSystemRootStore::setBundleFile("");
    PVSSLCertificateStore::createInstance("");
  }

  static PVSSLCertificate certificateOf(const std::string& file) {
    PVSSLCertificate out;
    EXPECT_TRUE(PVSSLCertificate::fromX509String(readAll(file), &out)) << file;
    return out;
  }

  static bool webdavAccepts(const std::string& url) {
    PVWebdavClient client;
    if (!client.init(url, "alice", "alice-password")) return false;
    PVWebdavClient::AuthState state;
    return client.isAuthenticated(state, "");
  }

  static bool websocketAccepts(const std::string& url) {
    std::atomic<int> opened{0}, failed{0};
    PVWebsocketClient client(url, "alice", "alice-password", "PVNotificationClient");
    client.onOpen = [&] { ++opened; };
    client.onError = [&] { ++failed; };
    client.wsConnect();
    EXPECT_TRUE(client.startAsync());
    EXPECT_TRUE(waitUntil([&] { return opened > 0 || failed > 0; })) << url;
    client.stop(true);
    return opened > 0;
  }

  static bool chatApiAccepts(const std::string& url) {
    PVRudidoVer api(url + "/rudidover/", "alice", "alice-password", "PVTlsTrustTest");
    return !api.getServerVersion().empty();
  }
};

TEST_F(PVTlsTrustTest, EveryClientTrustsExactlyTheCertificateAndHostItWasGiven) {
  struct Case {
    const char* name;
    const char* variant;      // what the server presents
    const char* host;         // the host name the clients connect to
    bool caIsSystemRoot;      // the test CA is among the system roots
    const char* trustedHost;  // a user trust entry: this host ...
    const char* trustedFile;  // ... for the certificate of this variant, or "ca"
    bool accepted;
  };
  const Case cases[] = {
      {"signed by a system root", "good", "127.0.0.1", true, nullptr, nullptr, true},
      {"whole chain from a system root", "chain", "127.0.0.1", true, nullptr, nullptr, true},
      {"unknown issuer", "good", "127.0.0.1", false, nullptr, nullptr, false},
      {"for another host name", "wronghost", "127.0.0.1", true, nullptr, nullptr, false},
      {"expired", "expired", "127.0.0.1", true, nullptr, nullptr, false},
      {"not yet valid", "notyetvalid", "127.0.0.1", true, nullptr, nullptr, false},
      {"self-signed", "selfsigned", "127.0.0.1", true, nullptr, nullptr, false},
      {"self-signed, trusted by the user", "selfsigned", "127.0.0.1", false, "127.0.0.1",
       "selfsigned", true},
      {"self-signed, trusted for another host", "selfsigned", "127.0.0.1", false, "localhost",
       "selfsigned", false},
      {"trusted certificate replaced by the server", "expired", "127.0.0.1", true, "127.0.0.1",
       "selfsigned", false},
      {"other host's name, trusted by the user for this host", "wronghost", "127.0.0.1", true,
       "127.0.0.1", "wronghost", true},
      {"expired, trusted by the user", "expired", "127.0.0.1", true, "127.0.0.1", "expired", true},
      {"chain of an unknown CA, its server certificate trusted", "chain", "127.0.0.1", false,
       "127.0.0.1", "chain", true},
      {"chain of an unknown CA, trusted for another host", "chain", "localhost", false, "127.0.0.1",
       "chain", false},
      {"chain of a CA the user trusted for this host", "chain", "127.0.0.1", false, "127.0.0.1",
       "ca", false},
      {"chain of a CA the user trusted for another host", "chain", "localhost", false, "127.0.0.1",
       "ca", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ov::platform::OVSystemRootStore::setBundleFile(c.caIsSystemRoot ? server->caFile() : "");
    PVSSLCertificateStore::createInstance("");
    if (c.trustedHost != nullptr) {
      const std::string file =
          std::string(c.trustedFile) == "ca" ? server->caFile() : server->certFile(c.trustedFile);
      PVSSLCertificateStore::addUserCertificate(c.trustedHost, certificateOf(file));
    }
    const std::string url =
        std::string("https://") + c.host + ":" + std::to_string(server->tlsPort(c.variant));
    EXPECT_EQ(c.accepted, webdavAccepts(url)) << "WebDAV";
    EXPECT_EQ(c.accepted, websocketAccepts(url)) << "websocket";
    EXPECT_EQ(c.accepted, chatApiAccepts(url)) << "chat API";
  }
}

// A chat service whose certificate is refused is logged once (with its cause) and
// never taken for an old server, which would send the program to the older push
// protocol; once the user has accepted the certificate, every account call answers.
TEST_F(PVTlsTrustTest, TheChatServiceHonoursTheAcceptedCertificateAndARefusalIsNoOldServer) {
  const std::string port = std::to_string(server->tlsPort("selfsigned"));
  const std::string byAddress = "https://127.0.0.1:" + port + "/rudidover/";
  const std::string byName = "https://localhost:" + port + "/rudidover/";
  server->control("POST", "chat", {{"version", "14.3.1"}, {"quota", {{"size", 100}, {"used", 7}}}});
  PVSSLCertificateStore::addUserCertificate("127.0.0.1",
                                            certificateOf(server->certFile("selfsigned")));

  PVRudidoVer accepted(byAddress, "alice", "alice-password", "PVTlsTrustTest");
  const PVRudidoVer::VersionAnswer answer = accepted.queryServerVersion();
  EXPECT_TRUE(answer.answered);
  EXPECT_EQ("14.3.1", answer.version);
  EXPECT_FALSE(accepted.isOldServerVersion());
  EXPECT_EQ("100:7", accepted.getQuota());
  EXPECT_FALSE(accepted.getWssPath().empty());

  // The acceptance is for that host alone: the same server under another name is
  // refused, logged once with its cause, and not taken for an old server.
  ov::test::LogCapture log;
  for (int attempt = 0; attempt < 3; ++attempt) {
    PVRudidoVer refused(byName, "alice", "alice-password", "PVTlsTrustTest");
    EXPECT_FALSE(refused.queryServerVersion().answered);
    EXPECT_FALSE(refused.isOldServerVersion());
    EXPECT_EQ("", refused.getQuota());
    EXPECT_EQ("", refused.getWssPath());
  }
  EXPECT_EQ(1u, log.count("Chat service at localhost:" + port + " not reachable"));
  EXPECT_EQ(0u, log.count("alice-password"));
}

// The program hears of every certificate a WebDAV session refuses (to put it to the
// user when the engine's server changed its certificate), and of none it accepts.
TEST_F(PVTlsTrustTest, TheProgramIsToldOfEachRefusedCertificate) {
  struct Refusal {
    std::string host;
    PVSSLCertificate certificate;
    PVSSLCertificate::PVSSLCertificateFailure failure;
  };
  std::mutex mutex;
  std::vector<Refusal> refusals;
  PVWebdavClient::setCertificateRefusalObserver(
      [&](const std::string& host, const PVSSLCertificate& certificate,
          PVSSLCertificate::PVSSLCertificateFailure failure) {
        std::lock_guard<std::mutex> lock(mutex);
        refusals.push_back({host, certificate, failure});
      });
  const std::string url = "https://127.0.0.1:" + std::to_string(server->tlsPort("selfsigned"));
  const PVSSLCertificate presented = certificateOf(server->certFile("selfsigned"));
  EXPECT_FALSE(webdavAccepts(url));
  {
    std::lock_guard<std::mutex> lock(mutex);
    ASSERT_FALSE(refusals.empty());
    EXPECT_EQ("127.0.0.1", refusals.front().host);
    EXPECT_TRUE(refusals.front().certificate == presented);
    EXPECT_EQ(PVSSLCertificate::CertificateFailureUntrustedIssuer, refusals.front().failure);
    refusals.clear();
  }
  PVSSLCertificateStore::addUserCertificate("127.0.0.1", presented);
  EXPECT_TRUE(webdavAccepts(url));
  PVWebdavClient::setCertificateRefusalObserver({});
  std::lock_guard<std::mutex> lock(mutex);
  EXPECT_TRUE(refusals.empty());
}

// A certificate replaced under a running session fails every kind of request as a
// refused connection, never as the server's answer about the resource (which would
// read as a folder that cannot be listed or a file that cannot be sent). Once the user
// accepts the new certificate the same client goes on, on a new session: neon would
// otherwise drop the record of the certificate it verified first without freeing it.
TEST_F(PVTlsTrustTest, ACertificateReplacedUnderASessionFailsItsRequestsAsRefused) {
  server->seed({{{"path", "/webdav/alice/Docs/"}},
                {{"path", "/webdav/alice/Docs/a.txt"}, {"content", "alpha"}}});
  PVSSLCertificateStore::addUserCertificate("127.0.0.1",
                                            certificateOf(server->certFile("selfsigned")));
  ov::test::TempDir dir;
  PVWebdavClient client;
  ASSERT_TRUE(client.init("https://127.0.0.1:" + std::to_string(server->tlsPort("selfsigned")),
                          "alice", "alice-password"));
  using Kind = PVWebdavClient::ListingKind;
  struct Request {
    const char* name;
    std::function<void()> run;
  };
  int made = 0;
  const Request requests[] = {
      {"listing", [&] { client.listing("/webdav/alice/Docs/", Kind::Children); }},
      {"listing of a folder expected to exist",
       [&] { client.listing("/webdav/alice/Docs/", Kind::ExistingChildren); }},
      {"listing of a subtree", [&] { client.listing("/webdav/alice/", Kind::Subtree); }},
      {"folder made", [&] { client.mkdir("/webdav/alice/Made" + std::to_string(++made) + "/"); }},
      {"download",
       [&] {
         ov::OVAutoPtr<ov::OVOutputFileStream> out(
             new ov::OVOutputFileStream(ov::fs::OVFile(dir.nativeOf("a.txt")), false));
         client.get("/webdav/alice/Docs/a.txt", out.get());
       }},
      {"download of a part",
       [&] {
         ov::OVAutoPtr<ov::OVOutputFileStream> out(
             new ov::OVOutputFileStream(ov::fs::OVFile(dir.nativeOf("a.part")), false));
         std::string tag;
         client.get("/webdav/alice/Docs/a.txt", out.get(), 0, 2, std::string(), tag);
       }},
  };
  for (const Request& request : requests) {
    SCOPED_TRACE(request.name);
    EXPECT_NO_THROW(request.run());
  }

  struct Restore {
    PVTestServer* server;
    ~Restore() {
      server->control("POST", "tls", {{"port_of", "selfsigned"}, {"present", "selfsigned"}});
    }
  } restore{server};
  server->control("POST", "tls", {{"port_of", "selfsigned"}, {"present", "selfsigned-other"}});
  for (const Request& request : requests) {
    SCOPED_TRACE(request.name);
    try {
      request.run();
      ADD_FAILURE() << "a request went to a server whose certificate nobody accepted";
    } catch (const PVCertificateRefusedException& refused) {
      EXPECT_NE(std::string::npos, refused.message().find("127.0.0.1")) << refused.message();
      const ov::OVNetworkException* connection = &refused;
      EXPECT_NE(nullptr, connection);
    } catch (const ov::OVException& other) {
      ADD_FAILURE() << "refused as " << other.message();
    }
  }

  PVSSLCertificateStore::addUserCertificate("127.0.0.1",
                                            certificateOf(server->certFile("selfsigned-other")));
  for (const Request& request : requests) {
    SCOPED_TRACE(request.name);
    EXPECT_NO_THROW(request.run());
  }
}

}  // namespace
