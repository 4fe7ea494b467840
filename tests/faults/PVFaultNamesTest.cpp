// The fault-run scenarios of server names that cannot all become local names: two server
// entries of one folder with one display name (a hostile server, or another client's
// rename onto a name already taken, which the server accepts), a server folder named like
// the program's own cache folder, and thousands of names that cannot be synchronised
// here, listed at every pass. No local file may stand for two server entries, no byte of
// one entry may reach another, nothing may loop, and the log stays small. See
// PVFaultSuiteFixture.h for what every run checks.

#include <filesystem>
#include <iostream>
#include <sstream>

#include "PVFaultSuiteFixture.h"

#include "runtime/utils/OVString.h"

namespace pvtest {
namespace faults {
namespace {

// A server node as a scenario seeds it: its address below alice's home, the display name
// (empty: the last name of the address) and the bytes.
struct Node {
  std::string path;
  std::string displayname;
  std::string content;
};

class NameFaults : public FaultSuite {
 protected:
  // Seeds `nodes` as another client's files; their contents are precious.
  static void seedNodes(FaultRun& run, const std::vector<Node>& nodes) {
    json seeded = json::array();
    for (const Node& node : nodes) {
      json entry = {{"path", FaultRun::home() + "/" + node.path}};
      if (node.path.back() != '/') {
        entry["content_b64"] = ov::OVString::base64encode(node.content);
        run.keep(node.content);
      }
      if (!node.displayname.empty()) entry["displayname"] = node.displayname;
      seeded.push_back(entry);
    }
    run.server().seed(seeded);
  }
  // The bytes of the server node at `path` below alice's home.
  static std::string serverBytes(FaultRun& run, const std::string& path) {
    const json node = run.server().control("GET", "node?path=" + FaultRun::home() + "/" + path);
    return ov::OVString::base64decode(node.value("content_b64", std::string()));
  }
  // Each seeded file node whose server bytes are no longer the seeded ones.
  static std::vector<std::string> differing(FaultRun& run, const std::vector<Node>& nodes) {
    std::vector<std::string> out;
    for (const Node& node : nodes) {
      if (node.path.back() != '/' && serverBytes(run, node.path) != node.content) {
        out.push_back(node.path);
      }
    }
    return out;
  }
  // The files below `folder` on one side (server addresses, or local paths) that are
  // not among `expected`: copies the run made up.
  static std::vector<std::string> madeUp(const std::set<std::string>& found,
                                         const std::set<std::string>& expected) {
    std::vector<std::string> out;
    for (const std::string& path : found) {
      if (expected.count(path) == 0) out.push_back(path);
    }
    return out;
  }
  static std::set<std::string> serverFiles(FaultRun& run, const std::string& folder) {
    std::set<std::string> out;
    const std::string prefix = FaultRun::home() + "/" + folder;
    for (const json& node : run.server().control("GET", "tree?path=" + prefix)) {
      if (!node["collection"].get<bool>()) {
        out.insert(node["path"].get<std::string>().substr(FaultRun::home().size() + 1));
      }
    }
    return out;
  }
  // Every file of the sync folder below `folder`, the scenario's exclusions included
  // (the program's own names at the top and the share of bob left out).
  static std::set<std::string> localFiles(FaultRun& run, const std::string& folder) {
    namespace fs = std::filesystem;
    std::set<std::string> out;
    const fs::path root = run.syncRoot();
    std::error_code error;
    for (auto it = fs::recursive_directory_iterator(root, error);
         !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
      const std::string relative = it->path().lexically_relative(root).string();
      if (it.depth() == 0 &&
          (relative[0] == '.' || relative == "bob" || relative == "desktop.ini")) {
        if (it->is_directory(error)) it.disable_recursion_pending();
        continue;
      }
      if (it->is_regular_file(error) && relative.compare(0, folder.size(), folder) == 0) {
        out.insert(relative);
      }
    }
    return out;
  }
  static size_t occurrences(const std::string& log, const std::string& text) {
    size_t count = 0;
    for (size_t at = 0; (at = log.find(text, at)) != std::string::npos; at += text.size()) {
      ++count;
    }
    return count;
  }
  // Local changes beside the colliding entries and a server change among them: passes
  // over both folders, each run to its end.
  static void morePasses(FaultRun& run, int rounds) {
    for (int round = 0; round < rounds; ++round) {
      const std::string n = std::to_string(round);
      run.writeLocal("Dup/mine" + n + ".txt", "made here, round " + n);
      run.writeLocal("Twin/mine" + n + ".txt", "made here, round " + n);
      run.seedServer({{"Dup/theirs.txt", "made on the server, changed in round " + n}});
      finish(run, false);
    }
  }
};

// Two server files of one folder with one display name, and two server folders of one
// folder with one display name, each holding a file of its own: one of each keeps the
// name here, the other stays on the server untouched and the user is told once; no byte
// of one server file reaches the other, nothing of one folder lands in the other.
TEST_F(NameFaults, TwoServerEntriesWithOneDisplayNameAreNeverMerged) {
  for (const bool onDemand : {false, true}) {
    SCOPED_TRACE(onDemand ? "on demand" : "whole files");
    FaultRun run(*server,
                 std::string("one display name, two entries") + (onDemand ? " (on demand)" : ""));
    run.setOnDemand(onDemand);
    const std::vector<Node> nodes = {
        {"Dup/x1", "same.txt", "the first version of same.txt"},
        {"Dup/x2", "same.txt", "the second version of same.txt, another file"},
        {"Dup/plain.txt", "", "plain"},
        {"Twin/", "", ""},
        {"Twin/F1/", "Same", ""},
        {"Twin/F1/a.txt", "", "only in the first folder"},
        {"Twin/F2/", "Same", ""},
        {"Twin/F2/b.txt", "", "only in the second folder"},
    };
    seedNodes(run, nodes);
    // the two display paths the server shows twice are checked here, not by the trees
    run.exclude("Dup/same.txt");
    run.exclude("Twin/Same/");
    run.countFault(2);
    run.start();
    finish(run, false);
    morePasses(run, 2);
    // The merge went up 5-25 s after the first sync, with no change: none may come.
    const bool changed = ov::test::waitUntil(
        [&] {
          return !differing(run, nodes).empty() ||
                 serverFiles(run, "Twin/") !=
                     std::set<std::string>{"Twin/F1/a.txt", "Twin/F2/b.txt", "Twin/mine0.txt",
                                           "Twin/mine1.txt"};
        },
        30s);
    EXPECT_FALSE(changed) << run.describe("a server entry changed");

    const std::vector<std::string> differ = differing(run, nodes);
    const std::vector<std::string> serverMadeUp =
        madeUp(serverFiles(run, ""), {"Dup/x1", "Dup/x2", "Dup/plain.txt", "Dup/theirs.txt",
                                      "Dup/mine0.txt", "Dup/mine1.txt", "Twin/F1/a.txt",
                                      "Twin/F2/b.txt", "Twin/mine0.txt", "Twin/mine1.txt"});
    const std::vector<std::string> localMadeUp =
        madeUp(localFiles(run, ""),
               {"Dup/same.txt", "Dup/plain.txt", "Dup/theirs.txt", "Dup/mine0.txt", "Dup/mine1.txt",
                "Twin/Same/a.txt", "Twin/mine0.txt", "Twin/mine1.txt"});
    const int64_t lost = run.bytesLost();
    std::cout << "[fault-run] " << run.scenario() << ": files " << localFiles(run, "").size()
              << " here, " << serverFiles(run, "").size() << " on the server; bytes lost " << lost
              << "; files that differ " << differ.size() << "; copies made up "
              << serverMadeUp.size() + localMadeUp.size() << std::endl;
    EXPECT_EQ(lost, 0) << run.describe("versions lost");
    EXPECT_EQ(differ, std::vector<std::string>()) << run.describe("server bytes changed");
    EXPECT_EQ(serverMadeUp, std::vector<std::string>()) << run.describe("made up on the server");
    EXPECT_EQ(localMadeUp, std::vector<std::string>()) << run.describe("made up here");
    // the entry whose address comes first keeps the name
    EXPECT_EQ(run.readLocal("Dup/same.txt"), "the first version of same.txt");
    EXPECT_EQ(run.readLocal("Twin/Same/a.txt"), "only in the first folder");
    const std::string log = run.childLog();
    EXPECT_EQ(occurrences(log,
                          "notice 2: The server folder /webdav/alice/Dup/ holds 2 items "
                          "named \"same.txt\""),
              1u)
        << run.describe("told once");
    EXPECT_EQ(occurrences(log,
                          "notice 2: The server folder /webdav/alice/Twin/ holds 2 items "
                          "named \"Same\""),
              1u)
        << run.describe("told once");
    stopAndCheck(run);
  }
}

// Another client renames one synchronised file onto the display name of another one in
// the same folder (the server takes it): the file that had the name keeps it here, the
// renamed one keeps its bytes on the server and its old local file, and neither is
// uploaded over the other.
TEST_F(NameFaults, ARenameOntoATakenNameMergesNothing) {
  for (const bool onDemand : {false, true}) {
    SCOPED_TRACE(onDemand ? "on demand" : "whole files");
    FaultRun run(*server,
                 std::string("renamed onto a taken name") + (onDemand ? " (on demand)" : ""));
    run.setOnDemand(onDemand);
    const std::vector<Node> nodes = {{"Ren/a.txt", "", "the file named a.txt"},
                                     {"Ren/b.txt", "", "the file named b.txt, renamed later"}};
    seedNodes(run, nodes);
    run.start();
    finish(run, false);
    EXPECT_EQ(run.readLocal("Ren/b.txt"), "the file named b.txt, renamed later");
    // The display name of b.txt becomes "a.txt", as another client's PROPPATCH.
    const pv::test::PVHttpReply renamed = pv::test::httpExchange(
        server->port(), "PROPPATCH", FaultRun::home() + "/Ren/b.txt",
        "<?xml version=\"1.0\" encoding=\"utf-8\"?><D:propertyupdate xmlns:D=\"DAV:\"><D:set>"
        "<D:prop><D:displayname>a.txt</D:displayname></D:prop></D:set></D:propertyupdate>",
        {"Authorization: Basic " + ov::OVString::base64encode("alice:alice-password"),
         "Content-Type: application/xml; charset=utf-8"});
    ASSERT_EQ(renamed.status, 207) << renamed.body;
    run.countFault();
    run.exclude("Ren/");
    run.writeLocal("Ren/mine.txt", "made here after the rename");
    finish(run, false);
    EXPECT_TRUE(ov::test::waitUntil(
        [&] { return serverFiles(run, "Ren/").count("Ren/mine.txt") != 0; }, kConverge))
        << run.describe("a file made here beside them did not go up");
    const bool changed = ov::test::waitUntil([&] { return !differing(run, nodes).empty(); }, 30s);
    EXPECT_FALSE(changed) << run.describe("a server file changed");
    const std::vector<std::string> differ = differing(run, nodes);
    const std::vector<std::string> serverMadeUp =
        madeUp(serverFiles(run, "Ren/"), {"Ren/a.txt", "Ren/b.txt", "Ren/mine.txt"});
    const std::vector<std::string> localMadeUp =
        madeUp(localFiles(run, "Ren/"), {"Ren/a.txt", "Ren/b.txt", "Ren/mine.txt"});
    const int64_t lost = run.bytesLost();
    std::cout << "[fault-run] " << run.scenario() << ": files " << localFiles(run, "Ren/").size()
              << " here, " << serverFiles(run, "Ren/").size() << " on the server; bytes lost "
              << lost << "; files that differ " << differ.size() << "; copies made up "
              << serverMadeUp.size() + localMadeUp.size() << std::endl;
    EXPECT_EQ(lost, 0) << run.describe("versions lost");
    EXPECT_EQ(differ, std::vector<std::string>()) << run.describe("server bytes changed");
    EXPECT_EQ(serverMadeUp, std::vector<std::string>()) << run.describe("made up on the server");
    EXPECT_EQ(localMadeUp, std::vector<std::string>()) << run.describe("made up here");
    EXPECT_EQ(run.readLocal("Ren/a.txt"), "the file named a.txt");
    EXPECT_EQ(serverBytes(run, "Ren/mine.txt"), "made here after the rename");
    stopAndCheck(run);
  }
}

// A server folder at the top named like the program's own cache folder, holding a file:
// it is refused and the user told once; nothing is downloaded into the cache, again and
// again.
TEST_F(NameFaults, AServerFolderNamedLikeTheCacheIsRefused) {
  for (const bool onDemand : {false, true}) {
    SCOPED_TRACE(onDemand ? "on demand" : "whole files");
    FaultRun run(*server, std::string("a server folder named .parvel.cache") +
                              (onDemand ? " (on demand)" : ""));
    run.setOnDemand(onDemand);
    run.seedServer({{".parvel.cache/f.txt", "a file in a folder named like the cache"},
                    {"Docs/.parvel.cache/g.txt", "deeper, where the name is an ordinary one"},
                    {"Docs/a.txt", "alpha"}});
    run.exclude(".parvel.cache/");
    run.countFault();
    run.start();
    finish(run, false);
    auto gets = [&](const std::string& path) {
      size_t count = 0;
      for (const json& entry : run.server().requestLog()) {
        if (entry.value("method", "") == "GET" && entry.value("path", "") == path) ++count;
      }
      return count;
    };
    const std::string target = FaultRun::home() + "/.parvel.cache/f.txt";
    const std::string deeper = FaultRun::home() + "/Docs/.parvel.cache/g.txt";
    // below the top the name is an ordinary one: that file arrives once, and only once
    EXPECT_EQ(run.readLocal("Docs/.parvel.cache/g.txt"),
              "deeper, where the name is an ordinary one");
    const size_t deeperGets = gets(deeper);
    // The loop downloaded it every 10 s: three cycles.
    const bool fetched =
        ov::test::waitUntil([&] { return gets(target) > 0 || gets(deeper) > deeperGets; }, 30s);
    EXPECT_FALSE(fetched) << run.describe("downloaded " + std::to_string(gets(target)) + " and " +
                                          std::to_string(gets(deeper)) + " times");
    EXPECT_EQ(serverBytes(run, ".parvel.cache/f.txt"), "a file in a folder named like the cache");
    const std::string log = run.childLog();
    EXPECT_EQ(occurrences(log, "a name the program keeps for itself"), 2u)
        << run.describe("logged and told once");
    std::cout << "[fault-run] " << run.scenario() << ": downloads of its file " << gets(target)
              << ", of the file deeper down " << gets(deeper) << std::endl;
    stopAndCheck(run);
  }
}

// A folder of 20,000 server names that cannot be synchronised here (each holds DEL, a
// byte a local name may not hold), listed again at every pass: the log grows by a few
// lines a pass, not by a line per name.
TEST_F(NameFaults, ThousandsOfRefusedNamesDoNotFillTheLog) {
  FaultRun run(*server, "20,000 refused names");
  constexpr int kRefused = 20000;
  json nodes = json::array();
  for (int i = 0; i < kRefused; ++i) {
    nodes.push_back({{"path", FaultRun::home() + "/Refused/r" + std::to_string(i) + "\x7f.txt"},
                     {"content", "x"}});
  }
  run.server().seed(nodes);
  run.seedServer({{"Refused/ok.txt", "an ordinary file among them"}});
  run.exclude("Refused/r");
  run.countFault(kRefused);
  run.start();
  finish(run, false);
  std::vector<size_t> perPass;
  size_t before = run.childLog().size();
  const size_t first = before;
  for (int pass = 0; pass < 4; ++pass) {
    const std::string n = std::to_string(pass);
    run.writeLocal("Refused/mine" + n + ".txt", "made here, pass " + n);
    run.seedServer({{"Refused/ok.txt", "changed on the server, pass " + n}});
    finish(run, false);
    const size_t after = run.childLog().size();
    perPass.push_back(after - before);
    before = after;
  }
  std::cout << "[fault-run] " << run.scenario() << ": log bytes after the first sync " << first
            << ", then per pass:";
  for (size_t bytes : perPass) std::cout << " " << bytes;
  std::cout << std::endl;
  for (size_t bytes : perPass) EXPECT_LT(bytes, 64u * 1024u) << run.describe("the log grew");
  const std::string log = run.childLog();
  EXPECT_EQ(occurrences(log, "Listing: 20000 server names in /webdav/alice/Refused/"), 1u)
      << run.describe("one line for the folder");
  // the program's own lines (not the run's record of what the user was told)
  std::istringstream lines(log);
  for (std::string line; std::getline(lines, line);) {
    if (line.compare(0, 12, "fault child:") == 0) continue;
    EXPECT_EQ(line.find('\x7f'), std::string::npos) << "a raw control byte in the log";
  }
  stopAndCheck(run);
}

}  // namespace
}  // namespace faults
}  // namespace pvtest
