/*
 * Checks how the program decides whether the machine is online, from the system's route answer,
 * the check mode and an optional probe host. The tests steer the route answer through an override
 * and give the host checks real sockets on loopback, so expected results do not hang on an outside
 * network. The notifier is called like a function with a time: it runs its check, passes news to
 * its callback and returns its interval. Most tests call it by hand; one hands it to a task
 * manager and waits for its results. Override and check mode are process-wide, so the fixture
 * resets both after each test.
 */
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "runtime/base/OVLog.h"
#include "runtime/net/OVInternetConnectionStateNotifier.h"
#include "runtime/platform/OVConnectivity.h"
#include "runtime/tests/support/OVLogCapture.h"
#include "runtime/threads/OVBackgroundTaskManager.h"

namespace {

using ov::net::OVInternetConnectionStateNotifier;
using ov::platform::OVConnectivityOverride;

// A socket on 127.0.0.1 that accepts connections (the kernel completes them from the
// backlog) for as long as the object lives.
class Listener {
 public:
  Listener() {
    _fd = ::socket(AF_INET, SOCK_STREAM, 0);
    // The zeroed sin_port asks bind for any free port, so no fixed number can collide with another
    // program.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(_fd, reinterpret_cast<sockaddr*>(&address), sizeof(address));
    ::listen(_fd, 16);
    // Only after bind is the chosen port known, so it is read back here.
    socklen_t length = sizeof(address);
    ::getsockname(_fd, reinterpret_cast<sockaddr*>(&address), &length);
    // The port comes back in network byte order. Without ntohs, 8080 (0x1F90) would read as
    // 0x901F, or 36895, on a little-endian machine.
    _port = ntohs(address.sin_port);
  }
  // Closing gives the port up, so a test keeps the object alive for as long as it uses the number.
  ~Listener() { ::close(_fd); }
  int port() const { return _port; }

 private:
  int _fd;
  int _port;
};

// A port on 127.0.0.1 that refuses connections: bound, never listening, so no other
// test takes it meanwhile.
class ClosedPort {
 public:
  // Takes the same steps as Listener but without listen. The kernel then answers a connect with a
  // reset, so a probe fails at once and needs no timeout.
  ClosedPort() {
    _fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(_fd, reinterpret_cast<sockaddr*>(&address), sizeof(address));
    socklen_t length = sizeof(address);
    ::getsockname(_fd, reinterpret_cast<sockaddr*>(&address), &length);
    _port = ntohs(address.sin_port);
  }
  ~ClosedPort() { ::close(_fd); }
  int port() const { return _port; }

 private:
  int _fd;
  int _port;
};

// Sends the log to a fresh file for the test and restores the process-wide state.
class ConnectionTest : public ::testing::Test {
 protected:
  // Runs after a failed ASSERT too, so the next test starts without an override and in automatic
  // mode, which CheckModes expects at its start. The log capture is a member and outlives this
  // call, so it is still in place while the mode is reset.
  void TearDown() override {
    ov::platform::setConnectivityOverride(OVConnectivityOverride::None);
    ov::net::setNetworkConnectionCheck(ov::net::OV_NET_AUTO);
  }
  std::string logText() const { return _log.contents(); }

  ov::test::LogCapture _log;
};

// The first run reports its result even when it is false; a later run reports only an answer that
// differs from the last one.
TEST_F(ConnectionTest, NotifierReportsFirstResultAndChangesOnly) {
  std::vector<bool> calls;
  OVInternetConnectionStateNotifier notifier([&](bool connected) { calls.push_back(connected); },
                                             250);
  // Every run gets this same time, so the results rest on each call doing a check, not on time
  // having passed.
  const auto now = std::chrono::system_clock::now();

  ov::platform::setConnectivityOverride(OVConnectivityOverride::Disconnected);
  // Asked before the first run, when there is no result yet: the answer is false and the callback
  // is not called.
  EXPECT_FALSE(notifier.isConnectedToInternet());
  EXPECT_EQ(notifier(now), 250);
  EXPECT_EQ(calls, std::vector<bool>({false}));
  EXPECT_EQ(notifier(now), 250);
  EXPECT_EQ(calls, std::vector<bool>({false}));

  ov::platform::setConnectivityOverride(OVConnectivityOverride::Connected);
  EXPECT_EQ(notifier(now), 250);
  EXPECT_EQ(calls, std::vector<bool>({false, true}));
  EXPECT_TRUE(notifier.isConnectedToInternet());
  notifier(now);
  EXPECT_EQ(calls.size(), 2u);

  ov::platform::setConnectivityOverride(OVConnectivityOverride::Disconnected);
  // The new interval counts from the very next run, which returns 40 and still reports the change
  // to false.
  notifier.setCheckInterval(40);
  EXPECT_EQ(notifier(now), 40);
  EXPECT_EQ(calls, std::vector<bool>({false, true, false}));
  EXPECT_FALSE(notifier.isConnectedToInternet());
}

TEST_F(ConnectionTest, NotifierAsksAnInjectedProbeWithItsHost) {
  std::vector<bool> calls;
  std::vector<std::string> hosts;
  // The probe captures this by reference, so changing it changes the answer of the next run.
  bool online = false;
  OVInternetConnectionStateNotifier notifier([&](bool connected) { calls.push_back(connected); },
                                             100, "dav.example.org");
  notifier.setProbe([&](const std::string& host) {
    hosts.push_back(host);
    return online;
  });
  // The system's own answer is overridden the other way: the probe decides.
  ov::platform::setConnectivityOverride(OVConnectivityOverride::Connected);
  const auto now = std::chrono::system_clock::now();
  // The override says connected here, so a false result can only come from the probe.
  notifier(now);
  online = true;
  notifier(now);
  EXPECT_EQ(calls, std::vector<bool>({false, true}));
  EXPECT_EQ(hosts, std::vector<std::string>({"dav.example.org", "dav.example.org"}));

  // An empty probe removes the injected one. The variable online is still true, so were the old
  // probe still asked, nothing would change and the third call would not come.
  notifier.setProbe(OVInternetConnectionStateNotifier::Probe());
  ov::platform::setConnectivityOverride(OVConnectivityOverride::Disconnected);
  notifier(now);
  EXPECT_EQ(calls, std::vector<bool>({false, true, false}));
}

TEST_F(ConnectionTest, NotifierWithoutCallbackChecksOnce) {
  // Without arguments there is no callback and no probe host, and the interval is 1000.
  OVInternetConnectionStateNotifier notifier;
  const auto now = std::chrono::system_clock::now();
  ov::platform::setConnectivityOverride(OVConnectivityOverride::Connected);
  EXPECT_EQ(notifier(now), 1000);
  EXPECT_TRUE(notifier.isConnectedToInternet());
  // Later runs do not check again, so the change goes unseen.
  ov::platform::setConnectivityOverride(OVConnectivityOverride::Disconnected);
  notifier(now);
  EXPECT_TRUE(notifier.isConnectedToInternet());

  // A copy carries the state; a callback set later makes it check again.
  OVInternetConnectionStateNotifier copy(notifier);
  std::vector<bool> calls;
  // The copy holds true from the original while the override now says disconnected, so its first
  // run with a callback reports one false.
  copy.setCallback([&](bool connected) { calls.push_back(connected); });
  copy(now);
  EXPECT_EQ(calls, std::vector<bool>({false}));
}

TEST_F(ConnectionTest, CheckModes) {
  ov::platform::setConnectivityOverride(OVConnectivityOverride::Connected);
  EXPECT_EQ(ov::net::getNetworkConnectionCheck(), ov::net::OV_NET_AUTO);
  EXPECT_TRUE(ov::net::hasInternetConnection(""));

  ov::net::setNetworkConnectionCheck(ov::net::OV_NET_AUTO);
  EXPECT_EQ(logText(), "") << "setting the current mode logs nothing";

  // Mode 1 answers false although the override says connected: the mode comes before the route.
  ov::net::setNetworkConnectionCheck(1);
  EXPECT_NE(logText().find("Changing netwok check type from 0 to 1\n"), std::string::npos);
  EXPECT_FALSE(ov::net::hasInternetConnection(""));

  // An unknown mode is stored and returned as given, but checks behave as in automatic mode.
  ov::net::setNetworkConnectionCheck(7);
  EXPECT_EQ(ov::net::getNetworkConnectionCheck(), 7);
  EXPECT_TRUE(ov::net::hasInternetConnection(""));
  EXPECT_TRUE(ov::net::hasInternetConnection(""));
  const std::string text = logText();
  const std::string unknown = "Unknown network check type 7: OVNetworkCheck::OV_NET_AUTO is used\n";
  const size_t first = text.find(unknown);
  ASSERT_NE(first, std::string::npos);
  // The search starts one character after the first hit, so it succeeds only if the message is
  // there a second time.
  EXPECT_NE(text.find(unknown, first + 1), std::string::npos) << "logged on every call";
}

// A probe host is reached or not: a default route alone does not make the machine
// connected (a network without the way out, a captive portal, a firewall).
TEST_F(ConnectionTest, WithARouteConnectedMeansTheProbeHostAcceptsAConnection) {
  // Both sockets must live to the end of the test, since the rows and the notifier below use their
  // ports.
  Listener open;
  ClosedPort closed;
  const std::string listening = std::to_string(open.port());
  const std::string refusing = std::to_string(closed.port());
  struct Row {
    const char* name;
    OVConnectivityOverride route;
    std::string host;
    bool expected;
  };
  // Route and host must both agree: a refusing host gives false despite a route, and a missing
  // route gives false despite a listening host. An empty host leaves the decision to the route. A
  // host that cannot be parsed gives false and does not fall back to the route.
  const Row rows[] = {
      {"listening host", OVConnectivityOverride::Connected, "127.0.0.1:" + listening, true},
      {"listening host by name", OVConnectivityOverride::Connected, "localhost:" + listening, true},
      {"refusing host", OVConnectivityOverride::Connected, "127.0.0.1:" + refusing, false},
      {"no route, listening host", OVConnectivityOverride::Disconnected, "127.0.0.1:" + listening,
       false},
      {"no probe host: the route decides", OVConnectivityOverride::Connected, "", true},
      {"no probe host, no route", OVConnectivityOverride::Disconnected, "", false},
      {"not a host", OVConnectivityOverride::Connected, "127.0.0.1:port", false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ov::platform::setConnectivityOverride(row.route);
    EXPECT_EQ(ov::net::hasInternetConnection(row.host), row.expected);
  }
  // The notifier asks the same question of its host.
  std::vector<bool> calls;
  // The route alone would give true here, so the reported false shows that the notifier passes its
  // host on.
  OVInternetConnectionStateNotifier notifier([&](bool connected) { calls.push_back(connected); },
                                             100, "127.0.0.1:" + refusing);
  ov::platform::setConnectivityOverride(OVConnectivityOverride::Connected);
  notifier(std::chrono::system_clock::now());
  EXPECT_EQ(calls, std::vector<bool>({false}));
}

TEST_F(ConnectionTest, ProbeHostsSplitIntoNameAndPort) {
  struct Row {
    const char* host;
    bool valid;
    const char* name;
    uint16_t port;
  };
  // Without a port, 443 is used. An IPv6 address needs brackets to carry a port: "[::1]:8443"
  // gives "::1" and 8443, while the bare "::1" is taken whole. Ports run from 1 to 65535; 65536
  // must be refused, as it would wrap to 0 in a uint16_t.
  const Row rows[] = {
      {"dav.example.org", true, "dav.example.org", 443},
      {"dav.example.org:8080", true, "dav.example.org", 8080},
      {"[::1]:8443", true, "::1", 8443},
      {"[::1]", true, "::1", 443},
      {"::1", true, "::1", 443},
      {"", false, "", 443},
      {":80", false, "", 443},
      {"host:", false, "", 443},
      {"host:0", false, "", 443},
      {"host:65536", false, "", 443},
      {"host:8o", false, "", 443},
      {"[::1", false, "", 443},
      {"[::1]x", false, "", 443},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.host);
    std::string name;
    uint16_t port = 0;
    EXPECT_EQ(ov::net::splitProbeHost(row.host, name, port), row.valid);
    // For refused hosts only the return value is checked; the name and port in those rows are
    // fillers.
    if (row.valid) {
      EXPECT_EQ(name, row.name);
      EXPECT_EQ(port, row.port);
    }
  }
}

TEST_F(ConnectionTest, NotifierRunsAsAPeriodicTask) {
  // The callback runs while the test thread waits, so both sides touch calls only under this
  // mutex.
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<bool> calls;
  ov::platform::setConnectivityOverride(OVConnectivityOverride::Disconnected);
  // Declared after the mutex, the condition and the vector that the callback refers to, so it is
  // destroyed before them.
  ov::threads::OVBackgroundTaskManager manager;
  manager.addTask("_connection_state_notifier",
                  OVInternetConnectionStateNotifier(
                      [&](bool connected) {
                        std::lock_guard<std::mutex> lock(mutex);
                        calls.push_back(connected);
                        changed.notify_all();
                      },
                      10),
                  0);
  manager.start();
  auto waitFor = [&](size_t count) {
    std::unique_lock<std::mutex> lock(mutex);
    // Returns the predicate's value, so false means that 10 s went by with too few calls.
    return changed.wait_for(lock, std::chrono::seconds(10), [&] { return calls.size() >= count; });
  };
  ASSERT_TRUE(waitFor(1));
  // Switched only after the first result is in. Any earlier, the first check could already see a
  // connection, and the expected false would never be reported.
  ov::platform::setConnectivityOverride(OVConnectivityOverride::Connected);
  ASSERT_TRUE(waitFor(2));
  // Stopped before the mutex is taken below, because a callback still running needs that mutex to
  // finish.
  manager.stop(true);
  std::lock_guard<std::mutex> lock(mutex);
  EXPECT_EQ(calls, std::vector<bool>({false, true}));
  EXPECT_EQ(manager.size(), 1u) << "the task is never removed";
}

TEST_F(ConnectionTest, SystemProbeRuns) {
  // The real probe depends on the machine; it must answer without failing, and an
  // override must win over it.
  ov::platform::setConnectivityOverride(OVConnectivityOverride::None);
  (void)ov::platform::systemHasInternetConnection();
  ov::platform::setConnectivityOverride(OVConnectivityOverride::Disconnected);
  EXPECT_FALSE(ov::platform::systemHasInternetConnection());
  EXPECT_EQ(ov::platform::connectivityOverride(), OVConnectivityOverride::Disconnected);
}

}  // namespace
