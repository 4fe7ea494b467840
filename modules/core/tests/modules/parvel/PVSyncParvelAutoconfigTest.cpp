/*
 * Checks how a calendar server's address is found from an e-mail address and an encrypted
 * password. Each test loads records into the test server's DNS responder, points the resolver at
 * that responder and compares the returned URL. The search goes from the caldavs and caldav
 * service records to the autodiscover service records, and then to plain address records. The
 * server's logs of DNS questions and HTTP requests show how far a search went and whether it sent
 * credentials. Tests that need a successful TLS connection must trust the self-signed certificate
 * before they resolve.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "modules/core/src/modules/parvel/PVSyncParvelAutoconfig.h"
#include "runtime/base/OVException.h"
#include "runtime/crypto/OVProtectedString.h"
#include "runtime/platform/OVDataProtection.h"
#include "runtime/tests/support/OVTempDir.h"
#include "webdav/ssl/PVSSLCertificate.h"
#include "webdav/ssl/PVSSLCertificateStore.h"
#include "webdav/tests/support/PVTestServer.h"
#include "webdav/tests/support/PVTestServerSuite.h"

using nlohmann::json;
using pv::PVSyncParvelAutoconfig;
using pv::test::PVTestServer;

namespace {

// One test server (plain http, a self-signed TLS port, the DNS responder) for the suite.
class PVSyncParvelAutoconfigTest : public pv::test::PVTestServerSuite<PVSyncParvelAutoconfigTest> {
 public:
  // This name is the key that the tests pass to tlsPort and certFile, so it has to stay the same
  // in all three places.
  static std::vector<std::string> tlsVariants() { return {"selfsigned"}; }

 protected:
  void SetUp() override {
    // The key file is set before the password is encrypted below. The setting is static and
    // outlives the fixture, while the file lies in this test's own temporary directory, so
    // TearDown sets it again.
    ov::platform::OVDataProtection::setKeyFile(keys.nativeOf("user.key"));
    // The store is created again for each test, so that a certificate trusted by one test is not
    // still trusted in the test that expects it to be refused.
    PVSSLCertificateStore::createInstance("");
    server->reset();
    password = ov::crypto::encryptString("alice-password", ov::crypto::entropyPhrase());
    // The autodiscover service signs in with the e-mail address.
    server->control("POST", "account",
                    {{"user", "alice@example.test"}, {"password", "alice-password"}});
  }
  void TearDown() override { ov::platform::OVDataProtection::setKeyFile(""); }

  std::string dns() const { return "127.0.0.1:" + std::to_string(server->dnsPort()); }
  void records(const json& list) { server->control("POST", "dns", {{"records", list}}); }
  // Among records of one name, the lower priority number is tried first; the default of 0
  // therefore puts a record at the front.
  static json srv(const std::string& name, const std::string& target, int port, int priority = 0) {
    return {{"name", name},
            {"type", "SRV"},
            {"target", target},
            {"port", port},
            {"priority", priority}};
  }
  static json a(const std::string& name) {
    return {{"name", name}, {"type", "A"}, {"address", "127.0.0.1"}};
  }
  // The questions the responder received, as "name/type".
  std::vector<std::string> queries() {
    std::vector<std::string> out;
    const json answer = server->control("GET", "dns/queries");
    for (const auto& q : answer["queries"]) {
      // Types are the DNS numbers: 33 is SRV and 1 is A, so a service question reads
      // "_caldavs._tcp.example.test/33".
      out.push_back(q[0].get<std::string>() + "/" + std::to_string(q[1].get<int>()));
    }
    return out;
  }
  // Requests of the test server that carried alice's credentials.
  int credentialedRequests() {
    int count = 0;
    for (const auto& entry : server->requestLog()) {
      // Counts a request with any authorization header, whoever it names. Zero therefore means
      // either that no request came or that those that came carried no credentials.
      if (!PVTestServer::header(entry, "authorization").empty()) ++count;
    }
    return count;
  }
  // Returns void because ASSERT macros need that in a helper.
  void trustSelfSigned() {
    std::string pem;
    FILE* file = std::fopen(server->certFile("selfsigned").c_str(), "rb");
    ASSERT_NE(file, nullptr);
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0) pem.append(buffer, n);
    std::fclose(file);
    PVSSLCertificate certificate;
    ASSERT_TRUE(PVSSLCertificate::fromX509String(pem, &certificate));
    // Trust is registered for the host without a port, and the host has to equal the target used
    // in the service records.
    PVSSLCertificateStore::addUserCertificate("127.0.0.1", certificate);
  }

  ov::test::TempDir keys;
  std::string password;
};

TEST_F(PVSyncParvelAutoconfigTest, ServiceRecordsInTheirOrder) {
  struct Case {
    const char* name;
    json records;
    std::string expected;
  };
  // Expected URLs are put together from the chosen record: https for caldavs or http for caldav,
  // then target and port. In the priority case the record with 10 beats the one with 20 although
  // it is listed second, giving first.example.test:4443.
  const Case cases[] = {
      {"caldavs wins over caldav",
       json::array({srv("_caldav._tcp.example.test", "plain.example.test", 8080),
                    srv("_caldavs._tcp.example.test", "dav.example.test", 8443)}),
       "https://dav.example.test:8443"},
      {"the first record by priority",
       json::array({srv("_caldavs._tcp.example.test", "second.example.test", 443, 20),
                    srv("_caldavs._tcp.example.test", "first.example.test", 4443, 10)}),
       "https://first.example.test:4443"},
      {"caldav alone gives http",
       json::array({srv("_caldav._tcp.example.test", "plain.example.test", 8080)}),
       "http://plain.example.test:8080"},
      // a target of "." says the service is not offered at this domain
      {"caldavs not offered",
       json::array({srv("_caldavs._tcp.example.test", ".", 0),
                    srv("_caldav._tcp.example.test", "plain.example.test", 8080)}),
       "http://plain.example.test:8080"},
      {"neither offered",
       json::array({srv("_caldavs._tcp.example.test", ".", 0),
                    srv("_caldav._tcp.example.test", ".", 0),
                    srv("_autodiscover._tcp.example.test", ".", 0)}),
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Reset comes before the new records, so that each case sees only its own records and the
    // count of credentialed requests starts from zero.
    server->reset();
    records(c.records);
    PVSyncParvelAutoconfig autoconfig(dns());
    EXPECT_EQ(autoconfig.resolveDomain("alice@example.test", password), c.expected);
    EXPECT_EQ(credentialedRequests(), 0);  // the autodiscover service was never asked
  }
}

TEST_F(PVSyncParvelAutoconfigTest, AutodiscoverAtEachServiceRecordInTurn) {
  // Without this the TLS port would be refused as in the next test, and the search would find
  // nothing.
  trustSelfSigned();
  // The first record names a port where nothing listens; the second the TLS port.
  records(json::array(
      {srv("_autodiscover._tcp.example.test", "127.0.0.1", 1, 0),
       srv("_autodiscover._tcp.example.test", "127.0.0.1", server->tlsPort("selfsigned"), 5)}));
  PVSyncParvelAutoconfig autoconfig(dns());
  EXPECT_EQ(autoconfig.resolveDomain("alice@example.test", password),
            "https://127.0.0.1:" + std::to_string(server->tlsPort("selfsigned")));
  // No address question follows, because the search ends once an autodiscover service record has
  // led to an answer.
  EXPECT_EQ(queries(), (std::vector<std::string>{"_caldavs._tcp.example.test/33",
                                                 "_caldav._tcp.example.test/33",
                                                 "_autodiscover._tcp.example.test/33"}));
}

TEST_F(PVSyncParvelAutoconfigTest, NoCredentialsOverPlainHttpNorToAnUnverifiedCertificate) {
  // An autodiscover record pointing at the plain-http port and one at the TLS port whose
  // certificate nobody trusted: neither gets the password, and nothing is found.
  records(json::array(
      {srv("_autodiscover._tcp.example.test", "127.0.0.1", server->port(), 0),
       srv("_autodiscover._tcp.example.test", "127.0.0.1", server->tlsPort("selfsigned"), 5)}));
  PVSyncParvelAutoconfig autoconfig(dns());
  EXPECT_EQ(autoconfig.resolveDomain("alice@example.test", password), "");
  // Looks at the matter from two sides: no logged request carried an authorization header, and the
  // server counted no sign-in attempt for the account.
  EXPECT_EQ(credentialedRequests(), 0);
  EXPECT_EQ(server->authAttempts("alice@example.test"), 0);
}

TEST_F(PVSyncParvelAutoconfigTest, AddressRecordsOfAutodiscoverNameThenOfTheDomain) {
  // No service record: "autodiscover." + domain has no address, the domain has one; the
  // autodiscover request at the domain fails on the network and is skipped.
  records(json::array({a("127.0.0.1")}));
  // The domain is itself a loopback address, so the request made to it stays on this machine.
  PVSyncParvelAutoconfig autoconfig(dns());
  EXPECT_EQ(autoconfig.resolveDomain("alice@127.0.0.1", password), "");
  EXPECT_EQ(queries(),
            (std::vector<std::string>{"_caldavs._tcp.127.0.0.1/33", "_caldav._tcp.127.0.0.1/33",
                                      "_autodiscover._tcp.127.0.0.1/33", "autodiscover.127.0.0.1/1",
                                      "127.0.0.1/1"}));
}

TEST_F(PVSyncParvelAutoconfigTest, DnsFailuresCountAsNoRecord) {
  records(json::array({{{"name", "_caldavs._tcp.example.test"}, {"fail", "SERVFAIL"}},
                       {{"name", "_caldav._tcp.example.test"}, {"fail", "REFUSED"}},
                       srv("_autodiscover._tcp.example.test", "127.0.0.1", 1)}));
  PVSyncParvelAutoconfig autoconfig(dns());
  EXPECT_EQ(autoconfig.resolveDomain("alice@example.test", password), "");
  // Three service questions and two address questions make five. Neither the SERVFAIL nor the
  // REFUSED answer ends the search, and the autodiscover record leads to port 1, where nothing
  // listens, so the address records are asked for as well.
  EXPECT_EQ(queries().size(), 5u);
}

TEST_F(PVSyncParvelAutoconfigTest, RefusedCredentialsPassToTheCaller) {
  trustSelfSigned();
  records(json::array(
      {srv("_autodiscover._tcp.example.test", "127.0.0.1", server->tlsPort("selfsigned"))}));
  // Encrypted in the same way as the right password, so that only the server's refusal can make
  // the call fail.
  const std::string wrong = ov::crypto::encryptString("wrong", ov::crypto::entropyPhrase());
  PVSyncParvelAutoconfig autoconfig(dns());
  // A host that cannot be reached is skipped, but refused credentials end the search with an
  // exception, so the caller can tell a wrong password from a domain where nothing was found.
  EXPECT_THROW(autoconfig.resolveDomain("alice@example.test", wrong),
               ov::OVInvalidCredentialsException);
}

TEST_F(PVSyncParvelAutoconfigTest, AddressesWithoutExactlyOneAtSign) {
  PVSyncParvelAutoconfig autoconfig(dns());
  // The last three addresses do have exactly one at sign; they are refused because the part before
  // it, the part after it or both are empty.
  for (const char* email : {"alice", "alice@x@example.test", "", "alice@", "@example.test", "@"}) {
    SCOPED_TRACE(email);
    try {
      autoconfig.resolveDomain(email, password);
      // Reached only when nothing was thrown. It does not end the test, so the remaining addresses
      // are still tried.
      ADD_FAILURE() << "no exception";
    } catch (const ov::OVInvalidCredentialsException& error) {
      EXPECT_STREQ(error.what(), "Username is not an valid email.");
    }
  }
  // The address is checked before any DNS question is sent.
  EXPECT_TRUE(queries().empty());
}

}  // namespace
