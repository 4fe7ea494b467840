// The fault-run scenarios of transfers that go wrong slowly: a long download that must
// not hold back the rest of the sync, a body that trickles in and has to be given up,
// and a body that runs on far past the file's size. See PVFaultSuiteFixture.h for what
// every run checks.

#include <map>
#include <string>
#include <thread>

#include "PVFaultSuiteFixture.h"

namespace pvtest {
namespace faults {
namespace {

class TransferFaults : public FaultSuite {
 protected:
  // A small tree, synchronised.
  void synced(FaultRun& run) {
    run.seedServer({{"Docs/a.txt", "alpha"}, {"Docs/b.txt", "beta"}});
    run.writeLocal("Mine/m.txt", "mine");
    run.start();
    std::string why;
    ASSERT_TRUE(run.waitConverged(kConverge, why)) << run.describe(why);
  }
  // Another client's new files on the server, announced as the server announces every
  // write: an engine that has settled finds them through the announcement alone.
  static void seedAnnounced(FaultRun& run, const std::map<std::string, std::string>& files) {
    run.seedServer(files);
    for (const auto& file : files) {
      run.server().control("POST", "sync/push",
                           {{"path", FaultRun::home() + "/" + file.first}, {"action", "add"}});
    }
  }
  // Whether a GET of `display` (under alice's home) reached the server.
  static bool requested(FaultRun& run, const std::string& display) {
    for (const json& entry : run.server().requestLog()) {
      if (entry.value("method", "") == "GET" &&
          entry.value("path", "") == FaultRun::home() + "/" + display)
        return true;
    }
    return false;
  }
};

// A large server file comes in slowly during the first sync; a file written locally
// meanwhile reaches the server while that download still runs.
TEST_F(TransferFaults, ALongDownloadHoldsNothingBack) {
  FaultRun run(*server, "long download beside other changes");
  const std::string big = randomBytes(8 * 1024 * 1024, 900);
  // 128 KiB a second: about a minute for the whole body
  run.server().addFault({{"method", "GET"},
                         {"path", FaultRun::home() + "/Media/big.bin"},
                         {"slow", 0.25},
                         {"slow_chunk", 32768},
                         {"with_credentials", true}});
  run.countFault();
  run.seedServer({{"Docs/a.txt", "alpha"}, {"Media/big.bin", big}});
  run.start();
  ASSERT_TRUE(ov::test::waitUntil([&] { return requested(run, "Media/big.bin"); }, 60s))
      << run.describe("the large download did not start");
  run.writeLocal("Notes/new.txt", "written while a large file comes in");
  bool bigArrived = false;
  ASSERT_TRUE(ov::test::waitUntil(
      [&] {
        if (run.localExists("Media/big.bin") && run.readLocal("Media/big.bin").size() == big.size())
          bigArrived = true;
        return bigArrived || run.serverTree().count("Notes/new.txt") > 0;
      },
      120s))
      << run.describe("neither the new file nor the large file arrived");
  EXPECT_FALSE(bigArrived) << run.describe("the upload waited for the large download");
  run.server().clearFaults();  // the rest of the body at full speed, or a retry
  finish(run);
}

// A body that trickles in (16 bytes every 2 s) is given up once it has moved too little
// for the stall limit, and the download tried again gets the file while the server
// still trickles for anyone who asks the first time.
TEST_F(TransferFaults, ATricklingBodyIsGivenUpAndTriedAgain) {
  FaultRun run(*server, "trickling download");
  run.setStallSeconds(3);
  ASSERT_NO_FATAL_FAILURE(synced(run));
  const std::string content = randomBytes(64 * 1024, 901);
  run.server().addFault({{"method", "GET"},
                         {"path", FaultRun::home() + "/Slow/t.bin"},
                         {"slow", 2},
                         {"slow_chunk", 16},
                         {"with_credentials", true},
                         {"times", 1}});
  run.countFault();
  seedAnnounced(run, {{"Slow/t.bin", content}});
  ASSERT_TRUE(ov::test::waitUntil(
      [&] { return run.localExists("Slow/t.bin") && run.readLocal("Slow/t.bin") == content; },
      120s))
      << run.describe("the trickled file never arrived");
  int gets = 0;  // answered, not refused for credentials
  for (const json& entry : run.server().requestLog()) {
    if (entry.value("method", "") == "GET" &&
        entry.value("path", "") == FaultRun::home() + "/Slow/t.bin" &&
        entry.value("status", 0) == 200)
      ++gets;
  }
  EXPECT_GE(gets, 2) << run.describe("the file came without a second try");
  run.server().clearFaults();
  finish(run);
}

// A small server file whose body trickles (16 bytes every 2 s) stops holding the rest
// once it has run a few seconds: a new local file, an edit, a file in another folder and
// a new server file all arrive while it still trickles, before it is given up.
TEST_F(TransferFaults, ATricklingBodyHoldsNothingBack) {
  FaultRun run(*server, "trickling download beside other changes");
  // far past the few seconds after which the trickle goes aside
  run.setStallSeconds(45);
  ASSERT_NO_FATAL_FAILURE(synced(run));
  const std::string content = randomBytes(64 * 1024, 902);
  run.server().addFault({{"method", "GET"},
                         {"path", FaultRun::home() + "/Slow/t.bin"},
                         {"slow", 2},
                         {"slow_chunk", 16},
                         {"with_credentials", true},
                         {"times", 1}});
  run.countFault();
  seedAnnounced(run, {{"Slow/t.bin", content}});
  ASSERT_TRUE(ov::test::waitUntil([&] { return requested(run, "Slow/t.bin"); }, 60s))
      << run.describe("the trickling download did not start");
  run.writeLocal("Notes/new.txt", "written while a body trickles in");
  run.writeLocal("Mine/m.txt", "mine, edited while a body trickles in");
  run.writeLocal("Elsewhere/deep/e.txt", "in another folder");
  seedAnnounced(run, {{"Docs/c.txt", "from the server while a body trickles in"}});
  const auto othersDone = [&] {
    const FaultTree there = run.serverTree();
    const auto holds = [&there](const std::string& path, const std::string& bytes) {
      auto found = there.find(path);
      return found != there.end() && found->second.sha256 == sha256Of(bytes);
    };
    return holds("Notes/new.txt", "written while a body trickles in") &&
           holds("Mine/m.txt", "mine, edited while a body trickles in") &&
           holds("Elsewhere/deep/e.txt", "in another folder") && run.localExists("Docs/c.txt") &&
           run.readLocal("Docs/c.txt") == "from the server while a body trickles in";
  };
  const auto givenUp = [&] {
    return run.childLog().find("The transfer stalled") != std::string::npos;
  };
  bool done = false;
  ASSERT_TRUE(ov::test::waitUntil(
      [&] {
        // the trickle's end is looked at first: changes that arrive only after it held
        // everything back
        const bool trickleEnded = givenUp();
        done = !trickleEnded && othersDone();
        if (!done && !trickleEnded) std::this_thread::sleep_for(100ms);
        return done || trickleEnded;
      },
      kConverge))
      << run.describe("neither the other changes nor the end of the trickle came");
  EXPECT_TRUE(done) << run.describe("the other changes waited for the trickling body");
  EXPECT_TRUE(run.localExists("Slow/t.bin") == false || run.readLocal("Slow/t.bin") == content);
  run.server().clearFaults();
  finish(run);
}

// The server answers a five-byte file with 64 MiB: the download stops right past the
// size, nothing of it is taken for the file, and the next try gets the five bytes.
TEST_F(TransferFaults, ABodyFarPastTheSizeIsCutAndTriedAgain) {
  FaultRun run(*server, "body past the file's size");
  ASSERT_NO_FATAL_FAILURE(synced(run));
  const uint64_t padding = 64 * 1024 * 1024;
  for (bool announced : {true, false}) {
    SCOPED_TRACE(announced ? "announced length" : "close-delimited");
    const std::string display = announced ? "Small/five.txt" : "Small/six.txt";
    run.server().clearLog();
    run.server().addFault({{"method", "GET"},
                           {"path", FaultRun::home() + "/" + display},
                           {"oversize", padding},
                           {"oversize_length", announced},
                           {"with_credentials", true},
                           {"times", 1}});
    run.countFault();
    seedAnnounced(run, {{display, "hello"}});
    ASSERT_TRUE(ov::test::waitUntil(
        [&] { return run.localExists(display) && run.readLocal(display) == "hello"; }, 120s))
        << run.describe("the file never arrived");
    uint64_t sent = 0;
    int gets = 0;
    for (const json& entry : run.server().requestLog()) {
      if (entry.value("method", "") != "GET" ||
          entry.value("path", "") != FaultRun::home() + "/" + display)
        continue;
      if (entry.value("status", 0) == 200) ++gets;
      if (entry.contains("body_sent")) sent = std::max(sent, entry["body_sent"].get<uint64_t>());
    }
    EXPECT_GE(gets, 2);
    EXPECT_GT(sent, 0u) << run.describe("no body past the size was sent");
    // what the socket took before the client hung up: never the whole padding
    EXPECT_LT(sent, padding / 2) << run.describe("the oversize body was read on");
  }
  run.server().clearFaults();
  finish(run);
}

}  // namespace
}  // namespace faults
}  // namespace pvtest
