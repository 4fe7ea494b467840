#include <gtest/gtest.h>

#include <string>

#include "runtime/base/OVException.h"
#include "runtime/crypto/OVProtectedString.h"
#include "runtime/platform/OVDataProtection.h"
#include "runtime/platform/OVSystemRootStore.h"
#include "runtime/tests/support/OVLogCapture.h"
#include "runtime/tests/support/OVTempDir.h"
#include "runtime/utils/OVVersion.h"
#include "webdav/PVWebDavMetadata.h"
#include "webdav/ssl/PVSSLCertificate.h"
#include "webdav/ssl/PVSSLCertificateStore.h"
#include "webdav/tests/support/PVTestServer.h"
#include "webdav/tests/support/PVTestServerSuite.h"

using pv::PVWebDavMetadata;
using pv::test::PVTestServer;

namespace {

// One server for the suite; each test resets it.
class PVWebDavMetadataTest : public pv::test::PVTestServerSuite<PVWebDavMetadataTest> {
 public:
  static std::vector<std::string> tlsVariants() { return {"selfsigned", "good"}; }

 protected:
  void SetUp() override {
    ov::platform::OVDataProtection::setKeyFile(keys.nativeOf("user.key"));
    // The credentials travel over TLS only: the server's own CA stands in for a root
    // of the system.
    ov::platform::OVSystemRootStore::setBundleFile(server->caFile());
    PVSSLCertificateStore::createInstance("");
    server->reset();
    alicePassword = ov::crypto::encryptString("alice-password", ov::crypto::entropyPhrase());
  }
  void TearDown() override {
    ov::platform::OVDataProtection::setKeyFile("");
    ov::platform::OVSystemRootStore::setBundleFile("");
    PVSSLCertificateStore::createInstance("");
  }

  // The server's address over TLS, with a certificate the system roots accept.
  static std::string url() { return server->tlsUrl("good"); }

  void configure(const nlohmann::json& answer) { server->control("POST", "autodiscover", answer); }

  ov::test::TempDir keys;
  std::string alicePassword;
};

TEST_F(PVWebDavMetadataTest, FindsTheDavServerWithItsPort) {
  ov::test::LogCapture log;
  const std::string found = PVWebDavMetadata::autodiscover(url(), "alice", alicePassword);
  EXPECT_EQ(found, url());  // https://127.0.0.1:<port>
  EXPECT_EQ(PVWebDavMetadata::version(url(), "alice", alicePassword), ov::OVVersion(14, 3, 1));

  const auto requests = server->requestLog();
  ASSERT_EQ(requests.size(), 4u);  // challenge and answer, twice: one offer each
  EXPECT_EQ(requests[1]["target"], "/autodiscover/?is_outlook=1");
  EXPECT_EQ(requests[1]["user"], "alice");
  // the password never reaches the log, in clear or as the Authorization value
  const std::string header = PVTestServer::header(requests[1], "authorization");
  EXPECT_EQ(log.count("alice-password"), 0u);
  EXPECT_EQ(log.count(header.substr(6)), 0u);
}

TEST_F(PVWebDavMetadataTest, AnswerVariants) {
  using nlohmann::json;
  configure({{"protocols", json::array({json::array({"IMAP", "imaps://mail.example.org"}),
                                        json::array({"dav", "https://lower.example.org"}),
                                        json::array({"DAV", "https://dav.example.org:8443/x/"})})},
             {"version", nullptr}});
  EXPECT_EQ(PVWebDavMetadata::autodiscover(url(), "alice", alicePassword),
            "https://dav.example.org:8443");
  EXPECT_EQ(PVWebDavMetadata::version(url(), "alice", alicePassword), ov::OVVersion());

  configure({{"protocols", json::array({json::array({"IMAP", "imaps://mail.example.org"})})}});
  EXPECT_EQ(PVWebDavMetadata::autodiscover(url(), "alice", alicePassword), "");

  // a 2xx answer that is not XML is not read
  configure({{"content_type", "text/plain"}});
  EXPECT_EQ(PVWebDavMetadata::autodiscover(url(), "alice", alicePassword), "");
  EXPECT_EQ(PVWebDavMetadata::version(url(), "alice", alicePassword), ov::OVVersion());
}

TEST_F(PVWebDavMetadataTest, ErrorStatusesChooseTheException) {
  configure({{"error", {1, "Bad account"}}});
  try {
    PVWebDavMetadata::autodiscover(url(), "alice", alicePassword);
    FAIL() << "no exception";
  } catch (const ov::OVInvalidCredentialsException& error) {
    EXPECT_EQ(error.getCode(), 1);
    EXPECT_STREQ(error.what(), "Bad account");
  }
  configure({{"error", {5, "Server busy"}}});
  try {
    PVWebDavMetadata::version(url(), "alice", alicePassword);
    FAIL() << "no exception";
  } catch (const ov::OVNetworkException& error) {
    EXPECT_EQ(error.getCode(), 5);
    EXPECT_STREQ(error.what(), "Server busy");
  }
}

TEST_F(PVWebDavMetadataTest, RefusedCredentialsAndTransportFailures) {
  const std::string wrong = ov::crypto::encryptString("wrong", ov::crypto::entropyPhrase());
  try {
    PVWebDavMetadata::autodiscover(url(), "alice", wrong);
    FAIL() << "no exception";
  } catch (const ov::OVInvalidCredentialsException& error) {
    EXPECT_EQ(error.getCode(), 1003);
  }
  EXPECT_EQ(server->authAttempts("alice"), 1);  // offered once

  // a password that cannot be unprotected fails the request without sending one
  try {
    PVWebDavMetadata::autodiscover(url(), "alice", "not protected");
    FAIL() << "no exception";
  } catch (const ov::OVInvalidCredentialsException& error) {
    EXPECT_EQ(error.getCode(), 1003);
  }
  EXPECT_EQ(server->authAttempts("alice"), 1);

  // only a Basic challenge is answered
  server->clearLog();
  server->addFault({{"path", "/autodiscover/"},
                    {"status", 401},
                    {"headers",
                     {{"WWW-Authenticate",
                       "Digest realm=\"Parvel\", qop=\"auth\", "
                       "nonce=\"0123456789abcdef\", algorithm=MD5"}}}});
  try {
    PVWebDavMetadata::autodiscover(url(), "alice", alicePassword);
    FAIL() << "no exception";
  } catch (const ov::OVInvalidCredentialsException& error) {
    EXPECT_EQ(error.getCode(), 1003);
  }
  for (const auto& entry : server->requestLog()) {
    bool found = false;
    PVTestServer::header(entry, "authorization", &found);
    EXPECT_FALSE(found);
  }
  server->clearFaults();

  server->addFault({{"path", "/autodiscover/"}, {"status", 500}});
  try {
    PVWebDavMetadata::autodiscover(url(), "alice", alicePassword);
    FAIL() << "no exception";
  } catch (const ov::OVNetworkException& error) {
    EXPECT_EQ(error.getCode(), 1000);
  }
}

// Over plain http anyone on the way reads the request: autodiscover may ask there, but
// never with the account's credentials, and what it finds is only a hint for the user.
TEST_F(PVWebDavMetadataTest, PlainHttpIsAskedWithoutCredentials) {
  // the service asks for credentials: none are offered, the request fails
  try {
    PVWebDavMetadata::autodiscover(server->url(), "alice", alicePassword);
    FAIL() << "no exception";
  } catch (const ov::OVNetworkException& error) {
    EXPECT_EQ(error.getCode(), 1000);
  }
  EXPECT_THROW(PVWebDavMetadata::version(server->url(), "alice", alicePassword),
               ov::OVNetworkException);
  // a service that answers without them is read
  server->addFault({{"path", "/autodiscover/"},
                    {"status", 200},
                    {"content_type", "text/xml"},
                    {"body",
                     "<?xml version=\"1.0\"?><Autodiscover><Response><Account><Protocol>"
                     "<Type>DAV</Type><Server>http://dav.example.org/</Server></Protocol>"
                     "</Account></Response></Autodiscover>"}});
  EXPECT_EQ(PVWebDavMetadata::autodiscover(server->url(), "alice", alicePassword),
            "http://dav.example.org");
  const auto requests = server->requestLog();
  ASSERT_FALSE(requests.empty());
  for (const auto& entry : requests) {
    bool found = false;
    PVTestServer::header(entry, "authorization", &found);
    EXPECT_FALSE(found) << entry.dump();
  }
  EXPECT_EQ(server->authAttempts("alice"), 0);
}

// Once the user accepted plain http for the account's address, the version query of a
// signed-in account answers the service's challenge there too (the start-up check of a
// stored password against an http server depends on it).
TEST_F(PVWebDavMetadataTest, PlainHttpAcceptedAnswersTheChallenge) {
  const ov::OVVersion version =
      PVWebDavMetadata::version(server->url(), "alice", alicePassword, true);
  EXPECT_GT(version, ov::OVVersion());
  EXPECT_GE(server->authAttempts("alice"), 1);
}

TEST_F(PVWebDavMetadataTest, RedirectsAreNotFollowed) {
  // An answer that sends the client elsewhere is a failure: the credentials go to no
  // other address than the one asked.
  for (int status : {301, 302, 307, 308}) {
    SCOPED_TRACE(status);
    server->reset();
    server->addFault({{"path", "/autodiscover/"},
                      {"status", status},
                      {"headers", {{"Location", url() + "/elsewhere/?is_outlook=1"}}}});
    try {
      PVWebDavMetadata::autodiscover(url(), "alice", alicePassword);
      ADD_FAILURE() << "no exception";
    } catch (const ov::OVNetworkException& error) {
      EXPECT_EQ(error.getCode(), 1000);
    }
    for (const auto& entry : server->requestLog()) {
      EXPECT_EQ(entry["path"].get<std::string>().find("/elsewhere/"), std::string::npos);
    }
  }
}

TEST_F(PVWebDavMetadataTest, BrokenXmlAnswersAreNetworkFailures) {
  const std::string head =
      "<?xml version=\"1.0\"?><Autodiscover><Response><Account><Protocol><Type>DAV</Type>"
      "<Server>https://dav.example.org/</Server></Protocol>";
  struct Row {
    const char* name;
    std::string body;
    bool fails;
  };
  const Row rows[] = {
      {"whole", head + "</Account></Response></Autodiscover>", false},
      {"cut after a whole protocol", head, true},
      {"cut inside a tag", "<Autodiscover><Response", true},
      {"not XML", "garbage", true},
      {"empty", "", true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    server->reset();
    server->addFault({{"path", "/autodiscover/"},
                      {"status", 200},
                      {"content_type", "text/xml"},
                      {"body", row.body}});
    try {
      EXPECT_EQ(PVWebDavMetadata::autodiscover(url(), "alice", alicePassword),
                "https://dav.example.org");
      EXPECT_FALSE(row.fails);
    } catch (const ov::OVNetworkException& error) {
      EXPECT_TRUE(row.fails);
      EXPECT_EQ(error.getCode(), 1001);
    }
  }
}

TEST_F(PVWebDavMetadataTest, CertificateTrustedOnlyForItsHost) {
  const std::string url = server->tlsUrl("selfsigned");
  try {
    PVWebDavMetadata::autodiscover(url, "alice", alicePassword);
    FAIL() << "no exception";
  } catch (const ov::OVNetworkException& error) {
    EXPECT_EQ(error.getCode(), 1001);
  }
  std::string pem;
  {
    FILE* file = std::fopen(server->certFile("selfsigned").c_str(), "rb");
    ASSERT_NE(file, nullptr);
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0) pem.append(buffer, n);
    std::fclose(file);
  }
  PVSSLCertificate certificate;
  ASSERT_TRUE(PVSSLCertificate::fromX509String(pem, &certificate));
  PVSSLCertificateStore::addUserCertificate("localhost", certificate);
  EXPECT_THROW(PVWebDavMetadata::autodiscover(url, "alice", alicePassword), ov::OVNetworkException);
  PVSSLCertificateStore::addUserCertificate("127.0.0.1", certificate);
  EXPECT_EQ(PVWebDavMetadata::autodiscover(url, "alice", alicePassword),
            "https://127.0.0.1:" + std::to_string(server->tlsPort("selfsigned")));
}

}  // namespace
