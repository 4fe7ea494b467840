#pragma once

// The fixture of the fault-run scenarios: one project test server for a test program,
// the trees the scenarios start from, the fault shapes they use and the checks every
// run ends with.

#include <gtest/gtest.h>

#include <chrono>
#include <iostream>
#include <map>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "PVFaultRun.h"
#include "runtime/tests/support/OVWait.h"

namespace pvtest {
namespace faults {

using nlohmann::json;
using namespace std::chrono_literals;

// generous: the synchronising process retries failed commands after a back-off that
// doubles from 1 s to 8 s, but a sanitized build on a busy machine is slow
constexpr auto kConverge = std::chrono::seconds(240);

class FaultSuite : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { server = new pv::test::PVTestServer(); }
  static void TearDownTestSuite() {
    delete server;
    server = nullptr;
  }

  // A tree for an initial sync: server files of several sizes in nested folders, and
  // local files the server does not hold yet.
  static void seedInitialTree(FaultRun& run) {
    std::map<std::string, std::string> files = {{"Docs/a.txt", "alpha"},
                                                {"Docs/big.bin", randomBytes(1536 * 1024, 1)},
                                                {"Docs/empty.txt", ""},
                                                {"Deep/x/y/z.txt", "deep down"}};
    for (int i = 0; i < 60; ++i) {
      files["Photos" + std::to_string(i % 6) + "/p" + std::to_string(i) + ".jpg"] =
          randomBytes(16 * 1024 + static_cast<size_t>(i) * 4 * 1024, 10 + i);
    }
    run.seedServer(files);
    for (int i = 0; i < 20; ++i) {
      run.writeLocal("Local" + std::to_string(i % 3) + "/new" + std::to_string(i) + ".bin",
                     randomBytes(32 * 1024 + static_cast<size_t>(i) * 20 * 1024, 50 + i));
    }
    run.writeLocal("Docs/mine.txt", "mine, next to the server's");
  }

  // Waits for convergence, prints the scenario's line and checks everything a run must
  // end with: converged, 0 bytes lost, no copy of identical bytes, then (unless the
  // caller checks more first and calls `stopAndCheck` itself) a clean stop, a sound
  // database and nothing outside the sync folder.
  static void finish(FaultRun& run, bool stopAfter = true) {
    std::string why;
    const bool converged = run.waitConverged(kConverge, why);
    const int64_t lost = run.bytesLost();
    run.line(lost);
    EXPECT_TRUE(converged) << run.describe(why);
    EXPECT_EQ(lost, 0) << run.describe("versions lost");
    EXPECT_EQ(run.identicalCopies(), std::vector<std::string>()) << run.describe("copies");
    if (stopAfter) stopAndCheck(run);
  }
  // The line of a scenario that counts what other programs see: files, bytes lost, bytes
  // that differ (as `differ` counted them), copies made up (" (Local Copy)" files); the
  // last three must be 0.
  static void figures(FaultRun& run, size_t files, int64_t differ) {
    int copies = 0;
    for (const auto& entry : run.localTree()) {
      copies += entry.first.find(" (Local Copy)") != std::string::npos ? 1 : 0;
    }
    std::cout << "[fault-run] " << run.scenario() << ": files " << files << ", bytes lost "
              << run.bytesLost() << ", bytes that differ " << differ << ", copies made up "
              << copies << std::endl;
    EXPECT_EQ(copies, 0) << run.describe("copies made up");
  }
  static void stopAndCheck(FaultRun& run) {
    EXPECT_TRUE(run.stop()) << run.describe("the process did not stop cleanly");
    EXPECT_EQ(run.integrityCheck(), "ok");
    const std::set<std::string> stray = run.strayFiles();
    EXPECT_TRUE(stray.empty()) << *stray.begin();
  }

  // SIGKILL while the `skip`+1-th request matching `fault` is under way, then a restart.
  // `change`, when given, runs once the fault is in place (the change whose requests it
  // is to meet). False when no request met the fault before the run converged or
  // `deadline` passed.
  static bool killAt(FaultRun& run, json fault, const std::function<void()>& change = {},
                     std::chrono::seconds deadline = 20s) {
    const auto began = std::chrono::steady_clock::now();
    const bool hit = run.injectAndWait(fault, deadline, change);
    std::cerr << run.scenario() << ": " << fault.dump() << (hit ? " met after " : " not met after ")
              << std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count()
              << " s" << std::endl;
    if (hit) {
      run.kill9();
      run.countFault();
      run.server().clearFaults();
      run.start();
    } else {
      run.server().clearFaults();
    }
    return hit;
  }

  // A fault that holds a request of `method` (a body streamed slowly for a GET, so that
  // the kill lands mid-body) after letting `skip` of them through. A held request that
  // changes something is dropped unanswered when released, unless `landsLater`: then the
  // server carries it out after the client is gone, as when only the answer is lost.
  static json holdFault(const std::string& method, int skip, bool landsLater = false) {
    json fault = {
        {"method", method}, {"path", FaultRun::home() + "/"}, {"prefix", true}, {"skip", skip}};
    if (method == "GET") {
      fault["slow"] = 0.05;
      fault["slow_chunk"] = 32768;
    } else {
      fault["delay"] = 60;
      if (!landsLater) fault["close"] = "before";
    }
    return fault;
  }

  // The requests of `method` on `path` (any path when empty) that a "hold" or
  // "then_hold" fault met, oldest first (see tests/server/control.py: seq, path, status,
  // "held", "body_sent").
  static std::vector<json> holds(FaultRun& run, const std::string& method,
                                 const std::string& path) {
    std::vector<json> met;
    for (const json& entry : run.server().control("GET", "holds")) {
      if (entry.value("method", "") == method &&
          (path.empty() || entry.value("path", "") == path)) {
        met.push_back(entry);
      }
    }
    return met;
  }
  // Whether a request of `method` on `path` is on hold now.
  static bool held(FaultRun& run, const std::string& method, const std::string& path) {
    for (const json& entry : holds(run, method, path)) {
      if (entry.value("held", false)) return true;
    }
    return false;
  }
  // Waits until a request of `method` on `path` is on hold; false at the deadline.
  static bool waitHeld(FaultRun& run, const std::string& method, const std::string& path,
                       std::chrono::seconds deadline) {
    const auto end = std::chrono::steady_clock::now() + deadline;
    while (!held(run, method, path)) {
      if (std::chrono::steady_clock::now() > end) return false;
      std::this_thread::sleep_for(20ms);  // a poll of the server's control interface
    }
    return true;
  }
  // Lets every held request go on; with `method` and `path`, only those.
  static void releaseHolds(FaultRun& run, const std::string& method = "",
                           const std::string& path = "") {
    json which = json::object();
    if (!method.empty()) which["method"] = method;
    if (!path.empty()) which["path"] = path;
    run.server().control("POST", "release", which);
  }

  static inline pv::test::PVTestServer* server = nullptr;
};

}  // namespace faults
}  // namespace pvtest
