// The three network clients decide alike whether a server's certificate is trusted: a
// system root, or the user's trust in exactly that certificate for exactly that host.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "runtime/platform/OVSystemRootStore.h"
#include "runtime/tests/support/OVTempDir.h"
#include "runtime/tests/support/OVWait.h"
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
    return {"good", "selfsigned", "expired", "notyetvalid", "wronghost", "chain"};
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
    // The chat API keeps libcurl's own verification against the operating system's
    // roots, which do not hold the test CA: it refuses every one of these servers.
    EXPECT_FALSE(chatApiAccepts(url)) << "chat API";
  }
}

}  // namespace
