#include "webdav/ssl/PVSSLCertificate.h"

#include <gtest/gtest.h>
#include <openssl/pem.h>

#include <fstream>
#include <memory>

#include "runtime/platform/OVSystemRootStore.h"
#include "runtime/platform/fs/OVNativePath.h"
#include "runtime/tests/support/OVTempDir.h"
#include "webdav/ssl/PVSSLCertificateStore.h"
#include "webdav/tests/support/PVTestServer.h"
#include "webdav/tests/support/PVTestServerSuite.h"

using ov::test::readAll;
using ov::test::TempDir;
using pv::test::PVTestServer;

namespace {

void writeFile(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
}

std::string toCrLf(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

// Certificates made by the test server's CA at start-up: one server per suite.
class PVSSLCertificateTest : public pv::test::PVTestServerSuite<PVSSLCertificateTest> {
 public:
  static std::vector<std::string> tlsVariants() { return {"good", "selfsigned", "expired"}; }

 protected:
  void TearDown() override {
    ov::platform::OVSystemRootStore::setBundleFile("");
    PVSSLCertificateStore::createInstance("");
  }

  static std::string pem(const std::string& variant) {
    return readAll(variant == "ca" ? server->caFile() : server->certFile(variant));
  }
  static PVSSLCertificate certificate(const std::string& variant) {
    PVSSLCertificate out;
    EXPECT_TRUE(PVSSLCertificate::fromX509String(pem(variant), &out)) << variant;
    return out;
  }

  TempDir dir;
};

TEST_F(PVSSLCertificateTest, TheFormsConvertIntoEachOther) {
  const std::string text = pem("good");
  const PVSSLCertificate fromPem = certificate("good");
  ASSERT_FALSE(fromPem.base64Der.empty());
  EXPECT_NE(std::string::npos, fromPem.subjectName.find("127.0.0.1"));
  EXPECT_NE(std::string::npos, fromPem.issuerName.find("Parvel Test CA"));

  // DER bytes through fromBinaryData equal the PEM form.
  std::unique_ptr<X509, void (*)(X509*)> x509(fromPem.getX509(), PVSSLCertificate::freeX509);
  ASSERT_TRUE(x509);
  unsigned char* der = nullptr;
  const int length = i2d_X509(x509.get(), &der);
  ASSERT_GT(length, 0);
  PVSSLCertificate fromDer(der, static_cast<size_t>(length));
  OPENSSL_free(der);
  EXPECT_EQ(fromPem, fromDer);
  EXPECT_FALSE(fromPem < fromDer || fromDer < fromPem);

  // Base64, X509, neon and PEM round trips.
  EXPECT_EQ(fromPem, PVSSLCertificate(fromPem.getBase64()));
  EXPECT_EQ(fromPem, PVSSLCertificate(x509.get()));
  EXPECT_EQ(fromPem.base64Der, PVSSLCertificate::x5092Base64(x509.get()));
  ne_ssl_certificate* neon = fromPem.getNeSSLCertificate();
  ASSERT_NE(nullptr, neon);
  const PVSSLCertificate fromNeon(neon);
  EXPECT_EQ(fromPem, fromNeon);
  EXPECT_EQ("localhost", fromNeon.identity);  // neon names the first DNS alternative name
  EXPECT_EQ(fromPem.base64Der, PVSSLCertificate::neSSLCertificate2Base64(neon));
  X509* again = PVSSLCertificate::neSSLCertificate2X509(neon);
  EXPECT_EQ(fromPem, PVSSLCertificate(again));
  PVSSLCertificate::freeX509(again);
  PVSSLCertificate::freeNeSSLCertificate(neon);
  EXPECT_EQ(text, fromPem.toX509String());
}

TEST_F(PVSSLCertificateTest, ValidityTimesComeFromTheCertificate) {
  const PVSSLCertificate expired = certificate("expired");
  EXPECT_EQ(120, expired.notBefore.tm_year);  // 2020-01-01
  EXPECT_EQ(0, expired.notBefore.tm_mon);
  EXPECT_EQ(121, expired.notAfter.tm_year);  // 2021-01-01
  const PVSSLCertificate empty;
  EXPECT_EQ(0, empty.notAfter.tm_year);
  EXPECT_TRUE(empty.base64Der.empty());
}

TEST_F(PVSSLCertificateTest, BadInputGivesFalseOrEmpty) {
  PVSSLCertificate out;
  const unsigned char junk[] = {1, 2, 3};
  EXPECT_FALSE(PVSSLCertificate::fromNeSslCertificate(nullptr, &out));
  EXPECT_FALSE(PVSSLCertificate::fromBase64("", &out));
  EXPECT_FALSE(PVSSLCertificate::fromBase64("bm90IGEgY2VydGlmaWNhdGU=", &out));
  EXPECT_FALSE(PVSSLCertificate::fromBinaryData(nullptr, 3, &out));
  EXPECT_FALSE(PVSSLCertificate::fromBinaryData(junk, 0, &out));
  EXPECT_FALSE(PVSSLCertificate::fromX509(nullptr, &out));
  EXPECT_FALSE(PVSSLCertificate::fromX509String("no pem here", &out));
  EXPECT_TRUE(PVSSLCertificate::neSSLCertificate2Base64(nullptr).empty());
  EXPECT_EQ(nullptr, PVSSLCertificate::base642X509(""));
  EXPECT_EQ(nullptr, PVSSLCertificate::base642NeSSLCertificate(""));
  EXPECT_TRUE(PVSSLCertificate::x5092Base64(nullptr).empty());
  PVSSLCertificate::freeX509(nullptr);
  PVSSLCertificate::freeNeSSLCertificate(nullptr);

  // Bytes that are not a certificate keep their Base64 form but parse to nothing else.
  PVSSLCertificate partial;
  EXPECT_FALSE(PVSSLCertificate::fromBinaryData(junk, sizeof junk, &partial));
  EXPECT_EQ("AQID", partial.base64Der);
  EXPECT_TRUE(partial.toX509String().empty());
}

TEST_F(PVSSLCertificateTest, BundleReaderSkipsWhatIsNotACertificate) {
  const std::string bundle = dir.nativeOf("bundle.pem");
  writeFile(bundle, pem("ca") + "some comment\n" + pem("good") +
                        "-----BEGIN CERTIFICATE-----\nbroken\n-----END CERTIFICATE-----\n");
  std::vector<PVSSLCertificate> read;
  ASSERT_TRUE(PVSSLCertificate::readX509CertFile(bundle, read));
  ASSERT_EQ(2u, read.size());
  EXPECT_EQ(certificate("ca"), read[0]);
  EXPECT_EQ(certificate("good"), read[1]);
  EXPECT_FALSE(PVSSLCertificate::readX509CertFile(dir.nativeOf("missing.pem"), read));
}

TEST_F(PVSSLCertificateTest, TrustFileIsWrittenInDomainOrderWithCrLf) {
  std::map<std::string, PVSSLCertificate> map;
  map["zeta.example"] = certificate("good");
  map["alpha.example"] = certificate("selfsigned");
  map["empty.example"] = PVSSLCertificate();  // no DER: not written
  // domains that would not read back as one domain line: not written, so that the
  // reader does not refuse the file and lose the other entries
  map["-----END CERTIFICATE-----"] = certificate("good");
  map["-----BEGIN x"] = certificate("good");
  map["two\nlines"] = certificate("good");
  const std::string path = dir.nativeOf("trusted.pem");
  ASSERT_TRUE(PVSSLCertificate::writeX509DomainCertFile(path, map));
  EXPECT_EQ(toCrLf("alpha.example\n" + pem("selfsigned") + "\nzeta.example\n" + pem("good") + "\n"),
            readAll(path));

  std::map<std::string, PVSSLCertificate> read;
  ASSERT_TRUE(PVSSLCertificate::readX509DomainCertFile(path, read));
  ASSERT_EQ(2u, read.size());
  EXPECT_EQ(map["alpha.example"], read["alpha.example"]);
  EXPECT_EQ(map["zeta.example"], read["zeta.example"]);
}

TEST_F(PVSSLCertificateTest, TrustFileReaderCases) {
  const std::string good = pem("good");
  const std::string self = pem("selfsigned");
  struct Case {
    const char* name;
    std::string text;
    bool result;
    std::map<std::string, std::string> expected;  // domain -> variant
  };
  const std::vector<Case> cases = {
      {"later entry for a domain wins",
       "h\n" + good + "\nh\n" + self + "\n",
       true,
       {{"h", "selfsigned"}}},
      {"trailing blanks stay in the domain", "h  \n" + good + "\n", true, {{"h  ", "good"}}},
      {"empty line before the block drops the domain", "h\n\n" + good + "\n", true, {}},
      {"empty domain is never read back",
       "\n" + good + "\nk\n" + self,
       true,
       {{"k", "selfsigned"}}},
      {"END before BEGIN fails", "h\n-----END CERTIFICATE-----\n" + good, false, {}},
      {"BEGIN inside a block fails", "h\n-----BEGIN CERTIFICATE-----\n" + good, false, {}},
      {"block that OpenSSL cannot read is skipped",
       "h\n-----BEGIN CERTIFICATE-----\nAAAA\n-----END CERTIFICATE-----\nk\n" + good,
       true,
       {{"k", "good"}}},
      {"open block at the end is dropped",
       "h\n" + good + "k\n-----BEGIN CERTIFICATE-----\n",
       true,
       {{"h", "good"}}},
  };
  for (const auto& c : cases) {
    for (const bool crlf : {false, true}) {
      const std::string path = dir.nativeOf("case.pem");
      writeFile(path, crlf ? toCrLf(c.text) : c.text);
      std::map<std::string, PVSSLCertificate> read;
      EXPECT_EQ(c.result, PVSSLCertificate::readX509DomainCertFile(path, read))
          << c.name << (crlf ? " (CR LF)" : " (LF)");
      if (!c.result) continue;
      std::map<std::string, std::string> got;
      for (const auto& [domain, cert] : read) {
        got[domain] = cert == certificate("good")         ? "good"
                      : cert == certificate("selfsigned") ? "selfsigned"
                                                          : "?";
      }
      EXPECT_EQ(c.expected, got) << c.name << (crlf ? " (CR LF)" : " (LF)");
    }
  }
  std::map<std::string, PVSSLCertificate> read;
  EXPECT_FALSE(PVSSLCertificate::readX509DomainCertFile(dir.nativeOf("missing.pem"), read));
}

TEST_F(PVSSLCertificateTest, StoreTrustsACertificateOnlyForItsDomain) {
  const std::string path = dir.nativeOf("trusted.pem");
  PVSSLCertificateStore::createInstance(path);
  const PVSSLCertificate self = certificate("selfsigned");
  EXPECT_FALSE(PVSSLCertificateStore::isUserCertificateTrusted("host.example", self));
  EXPECT_TRUE(PVSSLCertificateStore::getUserCertificates().empty());

  pv::ssl::addUserCertificate("host.example", self);
  EXPECT_TRUE(PVSSLCertificateStore::isUserCertificateTrusted("host.example", self));
  EXPECT_FALSE(PVSSLCertificateStore::isUserCertificateTrusted("other.example", self));
  EXPECT_FALSE(
      PVSSLCertificateStore::isUserCertificateTrusted("host.example", certificate("good")));
  EXPECT_TRUE(PVSSLCertificateStore::isUserCertificateTrusted(self));
  EXPECT_FALSE(PVSSLCertificateStore::isUserCertificateTrusted(certificate("good")));

  // A new store reads the file back.
  PVSSLCertificateStore::createInstance(path);
  const auto users = PVSSLCertificateStore::getUserCertificates();
  ASSERT_EQ(1u, users.size());
  EXPECT_EQ(self, users.at("host.example"));
}

TEST_F(PVSSLCertificateTest, CertificateUnderTheEmptyDomainMatchesNothing) {
  PVSSLCertificateStore::createInstance("");
  const PVSSLCertificate self = certificate("selfsigned");
  pv::ssl::addUserCertificate("", self);
  EXPECT_FALSE(PVSSLCertificateStore::isUserCertificateTrusted("", self));
  EXPECT_FALSE(PVSSLCertificateStore::isUserCertificateTrusted(self));
}

TEST_F(PVSSLCertificateTest, StoreWithoutFileKeepsCertificatesInMemory) {
  PVSSLCertificateStore::createInstance("");
  pv::ssl::addUserCertificate("host.example", certificate("good"));
  EXPECT_TRUE(PVSSLCertificateStore::isUserCertificateTrusted("host.example", certificate("good")));
  EXPECT_TRUE(std::filesystem::is_empty(dir.native()));
}

TEST_F(PVSSLCertificateTest, MalformedTrustFileLeavesNoUserCertificates) {
  const std::string path = dir.nativeOf("trusted.pem");
  writeFile(path, "h\n-----END CERTIFICATE-----\n");
  PVSSLCertificateStore::createInstance(path);
  EXPECT_TRUE(PVSSLCertificateStore::getUserCertificates().empty());
}

TEST_F(PVSSLCertificateTest, SystemCertificatesComeFromTheBundleSetting) {
  ov::platform::OVSystemRootStore::setBundleFile(server->caFile());
  PVSSLCertificateStore::createInstance("");
  const auto system = PVSSLCertificateStore::getSystemCertificates();
  ASSERT_EQ(1u, system.size());
  EXPECT_EQ(certificate("ca"), system[0]);

  ov::platform::OVSystemRootStore::setBundleFile(dir.nativeOf("missing.crt"));
  PVSSLCertificateStore::createInstance("");
  EXPECT_TRUE(PVSSLCertificateStore::getSystemCertificates().empty());

  ov::platform::OVSystemRootStore::setBundleFile("");
  EXPECT_EQ(
      "/etc/ssl/certs/ca-certificates.crt",
      ov::platform::fs::OVNativePath::toNative(ov::platform::OVSystemRootStore::bundleFile()));
}

}  // namespace
