// The login validation thread against the project's test server: the outcome signal
// of each case, and the certificate question's host.
#include <gtest/gtest.h>

#include <QSignalSpy>
#include <QTemporaryDir>

#include "runtime/platform/OVDataProtection.h"
#include "runtime/platform/OVSystemRootStore.h"
#include "webdav/tests/support/PVTestServer.h"
#include "wizard/ParvelSignInThreads.h"

namespace {

using pv::ui::ParvelLoginValidationThread;

// Kind names the signal that fired, and arguments holds its parameters in the order the signal
// gave them. If no signal arrives, kind stays empty and matches none of the expected kinds.
struct Outcome {
  QString kind;  // "success", "failed", "version", "certificate", "startup"
  QVariantList arguments;
};

// Runs one validation and waits (with a deadline) for the thread to finish.
Outcome validate(const QString& user, const QString& password, const QString& server) {
  // The thread object lives on this stack frame, and destroying a QThread that still runs aborts
  // the program, so every way out of this function has to pass the wait() below.
  ParvelLoginValidationThread thread(user, password, server);
  Outcome outcome;
  // Counted apart from the outcome because a second signal would simply overwrite the first one's
  // record.
  int outcomes = 0;
  // Passing the thread object as context makes the lambdas run in the thread that created it,
  // which is the caller's. Signals emitted by the worker are therefore queued, and the two locals
  // need no lock.
  QObject::connect(&thread, &ParvelLoginValidationThread::loginSuccess, &thread, [&]() {
    outcome = {"success", {}};
    ++outcomes;
  });
  QObject::connect(&thread, qOverload<QString, int>(&ParvelLoginValidationThread::loginFailed),
                   &thread, [&](QString message, int code) {
                     outcome = {"failed", {message, code}};
                     ++outcomes;
                   });
  QObject::connect(&thread, &ParvelLoginValidationThread::versionValidationFailed, &thread,
                   [&](QString min, QString actual) {
                     outcome = {"version", {min, actual}};
                     ++outcomes;
                   });
  // The certificate itself is dropped; only the host and the failure, as a plain int, are kept for
  // comparison.
  QObject::connect(
      &thread, &ParvelLoginValidationThread::serverCertificateFailure, &thread,
      [&](QString host, PVSSLCertificate, PVSSLCertificate::PVSSLCertificateFailure f) {
        outcome = {"certificate", {host, static_cast<int>(f)}};
        ++outcomes;
      });
  QObject::connect(&thread, &ParvelLoginValidationThread::startupFailed, &thread,
                   [&](QString message) {
                     outcome = {"startup", {message}};
                     ++outcomes;
                   });
  // The spy has to exist before start(): a thread that ends quickly would otherwise emit finished
  // unseen, and the wait would run to its full deadline.
  QSignalSpy finished(&thread, &QThread::finished);
  thread.start();
  // Waiting spins an event loop for up to two minutes, and that loop also delivers the queued
  // outcome signals. It is not an ASSERT because gtest allows those only in functions returning
  // void.
  EXPECT_TRUE(finished.wait(120000));
  QCoreApplication::processEvents();
  // finished is emitted shortly before the thread has really ended, so it is joined here; the
  // passes over the event queue before and after pick up signals still pending.
  thread.wait();
  QCoreApplication::processEvents();
  EXPECT_EQ(outcomes, 1) << "exactly one outcome";
  return outcome;
}

// One server serves the whole suite, while the key file and the trusted roots are set again around
// each test.
class ParvelSignInThreadsTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { server = new pv::test::PVTestServer({"selfsigned", "good"}); }
  static void TearDownTestSuite() {
    delete server;
    server = nullptr;
  }
  void SetUp() override {
    server->reset();
    // gtest builds a new fixture object for each test, so the key path lies in a fresh temporary
    // directory every time.
    ov::platform::OVDataProtection::setKeyFile(keys.filePath("protect.key").toStdString());
    // The test CA stands in for the system's roots: "good" is trusted, "selfsigned" not.
    ov::platform::OVSystemRootStore::setBundleFile(server->caFile());
  }
  // Both setters are static, so their values would outlive this fixture and point into a directory
  // that is removed with it.
  void TearDown() override {
    ov::platform::OVSystemRootStore::setBundleFile("");
    ov::platform::OVDataProtection::setKeyFile("");
  }
  // Tells the running server which version to report. The text is pasted into the JSON unescaped,
  // so it must hold no quotes or backslashes.
  void serverVersion(const char* version) {
    const auto reply = pv::test::httpExchange(server->port(), "POST", "/_control/autodiscover",
                                              std::string("{\"version\": \"") + version + "\"}",
                                              {"Content-Type: application/json"});
    // A failed ASSERT leaves only this helper; the calling test goes on.
    ASSERT_EQ(reply.status, 200) << reply.body;
  }

  static pv::test::PVTestServer* server;
  QTemporaryDir keys;
};

pv::test::PVTestServer* ParvelSignInThreadsTest::server = nullptr;

TEST_F(ParvelSignInThreadsTest, OutcomePerServerAnswer) {
  // Over TLS: plain http gets no credentials on the version query.
  const QString url = QString::fromStdString(server->tlsUrl("good"));
  struct Case {
    const char* name;
    const char* version;
    QString password;
    QString kind;
    QVariantList arguments;
  };
  // 11.99.99 lies just under the minimum 12.0.0, so a comparison that weighed the later parts over
  // the first would let it through. The signal gives the minimum first, then the actual version.
  const Case cases[] = {
      {"accepted", "14.3.1", "alice-password", "success", {}},
      {"oldest accepted version", "12.0.0", "alice-password", "success", {}},
      {"too old", "11.99.99", "alice-password", "version", {"12.0.0", "11.99.99"}},
      {"rejected password", "14.3.1", "wrong", "failed", {"Invalid username or password.", 2}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The version stays set on the shared server, so each case sets its own before its thread
    // starts.
    serverVersion(c.version);
    const Outcome outcome = validate("alice", c.password, url);
    EXPECT_EQ(outcome.kind, c.kind);
    // The literals in the table become QString and int variants, the same types validate() stores,
    // so the lists compare by type as well as value.
    EXPECT_EQ(outcome.arguments, c.arguments);
  }
}

// An address that names no server says so before anything is sent, instead of a failed
// look-up of a "host" that is the whole typed text.
TEST_F(ParvelSignInThreadsTest, MalformedAddressIsNotLookedUp) {
  // The last address has a usable host and fails on its scheme alone.
  for (const char* address : {"not an address", "https://exa mple.com", "ftp://127.0.0.1"}) {
    SCOPED_TRACE(address);
    const Outcome outcome = validate("alice", "alice-password", address);
    ASSERT_EQ(outcome.kind, "startup");
    const QString text = outcome.arguments.value(0).toString();
    EXPECT_TRUE(text.contains("is not a valid server address")) << text.toStdString();
    EXPECT_TRUE(text.contains(address)) << text.toStdString();
  }
}

// An empty result means the address is acceptable. A bare host name without a scheme passes, while
// a scheme other than http or https does not, nor does a scheme with no host behind it.
TEST(ParvelLoginValidationThreadTexts, AddressProblems) {
  const struct {
    const char* address;
    bool valid;
  } cases[] = {
      {"https://127.0.0.1:8443", true},
      {"http://127.0.0.1:8080/dav", true},
      {"cloud.example.com", true},
      {"https://cloud.example.com/", true},
      {"https://[::1]:8443", true},
      {"", false},
      {"   ", false},
      {"not an address", false},
      {"https://exa mple.com", false},
      {"ftp://cloud.example.com", false},
      {"https://", false},
      {"https://bad_host!/", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.address);
    EXPECT_EQ(ParvelLoginValidationThread::addressProblem(c.address).isEmpty(), c.valid);
  }
}

// The address carries a scheme and a path, yet the signal must give the bare host.
TEST_F(ParvelSignInThreadsTest, UntrustedCertificateReportsTheHostOnly) {
  const QString url = QString::fromStdString(server->tlsUrl("selfsigned")) + "/some/path";
  const Outcome outcome = validate("alice", "alice-password", url);
  ASSERT_EQ(outcome.kind, "certificate");
  EXPECT_EQ(outcome.arguments.value(0).toString(), "127.0.0.1");
}

TEST(ParvelLoginValidationThreadTexts, AuthStateTexts) {
  EXPECT_EQ(ParvelLoginValidationThread::authStateText(0), "");
  EXPECT_EQ(ParvelLoginValidationThread::authStateText(2), "Invalid username or password.");
  EXPECT_EQ(ParvelLoginValidationThread::authStateText(5),
            "Server certificate verification failed.");
  // State 6 has the general text; state 3 is the one that also uses the address argument.
  EXPECT_EQ(ParvelLoginValidationThread::authStateText(6), "Unknown error.");
  // A failed connection names where it went.
  EXPECT_EQ(ParvelLoginValidationThread::authStateText(3, "https://dav.example.com:8443/x"),
            "Connection to dav.example.com:8443 failed.");
  EXPECT_EQ(ParvelLoginValidationThread::authStateText(3, "dav.example.com"),
            "Connection to dav.example.com failed.");
  // hostOf() drops the port, which the text for state 3 keeps: dav.example.com here,
  // dav.example.com:8443 above.
  EXPECT_EQ(ParvelLoginValidationThread::hostOf("https://dav.example.com:8443/x"),
            "dav.example.com");
}

}  // namespace
