#include <gtest/gtest.h>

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

// Sends the log to a fresh file for the test and restores the process-wide state.
class ConnectionTest : public ::testing::Test {
 protected:
  void TearDown() override {
    ov::platform::setConnectivityOverride(OVConnectivityOverride::None);
    ov::net::setNetworkConnectionCheck(ov::net::OV_NET_AUTO);
  }
  std::string logText() const { return _log.contents(); }

  ov::test::LogCapture _log;
};

TEST_F(ConnectionTest, NotifierReportsFirstResultAndChangesOnly) {
  std::vector<bool> calls;
  OVInternetConnectionStateNotifier notifier([&](bool connected) { calls.push_back(connected); },
                                             250);
  const auto now = std::chrono::system_clock::now();

  ov::platform::setConnectivityOverride(OVConnectivityOverride::Disconnected);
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
  notifier.setCheckInterval(40);
  EXPECT_EQ(notifier(now), 40);
  EXPECT_EQ(calls, std::vector<bool>({false, true, false}));
  EXPECT_FALSE(notifier.isConnectedToInternet());
}

TEST_F(ConnectionTest, NotifierAsksAnInjectedProbeWithItsHost) {
  std::vector<bool> calls;
  std::vector<std::string> hosts;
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
  notifier(now);
  online = true;
  notifier(now);
  EXPECT_EQ(calls, std::vector<bool>({false, true}));
  EXPECT_EQ(hosts, std::vector<std::string>({"dav.example.org", "dav.example.org"}));

  notifier.setProbe(OVInternetConnectionStateNotifier::Probe());
  ov::platform::setConnectivityOverride(OVConnectivityOverride::Disconnected);
  notifier(now);
  EXPECT_EQ(calls, std::vector<bool>({false, true, false}));
}

TEST_F(ConnectionTest, NotifierWithoutCallbackChecksOnce) {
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
  copy.setCallback([&](bool connected) { calls.push_back(connected); });
  copy(now);
  EXPECT_EQ(calls, std::vector<bool>({false}));
}

TEST_F(ConnectionTest, CheckModes) {
  ov::platform::setConnectivityOverride(OVConnectivityOverride::Connected);
  EXPECT_EQ(ov::net::getNetworkConnectionCheck(), ov::net::OV_NET_AUTO);
  EXPECT_TRUE(ov::net::hasInternetConnection("example.org"));

  ov::net::setNetworkConnectionCheck(ov::net::OV_NET_AUTO);
  EXPECT_EQ(logText(), "") << "setting the current mode logs nothing";

  ov::net::setNetworkConnectionCheck(1);
  EXPECT_NE(logText().find("Changing netwok check type from 0 to 1\n"), std::string::npos);
  EXPECT_FALSE(ov::net::hasInternetConnection("example.org"));

  ov::net::setNetworkConnectionCheck(7);
  EXPECT_EQ(ov::net::getNetworkConnectionCheck(), 7);
  EXPECT_TRUE(ov::net::hasInternetConnection("example.org"));
  EXPECT_TRUE(ov::net::hasInternetConnection("example.org"));
  const std::string text = logText();
  const std::string unknown = "Unknow network check type 7 force OVNetworkCheck::OV_NET_AUTO\n";
  const size_t first = text.find(unknown);
  ASSERT_NE(first, std::string::npos);
  EXPECT_NE(text.find(unknown, first + 1), std::string::npos) << "logged on every call";
}

TEST_F(ConnectionTest, NotifierRunsAsAPeriodicTask) {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<bool> calls;
  ov::platform::setConnectivityOverride(OVConnectivityOverride::Disconnected);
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
    return changed.wait_for(lock, std::chrono::seconds(10), [&] { return calls.size() >= count; });
  };
  ASSERT_TRUE(waitFor(1));
  ov::platform::setConnectivityOverride(OVConnectivityOverride::Connected);
  ASSERT_TRUE(waitFor(2));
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
