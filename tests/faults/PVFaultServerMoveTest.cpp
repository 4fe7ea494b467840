// The fault-run scenarios of folders another client renames or moves on the server: a
// new display name given by PROPPATCH (the way the server itself renames a folder) and a
// MOVE of a folder into another one. Either is a rename or a move here: the files follow,
// nothing is downloaded again, nothing is deleted, two server folders never share one
// local folder, and files the user writes into such a folder meanwhile follow it. See
// PVFaultSuiteFixture.h for what every run checks.

#include <cstdio>
#include <iostream>

#include "PVFaultSuiteFixture.h"

#include "runtime/utils/OVString.h"

namespace pvtest {
namespace faults {
namespace {

class ServerMoves : public FaultSuite, public ::testing::WithParamInterface<bool> {
 protected:
  // A WebDAV request of another client of alice's account (below her home).
  static pv::test::PVHttpReply otherClient(const std::string& method, const std::string& path,
                                           const std::string& body = std::string(),
                                           std::vector<std::string> headers = {}) {
    headers.push_back("Authorization: Basic " + ov::OVString::base64encode("alice:alice-password"));
    if (!body.empty()) headers.push_back("Content-Type: application/xml; charset=utf-8");
    return pv::test::httpExchange(server->port(), method, FaultRun::home() + "/" + path, body,
                                  headers);
  }
  // Gives the folder at `path` a new display name, as the server's own clients rename.
  static void renameOnServer(const std::string& path, const std::string& name) {
    const pv::test::PVHttpReply reply = otherClient(
        "PROPPATCH", path,
        "<?xml version=\"1.0\" encoding=\"utf-8\"?><D:propertyupdate xmlns:D=\"DAV:\"><D:set>"
        "<D:prop><D:displayname>" +
            name + "</D:displayname></D:prop></D:set></D:propertyupdate>");
    ASSERT_EQ(reply.status, 207) << reply.body;
  }
  // Moves the node at `from` to `to` (both below alice's home).
  static void moveOnServer(const std::string& from, const std::string& to) {
    const pv::test::PVHttpReply reply =
        otherClient("MOVE", from, std::string(),
                    {"Destination: http://127.0.0.1:" + std::to_string(server->port()) +
                         FaultRun::home() + "/" + to,
                     "Overwrite: F"});
    ASSERT_EQ(reply.status, 201) << reply.body;
  }
  // Makes the folder `path` with the display name `name` (an extended MKCOL).
  static void makeFolderOnServer(const std::string& path, const std::string& name) {
    const pv::test::PVHttpReply reply = otherClient(
        "MKCOL", path,
        "<?xml version=\"1.0\" encoding=\"utf-8\"?><D:mkcol xmlns:D=\"DAV:\"><D:set><D:prop>"
        "<D:resourcetype><D:collection/></D:resourcetype><D:displayname>" +
            name + "</D:displayname></D:prop></D:set></D:mkcol>");
    ASSERT_EQ(reply.status, 201) << reply.body;
  }
  // Writes a file as another client does; its bytes are precious.
  static void putOnServer(FaultRun& run, const std::string& path, const std::string& content) {
    const pv::test::PVHttpReply reply = otherClient("PUT", path, content);
    ASSERT_TRUE(reply.status == 201 || reply.status == 204) << reply.body;
    run.keep(content);
  }
  // Reads every file below `folder` here: on demand, each is downloaded now, so that a
  // file made again later costs a download in either mode.
  static void openAll(FaultRun& run, const std::string& folder) {
    for (const auto& [path, file] : run.localTree()) {
      if (path.back() != '/' && path.compare(0, folder.size(), folder) == 0) {
        ASSERT_EQ(run.readLocal(path).size(), static_cast<size_t>(file.size)) << path;
      }
    }
  }

  // What a phase of a run cost: the downloads of files below a server folder, and the
  // files the process deleted or wrote here, by its log.
  struct Phase {
    Phase(FaultRun& run, std::string serverFolder)
        : run(run), serverFolder(std::move(serverFolder)), logAt(run.childLog().size()) {
      run.server().clearLog();
    }
    int gets() const { return count().first; }
    int64_t getBytes() const { return count().second; }
    // The downloads below the phase's folder (`anywhere`: below alice's home).
    std::pair<int, int64_t> count(bool anywhere = false) const {
      const std::string prefix = FaultRun::home() + "/" + (anywhere ? "" : serverFolder);
      int made = 0;
      int64_t bytes = 0;
      for (const json& entry : run.server().requestLog()) {
        if (entry.value("method", "") != "GET" || entry.value("status", 0) / 100 != 2) continue;
        if (entry.value("path", "").compare(0, prefix.size(), prefix) != 0) continue;
        ++made;
        bytes += entry.value("body_sent", 0);
      }
      return {made, bytes};
    }
    // Lines of the process's log since the phase began that hold `text`.
    int logged(const std::string& text) const {
      const std::string log = run.childLog();
      int found = 0;
      for (size_t at = log.find(text, logAt); at != std::string::npos;
           at = log.find(text, at + text.size())) {
        ++found;
      }
      return found;
    }
    int deletedHere() const { return logged("Deleting local file"); }
    int foldersDeletedHere() const { return logged("Deleting local directory"); }
    FaultRun& run;
    std::string serverFolder;
    size_t logAt;
  };

  // The figures of a run's end, printed as one line and checked: files here, files
  // missing on one side, bytes of files that differ between the sides, copies made up
  // (" (Local Copy)" files on either side), bytes lost, and what `phase` cost.
  static void figures(FaultRun& run, const Phase& phase) {
    const FaultTree remote = run.serverTree();
    const FaultTree local = run.localTree();
    int files = 0;
    int missing = 0;
    int64_t differ = 0;
    int copies = 0;
    for (const auto& [path, file] : remote) {
      auto there = local.find(path);
      if (there == local.end()) {
        ++missing;
      } else if (!(there->second == file)) {
        differ += std::max(file.size, there->second.size);
      }
      if (path.find(" (Local Copy)") != std::string::npos) ++copies;
    }
    for (const auto& [path, file] : local) {
      if (path.back() != '/') ++files;
      if (remote.count(path) == 0) ++missing;
      if (path.find(" (Local Copy)") != std::string::npos) ++copies;
    }
    const int64_t lost = run.bytesLost();
    const auto [gets, getBytes] = phase.count();
    const int allGets = phase.count(true).first;
    char text[480];
    std::snprintf(text, sizeof text,
                  "%-46s files %3d  missing %d  bytes lost %lld  bytes that differ %lld  copies "
                  "made up %d  GETs of its files %d (%lld bytes), %d in all  deleted here %d "
                  "files, %d folders",
                  run.scenario().c_str(), files, missing, static_cast<long long>(lost),
                  static_cast<long long>(differ), copies, gets, static_cast<long long>(getBytes),
                  allGets, phase.deletedHere(), phase.foldersDeletedHere());
    std::cout << "[fault-run] " << text << std::endl;
    EXPECT_EQ(missing, 0) << run.describe("files missing on one side");
    EXPECT_EQ(lost, 0) << run.describe("versions lost");
    EXPECT_EQ(differ, 0) << run.describe("the trees differ");
    EXPECT_EQ(copies, 0) << run.describe("copies made up");
    EXPECT_EQ(gets, 0) << run.describe("files downloaded again");
    EXPECT_EQ(phase.deletedHere(), 0) << run.describe("files deleted here");
  }

  static std::string mode(bool onDemand) { return onDemand ? ", on demand" : ", whole files"; }
};

// Another client gives a synchronised folder a new display name: the folder is renamed
// here, also across a restart, and its files follow without a download. That client then
// makes a new folder with the old name and puts a file in it, while the user saves a file
// into the renamed folder and edits it again: the two folders never share a local folder
// (the new one, shown at the old address of the renamed one, stays out and the user is
// told), the user's file goes up into the renamed folder with its last edit, and nothing
// is downloaded or deleted again and again.
TEST_P(ServerMoves, AFolderRenamedOnTheServerIsRenamedHere) {
  const bool onDemand = GetParam();
  FaultRun run(*server, "folder renamed on the server" + mode(onDemand));
  run.setOnDemand(onDemand);
  std::map<std::string, std::string> seeded = {{"Keep/k.txt", "another folder"}};
  for (int i = 0; i < 20; ++i) {
    seeded["Made/f" + std::to_string(i) + ".bin"] = randomBytes(24 * 1024 + i, 300 + i);
  }
  run.seedServer(seeded);
  run.start();
  std::string why;
  ASSERT_TRUE(run.waitConverged(kConverge, why)) << run.describe(why);
  openAll(run, "Made/");

  Phase phase(run, "Made/");
  renameOnServer("Made", "Made-renamed");
  run.countFault();
  EXPECT_TRUE(run.waitConverged(kConverge, why)) << run.describe(why);
  EXPECT_TRUE(run.localExists("Made-renamed/f0.bin")) << run.describe("not renamed here");
  EXPECT_FALSE(run.localExists("Made")) << run.describe("the old name is still here");

  // The full passes of a start compare every folder again.
  ASSERT_TRUE(run.stop()) << run.describe("the process did not stop cleanly");
  run.start();
  EXPECT_TRUE(run.waitConverged(kConverge, why)) << run.describe(why);
  EXPECT_TRUE(run.localExists("Made-renamed/f0.bin")) << run.describe("renamed back at a start");

  // The old name again, for a new folder of the other client's, while the user saves a
  // file into the renamed folder (wherever it is here) and edits it once more. The new
  // folder is shown under the stored address of the renamed one: it stays out, and the
  // user is told (its file is the other client's, kept on the server).
  makeFolderOnServer("Made-again", "Made");
  putOnServer(run, "Made-again/theirs.txt", "the other client's file in the new folder");
  run.exclude("Made/");
  const std::string here = run.localExists("Made-renamed") ? "Made-renamed/" : "Made/";
  run.writeLocal(here + "mine.txt", "the user's first save");
  run.countFault(2);
  EXPECT_TRUE(run.waitConverged(kConverge, why)) << run.describe(why);
  run.writeLocal(here + "mine.txt", "the user's last edit");
  run.countFault();
  finish(run, false);
  figures(run, phase);
  EXPECT_EQ(run.readLocal("Made-renamed/mine.txt"), "the user's last edit");
  EXPECT_FALSE(run.localExists("Made")) << run.describe("the new folder shares a local one");
  EXPECT_NE(run.childLog().find("has the former name of another folder"), std::string::npos)
      << run.describe("the user was not told");
  // Its address is the renamed folder's, which the rename kept.
  const pv::test::PVHttpReply mine = otherClient("GET", "Made/mine.txt");
  EXPECT_EQ(mine.status, 200) << run.describe("the user's file is not in the renamed folder");
  EXPECT_EQ(mine.body, "the user's last edit");

  // Nothing loops: no download or deletion in the folders once all is in step.
  Phase after(run, "Made");
  const bool looped = ov::test::waitUntil(
      [&] { return after.gets() > 0 || after.deletedHere() > 0 || after.foldersDeletedHere() > 0; },
      15s);
  EXPECT_FALSE(looped) << run.describe("downloaded " + std::to_string(after.gets()) +
                                       " files and deleted " + std::to_string(after.deletedHere()) +
                                       " again");
  stopAndCheck(run);
}

// Another client moves a synchronised folder of 100 files into another folder: it is
// moved here, its files without a download. Then it moves a second folder while the user
// writes a file into it here before the process learns of the move (the server's pushes
// held back), and a third while the process does not run and the user writes into it:
// the files written follow their folder, and the old folder is not made again on the
// server.
TEST_P(ServerMoves, AFolderMovedOnTheServerIsMovedHere) {
  const bool onDemand = GetParam();
  FaultRun run(*server, "folder moved on the server" + mode(onDemand));
  run.setOnDemand(onDemand);
  std::map<std::string, std::string> seeded = {{"Dst/d.txt", "the target folder's own file"}};
  for (int i = 0; i < 100; ++i) {
    seeded["Src/Big/f" + std::to_string(i) + ".bin"] = randomBytes(16 * 1024 + i, 500 + i);
  }
  for (int i = 0; i < 3; ++i) {
    seeded["Src/Work/w" + std::to_string(i) + ".txt"] = "work " + std::to_string(i);
    seeded["Src/Away/a" + std::to_string(i) + ".txt"] = "away " + std::to_string(i);
  }
  run.seedServer(seeded);
  run.start();
  std::string why;
  ASSERT_TRUE(run.waitConverged(kConverge, why)) << run.describe(why);
  openAll(run, "Src/");

  Phase phase(run, "");
  moveOnServer("Src/Big", "Dst/Big");
  run.countFault();
  EXPECT_TRUE(run.waitConverged(kConverge, why)) << run.describe(why);
  EXPECT_TRUE(run.localExists("Dst/Big/f0.bin")) << run.describe("not moved here");
  EXPECT_FALSE(run.localExists("Src/Big")) << run.describe("still at its old place here");
  const int bigGets = phase.gets();

  // Written into before the process hears of the move: the server's pushes are held back
  // until the user's file is there, then the move is told.
  run.server().control("POST", "sync/config", {{"push", false}});
  moveOnServer("Src/Work", "Dst/Work");
  run.writeLocal("Src/Work/new.txt", "written into the folder as it moved");
  run.countFault();
  run.server().control("POST", "sync/config", {{"push", true}});
  run.server().control("POST", "sync/push",
                       {{"path", FaultRun::home() + "/Dst/Work"}, {"action", "add"}});
  run.server().control(
      "POST", "sync/push",
      {{"path", FaultRun::home() + "/Src/Work"}, {"action", "delete"}, {"collection", true}});
  EXPECT_TRUE(run.waitConverged(kConverge, why)) << run.describe(why);

  // Moved while the process does not run, and written into here meanwhile.
  ASSERT_TRUE(run.stop()) << run.describe("the process did not stop cleanly");
  moveOnServer("Src/Away", "Dst/Away");
  run.writeLocal("Src/Away/new.txt", "written into the folder while the process was away");
  run.countFault();
  run.start();
  finish(run, false);
  figures(run, phase);
  EXPECT_EQ(bigGets, 0) << run.describe("the moved folder was downloaded again");
  // How each move was found: the log's lines of them, and the look-ups of folders gone
  // from where they were.
  int lookups = 0;
  for (const json& entry : run.server().requestLog()) {
    if (entry.value("method", "") == "SEARCH" &&
        entry.value("body", "").find("itemid") != std::string::npos) {
      ++lookups;
    }
  }
  std::cout << "[fault-run] " << run.scenario() << ": folders looked up on the server " << lookups
            << std::endl;
  const std::string log = run.childLog();
  for (size_t at = log.find("was moved on the server"); at != std::string::npos;
       at = log.find("was moved on the server", at + 1)) {
    const size_t begin = log.rfind(":> ", at);
    std::cout << "[fault-run] " << log.substr(begin + 3, log.find('\n', at) - begin - 3)
              << std::endl;
  }
  for (const char* folder : {"Src/Big", "Src/Work", "Src/Away"}) {
    EXPECT_FALSE(run.localExists(folder)) << run.describe(std::string(folder) + " is here");
    const pv::test::PVHttpReply there =
        otherClient("PROPFIND", folder, std::string(), {"Depth: 0"});
    EXPECT_EQ(there.status, 404) << run.describe(std::string(folder) + " made again");
  }
  EXPECT_EQ(run.readLocal("Dst/Work/new.txt"), "written into the folder as it moved");
  EXPECT_EQ(run.readLocal("Dst/Away/new.txt"),
            "written into the folder while the process was away");
  EXPECT_EQ(run.readLocal("Dst/Big/f99.bin"), seeded["Src/Big/f99.bin"]);
  stopAndCheck(run);
}

INSTANTIATE_TEST_SUITE_P(, ServerMoves, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return info.param ? "OnDemand" : "WholeFiles";
                         });

}  // namespace
}  // namespace faults
}  // namespace pvtest
