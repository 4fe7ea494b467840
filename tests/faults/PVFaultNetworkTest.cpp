// The fault-run scenarios of a failing network and a changing server: connections cut
// mid-GET and mid-PUT, a storm of server errors, a stalled server, another client's
// change between our upload and its answer, and the server deleting a folder while a
// local edit inside it is refused, in flight or not yet seen. See PVFaultSuiteFixture.h
// for what every run checks.

#include "PVFaultSuiteFixture.h"

namespace pvtest {
namespace faults {
namespace {

class NetworkFaults : public FaultSuite {
 protected:
  // A first sync of the initial tree, converged.
  void synced(FaultRun& run) {
    seedInitialTree(run);
    run.start();
    std::string why;
    ASSERT_TRUE(run.waitConverged(kConverge, why)) << run.describe(why);
  }
};

// The connection breaks three times in the middle of transfers: of downloads (half the
// body, then the hang-up) or of uploads (half the request body read, then the hang-up).
struct CutCase {
  const char* name;
  const char* scenario;
  const char* method;
  const char* close;
};
void PrintTo(const CutCase& value, std::ostream* out) { *out << value.name; }

class ConnectionCut : public NetworkFaults, public ::testing::WithParamInterface<CutCase> {};

TEST_P(ConnectionCut, NothingLostAndConverges) {
  FaultRun run(*server, GetParam().scenario);
  ASSERT_NO_FATAL_FAILURE(synced(run));
  run.server().addFault({{"method", GetParam().method},
                         {"path", FaultRun::home() + "/"},
                         {"prefix", true},
                         {"close", GetParam().close},
                         {"times", 3}});
  run.countFault(3);
  run.seedServer({{"Docs/big.bin", randomBytes(1536 * 1024, 600)},
                  {"Photos0/p0.jpg", randomBytes(96 * 1024, 601)}});
  run.writeLocal("Docs/a.txt", "alpha, edited while the line breaks");
  run.writeLocal("Up/new.bin", randomBytes(300 * 1024, 602));
  finish(run);
}

INSTANTIATE_TEST_SUITE_P(
    , ConnectionCut,
    ::testing::Values(CutCase{"MidGet", "connection cut mid-GET", "GET", "mid"},
                      CutCase{"MidPut", "connection cut mid-PUT", "PUT", "request"}),
    [](const ::testing::TestParamInfo<CutCase>& info) { return std::string(info.param.name); });

// Every request of the account fails with 503 for ten seconds while changes wait on
// both sides, and an upload meets it; afterwards everything converges within the
// back-off of failed commands.
TEST_F(NetworkFaults, ServerErrorStorm) {
  FaultRun run(*server, "5xx storm of 10 s");
  ASSERT_NO_FATAL_FAILURE(synced(run));
  run.server().addFault({{"method", "*"},
                         {"path", FaultRun::home()},
                         {"prefix", true},
                         {"status", 503},
                         {"body", "Service Unavailable"}});
  run.countFault();
  run.writeLocal("Docs/a.txt", "alpha, edited during the storm");
  run.writeLocal("Storm/new.bin", randomBytes(200 * 1024, 700));
  run.seedServer({{"Photos1/p1.jpg", randomBytes(50 * 1024, 701)}});
  const auto stormBegan = std::chrono::steady_clock::now();
  ASSERT_TRUE(ov::test::waitUntil(
      [&] {
        for (const json& entry : run.server().requestLog()) {
          if (entry["method"] == "PUT" && entry["status"] == 503) return true;
        }
        return false;
      },
      60s))
      << run.describe("no upload met the storm");
  // the rest of the storm's length, not a wait for a result
  std::this_thread::sleep_until(stormBegan + 10s);
  run.server().clearFaults();
  finish(run);
}

// The server has no room: first it answers every upload with 507, then one large file
// with 413. Each time the user is told once which files wait and why, the files are
// tried again with back-off, and once uploads go through again the notice is cleared
// (the user hears that the waiting files are sent). Nothing is lost.
TEST_F(NetworkFaults, AServerOutOfSpaceIsToldOnceAndCleared) {
  FaultRun run(*server, "server out of space (507, then 413)");
  ASSERT_NO_FATAL_FAILURE(synced(run));
  const auto notices = [&run](const std::string& text) {
    const std::string log = run.childLog();
    int count = 0;
    for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) {
      ++count;
    }
    return count;
  };
  const std::string full = "fault child: notice 2: The server has no room left: ";
  const std::string tooLarge =
      "fault child: notice 2: The server refuses Docs/large.bin as too large";
  const std::string cleared = "fault child: notice 2: The server has room again";

  run.server().addFault({{"method", "PUT"},
                         {"path", FaultRun::home() + "/"},
                         {"prefix", true},
                         {"status", 507},
                         {"body", "Insufficient Storage"}});
  run.countFault();
  for (int i = 0; i < 3; ++i) {
    run.writeLocal("Docs/wait" + std::to_string(i) + ".txt", "waits for room " + std::to_string(i));
  }
  ASSERT_TRUE(ov::test::waitUntil([&] { return notices(full) > 0; }, 120s))
      << run.describe("the full server was never told");
  {
    // which files wait, by name
    const std::string log = run.childLog();
    const size_t at = log.find(full);
    const std::string line = log.substr(at, log.find('\n', at) - at);
    EXPECT_NE(line.find("Docs/wait0.txt"), std::string::npos) << line;
  }
  // tried again with back-off while the server stays full: still told once
  ASSERT_TRUE(ov::test::waitUntil(
      [&] {
        int refused = 0;
        for (const json& entry : run.server().requestLog()) {
          if (entry["method"] == "PUT" && entry["status"] == 507) ++refused;
        }
        return refused >= 6;
      },
      120s))
      << run.describe("the waiting files were not tried again");
  EXPECT_EQ(notices(cleared), 0) << run.describe("cleared while the server was full");
  run.server().clearFaults();
  ASSERT_TRUE(ov::test::waitUntil([&] { return notices(cleared) > 0; }, 120s))
      << run.describe("the notice was never cleared");

  run.server().addFault({{"method", "PUT"},
                         {"path", FaultRun::home() + "/Docs/large.bin"},
                         {"status", 413},
                         {"body", "Request Entity Too Large"}});
  run.countFault();
  run.writeLocal("Docs/large.bin", randomBytes(2 * 1024 * 1024, 950));
  ASSERT_TRUE(ov::test::waitUntil([&] { return notices(tooLarge) > 0; }, 120s))
      << run.describe("the refused large file was never told");
  run.server().clearFaults();
  ASSERT_TRUE(ov::test::waitUntil([&] { return notices(cleared) > 1; }, 120s))
      << run.describe("the notice of the large file was never cleared");
  finish(run, false);
  EXPECT_EQ(notices(full), 1);
  EXPECT_EQ(notices(tooLarge), 1);
  EXPECT_EQ(notices(cleared), 2);
  stopAndCheck(run);
}

// The server accepts requests and answers none for fifteen seconds, then recovers.
TEST_F(NetworkFaults, StalledServer) {
  FaultRun run(*server, "stalled server for 15 s");
  ASSERT_NO_FATAL_FAILURE(synced(run));
  run.server().addFault(
      {{"method", "*"}, {"path", FaultRun::home()}, {"prefix", true}, {"delay", 600}});
  run.countFault();
  run.writeLocal("Docs/a.txt", "alpha, edited while the server hangs");
  run.writeLocal("Stall/new.bin", randomBytes(200 * 1024, 800));
  run.seedServer({{"Photos2/p2.jpg", randomBytes(50 * 1024, 801)}});
  std::this_thread::sleep_for(15s);  // the stall's length, not a wait for a result
  run.server().clearFaults();        // releases the held requests
  finish(run);
}

// The notification channel is down (hung up, every new handshake refused) while
// another client adds and changes files: the server's notices reach nobody. Once the
// channel is back, the server's tree is compared again and both changes arrive, with no
// request of ours failing in between and no restart.
TEST_F(NetworkFaults, ChangesMadeWhileTheChannelIsDownArriveOnceItIsBack) {
  FaultRun run(*server, "server changes while the notification channel is down");
  ASSERT_NO_FATAL_FAILURE(synced(run));
  const size_t logged = run.server().requestLog().size();
  run.server().control("POST", "ws/refuse", {{"times", 1000000}, {"status", 503}});
  run.server().control("POST", "ws/drop", json::object());
  ASSERT_TRUE(ov::test::waitUntil(
      [&] {
        const json log = run.server().requestLog();
        for (size_t i = logged; i < log.size(); ++i) {
          if (log[i]["method"] == "GET" && log[i]["status"] == 503) return true;
        }
        return false;
      },
      60s))
      << run.describe("the channel was not refused");
  run.seedServer({{"Docs/a.txt", "alpha, changed while nobody listened"},
                  {"Unheard/new.txt", "made while nobody listened"}});
  for (const char* path : {"/Docs/a.txt", "/Unheard/new.txt"}) {
    const json sent = run.server().control(
        "POST", "sync/push", {{"path", FaultRun::home() + path}, {"action", "update"}});
    EXPECT_EQ(sent.value("sent", -1), 0) << "a notice reached a session";
  }
  run.server().control("POST", "ws/refuse", {{"times", 0}});
  run.countFault();
  finish(run);
  EXPECT_EQ(run.readLocal("Unheard/new.txt"), "made while nobody listened");
}

// Another client replaces the file between our upload and its answer: the server
// carried our PUT out and answers with our version's tag, but holds theirs. Neither is
// lost: ours is on no server and only our file holds it, so it must not be taken as in
// step and have theirs fetched over it; theirs is the server's newest, and our next edit
// must not overwrite it unseen.
TEST_F(NetworkFaults, OtherClientChangeBetweenPutAndAnswer) {
  FaultRun run(*server, "other client's change during our PUT");
  ASSERT_NO_FATAL_FAILURE(synced(run));
  const std::string theirs = "the other client's version";
  run.server().addFault({{"method", "PUT"},
                         {"path", FaultRun::home() + "/Docs/a.txt"},
                         {"times", 1},
                         {"then_seed", json::array({{{"path", FaultRun::home() + "/Docs/a.txt"},
                                                     {"content", theirs}}})}});
  run.countFault();
  run.keep(theirs);
  run.writeLocal("Docs/a.txt", "our first edit");
  ASSERT_TRUE(
      ov::test::waitUntil([&] { return run.server().faults().at(0).value("times", 1) == 0; }, 60s));
  // the server announces the other client's change, as it does every write
  run.server().control("POST", "sync/push",
                       {{"path", FaultRun::home() + "/Docs/a.txt"}, {"action", "update"}});
  std::string why;
  run.waitConverged(kConverge, why);
  run.writeLocal("Docs/a.txt", "our second edit");
  finish(run);
}

// Another client changes a file beside ours while our upload is under way, and the
// server announces it while our command is still held (its follow-up read waits): the
// announcement is kept until the queue is free, and the change is fetched then, whether
// it is an edit of a file already in step or a new file.
struct BesideCase {
  const char* name;
  const char* scenario;
  const char* file;
  const char* action;
};
void PrintTo(const BesideCase& value, std::ostream* out) { *out << value.name; }

class ChangeBesideOurPut : public NetworkFaults,
                           public ::testing::WithParamInterface<BesideCase> {};

TEST_P(ChangeBesideOurPut, IsFetchedOnceTheCommandEnds) {
  FaultRun run(*server, GetParam().scenario);
  ASSERT_NO_FATAL_FAILURE(synced(run));
  const std::string file = GetParam().file;
  const std::string theirs = std::string("the other client's ") + GetParam().action;
  if (run.localExists(file)) run.release(sha256Of(run.readLocal(file)));
  run.keep(theirs);
  run.server().addFault({{"method", "PUT"},
                         {"path", FaultRun::home() + "/Docs/a.txt"},
                         {"times", 1},
                         {"then_seed", json::array({{{"path", FaultRun::home() + "/" + file},
                                                     {"content", theirs}}})}});
  // the read of what the PUT made (a HEAD, as its answer named the version) is slow
  run.server().addFault(
      {{"method", "HEAD"}, {"path", FaultRun::home() + "/Docs/a.txt"}, {"times", 1}, {"delay", 3}});
  run.countFault();
  run.writeLocal("Docs/a.txt", "our edit");
  // our upload was carried out and its command waits for the read that follows it
  ASSERT_TRUE(ov::test::waitUntil(
      [&] {
        const json faults = run.server().faults();
        return faults.at(0).value("times", 1) == 0 && faults.at(1).value("times", 1) == 0;
      },
      60s))
      << run.describe("the upload did not meet the faults");
  const json pushed = run.server().control(
      "POST", "sync/push",
      {{"path", FaultRun::home() + "/" + file}, {"action", GetParam().action}});
  EXPECT_EQ(pushed.value("sent", 0), 1);
  finish(run, false);
  EXPECT_EQ(run.readLocal(file), theirs);
  EXPECT_EQ(run.readLocal("Docs/a.txt"), "our edit");
  stopAndCheck(run);
}

INSTANTIATE_TEST_SUITE_P(
    , ChangeBesideOurPut,
    ::testing::Values(BesideCase{"EditOfAFileInStep", "edit beside our PUT, announced in flight",
                                 "Docs/mine.txt", "update"},
                      BesideCase{"NewFile", "new file beside our PUT, announced in flight",
                                 "Docs/other.txt", "add"}),
    [](const ::testing::TestParamInfo<BesideCase>& info) { return std::string(info.param.name); });

// The server deletes a folder while a local edit inside it is under way in each of
// three ways: the client has not seen it yet (made while the client was not running),
// it is in flight (the upload held until the folder is gone), or the server refused it.
// The edit survives and the folder comes back with it.
struct FolderDeleteCase {
  const char* name;
  const char* scenario;
};
void PrintTo(const FolderDeleteCase& value, std::ostream* out) { *out << value.name; }

class FolderDeletedWithLocalEdit : public NetworkFaults,
                                   public ::testing::WithParamInterface<FolderDeleteCase> {};

TEST_P(FolderDeletedWithLocalEdit, TheEditSurvives) {
  const std::string how = GetParam().name;
  FaultRun run(*server, GetParam().scenario);
  ASSERT_NO_FATAL_FAILURE(synced(run));
  const std::string edit = "an edit the server never had (" + how + ")";
  const std::string folder = FaultRun::home() + "/Photos3";
  if (how == "unseen") {
    ASSERT_TRUE(run.stop());
    run.writeLocal("Photos3/p3.jpg", edit);
    run.removeOnServer("Photos3/");
    run.countFault();
    run.start();
  } else {
    json fault = {{"method", "PUT"}, {"path", folder + "/p3.jpg"}, {"times", 1}};
    if (how == "refused") {
      fault["status"] = 403;
      fault["body"] = "Forbidden";
    } else {
      fault["delay"] = 600;
      fault["close"] = "before";
    }
    run.server().addFault(fault);
    run.writeLocal("Photos3/p3.jpg", edit);
    ASSERT_TRUE(ov::test::waitUntil(
        [&] { return run.server().faults().at(0).value("times", 1) == 0; }, 60s));
    run.removeOnServer("Photos3/");
    run.server().clearFaults();
    run.countFault(2);
  }
  finish(run);
  EXPECT_EQ(run.readLocal("Photos3/p3.jpg"), edit);
}

INSTANTIATE_TEST_SUITE_P(
    , FolderDeletedWithLocalEdit,
    ::testing::Values(FolderDeleteCase{"unseen", "folder deleted, local edit not yet seen"},
                      FolderDeleteCase{"inflight", "folder deleted, local edit in flight"},
                      FolderDeleteCase{"refused", "folder deleted, local edit refused"}),
    [](const ::testing::TestParamInfo<FolderDeleteCase>& info) {
      return std::string(info.param.name);
    });

}  // namespace
}  // namespace faults
}  // namespace pvtest
