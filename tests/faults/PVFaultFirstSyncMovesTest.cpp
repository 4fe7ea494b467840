// The fault-run scenario of another client moving folders while the first sync runs: a
// third of 150 leaf folders (two 28-byte files each) are moved into other folders on the
// server, some while the first pass lists the tree, the rest while the sync folder is
// filled with what that listing found (placeholders on demand, downloads otherwise).
// Whatever a queued command meant for a folder's old place must not land there once the
// folder moved: no file is left here without its row or its server file, and no moved
// folder is made again at its old place, here or on the server (MKCOL). The scenario
// prints one line after the sync and one after a restart: files, bytes lost, bytes that
// differ, copies made up, stray files, folders made again and rows the store refused; all
// must be 0.

#include <cstdio>
#include <filesystem>
#include <sstream>

#include "PVFaultSuiteFixture.h"

namespace pvtest {
namespace faults {
namespace {

constexpr int kParents = 10;
constexpr int kLeaves = 15;
// Every third leaf.
constexpr int kMoves = kParents * kLeaves / 3;
// Of those, the moves made while the first pass lists the tree, one a listing request.
constexpr int kMovesWhileListed = kMoves / 3;
// How long the run may take to settle after the last move, and after the restart: two
// of them stay within the suite's limit for one scenario.
constexpr auto kSettle = std::chrono::seconds(150);

std::string twoDigits(int value) {
  char text[8];
  std::snprintf(text, sizeof text, "%02d", value);
  return text;
}

std::string leafPath(int parent, int leaf) {
  return "P" + twoDigits(parent) + "/L" + twoDigits(leaf) + "/";
}

// A 28-byte file of its own content.
std::string contentOf(const std::string& path) {
  std::string content = path;
  content.resize(27, '.');
  return content + "\n";
}

struct Move {
  std::string from;  // display path of the folder, ending with "/"
  std::string to;
};

// Every third leaf, into another parent (as a new leaf there) or into a leaf that stays
// where it is (which is no leaf then).
std::vector<Move> movesOfTheRun() {
  std::vector<Move> moves;
  for (int index = 0; index < kParents * kLeaves && moves.size() < kMoves; index += 3) {
    const int parent = index / kLeaves;
    const int leaf = index % kLeaves;
    const int other = (parent + 7) % kParents;
    const std::string name = "L" + twoDigits(leaf) + " from P" + twoDigits(parent) + "/";
    if (moves.size() % 2 == 0) {
      moves.push_back({leafPath(parent, leaf), "P" + twoDigits(other) + "/" + name});
    } else {
      // a leaf of the other parent that stays where it is
      int kept = (leaf + 1) % kLeaves;
      if ((other * kLeaves + kept) % 3 == 0) kept = (kept + 1) % kLeaves;
      moves.push_back({leafPath(parent, leaf), leafPath(other, kept) + name});
    }
  }
  return moves;
}

class FirstSyncMoves : public FaultSuite, public ::testing::WithParamInterface<bool> {
 protected:
  void SetUp() override {
    const std::string reason = cannotMount();
    if (!reason.empty()) GTEST_SKIP() << reason;
  }
  bool onDemand() const { return GetParam(); }

  static json moveOf(const Move& move) {
    std::string from = FaultRun::home() + "/" + move.from;
    std::string to = FaultRun::home() + "/" + move.to;
    from.pop_back();
    to.pop_back();
    return {{"from", from}, {"to", to}};
  }

  // The figures of the run as it stands, printed as one line; each must be 0, but the
  // files on the server, which must stay the `seeded` ones: the moves change where they
  // are, never how many there are.
  static void figures(FaultRun& run, const std::vector<Move>& moves, size_t seeded,
                      const std::string& when) {
    const int64_t lost = run.bytesLost();
    const FaultTree local = run.localTree();
    const FaultTree remote = run.serverTree();
    const std::map<std::string, json> rows = run.rows();
    int files = 0;
    int copies = 0;
    int stray = 0;
    int withoutRow = 0;
    int64_t differ = 0;
    std::vector<std::string> examples;
    for (const auto& [path, file] : local) {
      if (path.back() == '/') continue;
      if (path.find(" (Local Copy)") != std::string::npos) ++copies;
      auto there = remote.find(path);
      if (there == remote.end() || !(there->second == file)) differ += file.size;
      // A file here without its row, or whose row stands for no file of the server (one
      // left at a moved folder's old place reads as an error: its bytes are nowhere).
      if (rows.count(path) == 0 || there == remote.end()) {
        ++stray;
        if (rows.count(path) == 0) ++withoutRow;
        if (examples.size() < 3) {
          examples.push_back((rows.count(path) == 0 ? "no row: " : "not on the server: ") + path);
        }
      }
    }
    for (const auto& [path, file] : remote) {
      if (path.back() == '/') continue;
      ++files;
      if (local.count(path) == 0) differ += file.size;
    }
    // A moved folder's old place, made again here, on the server or by a MKCOL.
    std::set<std::string> madeAgain;
    int here = 0;
    int onServer = 0;
    std::set<std::string> created;
    for (const json& entry : run.server().requestLog()) {
      if (entry.value("method", "") != "MKCOL") continue;
      std::string path = entry.value("path", "");
      if (path.back() != '/') path += "/";
      created.insert(path);
    }
    for (const Move& move : moves) {
      here += local.count(move.from) != 0 ? 1 : 0;
      onServer += remote.count(move.from) != 0 ? 1 : 0;
      const bool again = local.count(move.from) != 0 || remote.count(move.from) != 0 ||
                         created.count(FaultRun::home() + "/" + move.from) != 0;
      if (again) {
        madeAgain.insert(move.from);
        if (examples.size() < 6) examples.push_back("made again: " + move.from);
      }
    }
    // Rows the store could not write for a file put at a moved folder's old place.
    int refusedRows = 0;
    std::istringstream log(run.childLog());
    for (std::string line; std::getline(log, line);) {
      if (line.find("UNIQUE constraint failed") != std::string::npos) ++refusedRows;
    }
    char text[512];
    std::snprintf(text, sizeof text,
                  "%-48s files %4d  bytes lost %6lld  bytes that differ %6lld  copies made up %3d  "
                  "stray files %4d (no row %4d)  folders made again %3d (here %3d, on the server "
                  "%3d)  MKCOL %3d  UNIQUE errors %4d",
                  (run.scenario() + ", " + when).c_str(), files, static_cast<long long>(lost),
                  static_cast<long long>(differ), copies, stray, withoutRow,
                  static_cast<int>(madeAgain.size()), here, onServer,
                  static_cast<int>(created.size()), refusedRows);
    std::cout << "[faults] " << text << std::endl;
    std::string shown;
    for (const std::string& example : examples) shown += example + "\n";
    EXPECT_EQ(files, static_cast<int>(seeded)) << shown << run.describe("files on the server");
    EXPECT_EQ(lost, 0) << shown << run.describe("versions lost");
    EXPECT_EQ(differ, 0) << shown << run.describe("bytes that differ");
    EXPECT_EQ(copies, 0) << shown << run.describe("copies made up");
    EXPECT_EQ(stray, 0) << shown << run.describe("stray files");
    EXPECT_TRUE(madeAgain.empty()) << shown << run.describe("folders made again");
    EXPECT_TRUE(created.empty()) << shown << run.describe("folders made on the server");
    EXPECT_EQ(refusedRows, 0) << shown << run.describe("rows refused by the store");
  }
};

TEST_P(FirstSyncMoves, FoldersMovedOnTheServerDuringTheFirstSyncLandOnce) {
  FaultRun run(*server, std::string("leaf folders moved during the first sync") +
                            (onDemand() ? " (on demand)" : " (whole file)"));
  run.setOnDemand(onDemand());
  std::map<std::string, std::string> files;
  for (int parent = 0; parent < kParents; ++parent) {
    for (int leaf = 0; leaf < kLeaves; ++leaf) {
      for (const char* name : {"a.txt", "b.txt"}) {
        const std::string path = leafPath(parent, leaf) + name;
        files[path] = contentOf(path);
      }
    }
  }
  run.seedServer(files);
  const std::vector<Move> moves = movesOfTheRun();
  ASSERT_EQ(moves.size(), static_cast<size_t>(kMoves));
  run.server().clearLog();

  // The first moves land while the first pass lists the tree, one after each listing
  // request from the 41st on (the parents and the first leaves are listed by then).
  json whileListed = json::array();
  for (int index = 0; index < kMovesWhileListed; ++index)
    whileListed.push_back(moveOf(moves[index]));
  run.server().addFault({{"method", "PROPFIND"},
                         {"path", FaultRun::home() + "/"},
                         {"prefix", true},
                         {"skip", 40},
                         {"with_credentials", true},
                         {"then_move", whileListed}});
  run.start();
  run.countFault(kMovesWhileListed);

  // The others while the folder fills: from the first leaf folder made here on, one
  // every few milliseconds, as another client working through a tree.
  auto leafMade = [&run] {
    for (int parent = 0; parent < kParents; ++parent) {
      for (int leaf = 0; leaf < kLeaves; ++leaf) {
        if (std::filesystem::exists(run.syncRoot() + "/" + leafPath(parent, leaf))) return true;
      }
    }
    return false;
  };
  ASSERT_TRUE(ov::test::waitUntil(leafMade, kSettle))
      << run.describe("the first sync made no folder");
  for (int index = kMovesWhileListed; index < kMoves; ++index) {
    run.server().control("POST", "move", moveOf(moves[index]));
    run.countFault();
    // the pace of the other client, not a wait for anything
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  run.server().clearFaults();

  std::string why;
  const bool converged = run.waitConverged(kSettle, why);
  run.line(run.bytesLost());
  EXPECT_TRUE(converged) << run.describe(why);
  figures(run, moves, files.size(), "synced");

  // What the sync left stays as it is through a restart, and nothing comes back.
  ASSERT_TRUE(run.stop()) << run.describe("the process did not stop cleanly");
  EXPECT_EQ(run.integrityCheck(), "ok");
  run.server().clearLog();
  run.start();
  // The start's first pass lists every folder again before the figures are taken.
  const int folders = 1 + kParents + kParents * kLeaves;
  EXPECT_TRUE(ov::test::waitUntil(
      [&run, folders] {
        const json counts = run.server().control("GET", "log/counts?path=" + FaultRun::home());
        return counts.value("PROPFIND", 0) >= folders;
      },
      kSettle))
      << run.describe("the restart listed the tree no more");
  const bool again = run.waitConverged(kSettle, why);
  EXPECT_TRUE(again) << run.describe(why);
  figures(run, moves, files.size(), "restarted");
  stopAndCheck(run);
}

INSTANTIATE_TEST_SUITE_P(, FirstSyncMoves, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return info.param ? "Placeholders" : "Downloads";
                         });

}  // namespace
}  // namespace faults
}  // namespace pvtest
