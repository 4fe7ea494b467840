// The fault-run scenarios of reads that meet another version of a file, in whole-file
// and in on-demand mode. A read gets one version of the file, never parts of two: also
// from a server or proxy that passes over If-Match on a GET, answers without an ETag, or
// sends a 206 whose body runs past its range, while another client saves a longer
// version between the requests of the read. A save with ">" over an online-only file
// needs none of its old bytes, and an online-only file that another client just changed
// opens with the new version. Each scenario prints one line: files, bytes lost, bytes
// that differ (the two trees', and those of reads that were no version of the file),
// copies made up (of bytes that are no version of their own, or beyond the conflicts
// the scenario makes); all must be 0. Skipped, with the reason printed, where the
// machine cannot mount.

#include <sys/wait.h>

#include <cstdio>
#include <random>
#include <sstream>

#include "PVFaultShell.h"
#include "PVFaultSuiteFixture.h"

namespace pvtest {
namespace faults {
namespace {

// `size` lower-case letters from a generator seeded with `seed`: a version another
// client writes (the server's "then_write" takes text).
std::string randomText(size_t size, unsigned seed) {
  std::mt19937 random(seed);
  std::string text(size, 'a');
  for (char& c : text) c = static_cast<char>('a' + random() % 26);
  return text;
}

// One scenario's run and its figures, printed as its line when it ends.
class VersionRun {
 public:
  VersionRun(pv::test::PVTestServer& server, const std::string& scenario, bool onDemand)
      : _run(server, scenario + (onDemand ? " (on demand)" : " (whole file)")),
        _onDemand(onDemand) {
    _run.setOnDemand(onDemand);
  }
  ~VersionRun() {
    char text[320];
    std::snprintf(text, sizeof text,
                  "%-62s files %4d  bytes lost %8lld  bytes that differ %8lld  copies made up %2d",
                  _run.scenario().c_str(), _files, static_cast<long long>(_lost),
                  static_cast<long long>(_differ), _madeUp);
    std::cout << "[versions] " << text << std::endl;
  }

  FaultRun& run() { return _run; }
  bool onDemand() const { return _onDemand; }
  std::string path(const std::string& relative) const { return _run.syncRoot() + "/" + relative; }

  // Seeds `files`, starts, and waits until the client is quiet with each of them on the
  // disk; on demand each is made online-only again then, as a placeholder not yet read.
  bool startWith(const std::map<std::string, std::string>& files) {
    _run.seedServer(files);
    _run.start();
    std::string why;
    if (!_run.waitConverged(kConverge, why)) {
      ADD_FAILURE() << _run.describe("never quiet after the start: " + why);
      return false;
    }
    if (!_onDemand) return true;
    for (const auto& file : files) {
      if (!_run.makeOnlineOnly(file.first)) {
        ADD_FAILURE() << _run.describe(file.first + " cannot be made online-only");
        return false;
      }
    }
    return true;
  }

  // A program reading `relative` whole; what it read that is none of `versions` counts
  // as bytes that differ.
  CommandRun read(const std::string& relative, const std::vector<std::string>& versions) {
    const CommandRun ran = runCommand("cat " + shellWord(path(relative)));
    bool one = false;
    for (const std::string& version : versions) one = one || ran.output == version;
    if (ran.ok && !one) {
      _differ += static_cast<int64_t>(ran.output.size());
      ADD_FAILURE() << _run.scenario() << ": " << relative << " read as " << ran.output.size()
                    << " bytes that are no version of it";
    }
    return ran;
  }

  // Tells the client of another client's change of `relative`, as the server does.
  void push(const std::string& relative) {
    _run.server().control("POST", "sync/push",
                          {{"path", FaultRun::home() + "/" + relative}, {"action", "update"}});
  }

  // Waits until the client is quiet, then counts: bytes lost, bytes that differ between
  // the trees, and the copies made up: those of bytes equal to the file beside them or
  // to no version kept, and those beyond `conflicts` (files two clients changed at once,
  // each of which keeps one copy).
  void settle(const std::string& step, int conflicts = 0) {
    std::string why;
    const bool quiet = _run.waitConverged(kConverge, why);
    EXPECT_TRUE(quiet) << _run.describe(step + ": never quiet: " + why);
    _lost += _run.bytesLost();
    const FaultTree server = _run.serverTree();
    const FaultTree local = _run.localTree();
    int copies = 0;
    int aside = 0;
    std::set<std::string> kept;
    for (const auto& entry : server) kept.insert(entry.second.sha256);
    _files = 0;
    for (const auto& entry : local) {
      if (entry.first.back() == '/') continue;
      ++_files;
      if (entry.first.find(kCopyMark) != std::string::npos) ++copies;
      auto found = server.find(entry.first);
      if (found == server.end()) {
        if (entry.first.find(kCopyMark) == std::string::npos) _differ += entry.second.size;
      } else if (!(found->second == entry.second)) {
        _differ += entry.second.size;
      }
    }
    for (const auto& entry : server) {
      if (local.count(entry.first) == 0) _differ += entry.second.size;
    }
    aside = static_cast<int>(_run.identicalCopies().size());
    const int madeUp = aside + std::max(0, copies - conflicts);
    _madeUp += madeUp;
    EXPECT_EQ(_run.bytesLost(), 0) << _run.describe(step + ": versions lost");
    EXPECT_EQ(madeUp, 0) << _run.describe(step + ": copies made up");
  }
  int64_t differ() const { return _differ; }
  // Whether the server holds a file of the bytes `content`, under any name.
  bool onServer(const std::string& content) {
    const std::string sum = sha256Of(content);
    for (const auto& entry : _run.serverTree()) {
      if (entry.second.sha256 == sum) return true;
    }
    return false;
  }

 private:
  FaultRun _run;
  bool _onDemand;
  int _files = 0;
  int64_t _lost = 0;
  int64_t _differ = 0;
  int _madeUp = 0;
};

class VersionFaults : public FaultSuite, public ::testing::WithParamInterface<bool> {
 protected:
  void SetUp() override {
    const std::string reason = cannotMount();
    if (!reason.empty()) GTEST_SKIP() << reason;
  }
  bool onDemand() const { return GetParam(); }
};

// Reads of a file of more than the first block an opener waits for, while another
// client saves a longer version between the read's requests, from servers that answer
// in the ways a table names. On demand a program reads the placeholder (the first block,
// then the rest); in whole-file mode the client downloads the change pushed to it. The
// read gets one version whole, or fails and the next pass decides; the client ends with
// the server's version, nothing mixed stored, nothing sent back.
TEST_P(VersionFaults, AReadGetsOneVersionWhateverTheServerAnswers) {
  VersionRun p(*server, "reads meeting another version", onDemand());
  const std::string home = FaultRun::home() + "/";
  struct Row {
    const char* name;
    const char* file;
    bool saved;                // another client saves the next version between the requests
    std::vector<json> faults;  // on the file's GETs
    bool whole;                // a read on demand gets the file whole
  };
  const json untagged = {{"drop_headers", {"ETag"}}};
  const json passOver = {{"ignore_if_match", true}};
  const std::vector<Row> rows = {
      {"a GET that passes over If-Match", "Mix/ignored.bin", true, {passOver}, false},
      {"a first answer without an ETag",
       "Mix/untagged.bin",
       true,
       {{{"drop_headers", {"ETag"}}, {"times", 1}}, passOver},
       false},
      {"no ETags, If-Match passed over",
       "Mix/bare.bin",
       true,
       {{{"drop_headers", {"ETag"}}, {"ignore_if_match", true}}},
       false},
      {"a server keeping to If-Match", "Mix/honest.bin", true, {}, false},
      {"a 206 whose body runs past its range",
       "Mix/tail.bin",
       false,
       {{{"range_tail", 4096}, {"skip", 1}, {"times", 1}}},
       false},
      {"no ETags, nothing saved meanwhile", "Mix/plain.bin", false, {untagged}, true},
  };
  std::map<std::string, std::string> first;
  std::map<std::string, std::string> next;
  unsigned seed = 300;
  for (const Row& row : rows) {
    first[row.file] = randomBytes(1024 * 1024 + 333, seed++);
    next[row.file] = row.saved ? randomText(1536 * 1024 + 77, seed++) : first[row.file];
  }
  ASSERT_TRUE(p.startWith(first));
  p.run().server().clearLog();
  for (const Row& row : rows) {
    const std::string path = home + row.file;
    // Another client saves the next version once the read's first request is answered.
    if (row.saved) {
      p.run().server().addFault(
          {{"method", "GET"}, {"path", path}, {"times", 1}, {"then_write", next[row.file]}});
      p.run().keep(next[row.file]);
      p.run().release(sha256Of(first[row.file]));
    }
    for (json fault : row.faults) {
      fault["method"] = "GET";
      fault["path"] = path;
      p.run().server().addFault(fault);
    }
  }
  // Every read before the trees are compared, which reads every file.
  for (const Row& row : rows) {
    if (p.onDemand()) {
      const CommandRun read = p.read(row.file, {first[row.file], next[row.file]});
      std::cout << "[versions] " << row.name << ": the read "
                << (read.ok ? "got " : "failed after ") << read.output.size() << " bytes"
                << std::endl;
      if (row.whole) {
        EXPECT_TRUE(read.ok && read.output == first[row.file]) << row.name;
      }
    } else {
      // The change the client downloads: a version of its own between the two.
      const std::string between = randomBytes(1024 * 1024 + 999, seed++);
      p.run().seedServer({{row.file, between}});
      if (row.saved) {
        p.run().release(sha256Of(between));
      } else {
        next[row.file] = between;
      }
      p.push(row.file);
      const std::string path = home + row.file;
      ASSERT_TRUE(ov::test::waitUntil(
          [&] {
            for (const json& entry : p.run().server().requestLog()) {
              if (entry.value("method", "") == "GET" && entry.value("path", "") == path &&
                  entry.value("status", 0) / 100 == 2 &&
                  (entry.value("then", false) || !row.saved)) {
                return true;
              }
            }
            return false;
          },
          kConverge))
          << p.run().describe(std::string(row.name) + ": no download met the change");
    }
  }
  p.run().server().clearFaults();
  for (const Row& row : rows) p.push(row.file);
  p.settle("the reads");
  for (const Row& row : rows) {
    EXPECT_TRUE(p.run().readLocal(row.file) == next[row.file]) << row.name;
  }
  EXPECT_EQ(p.differ(), 0);
  stopAndCheck(p.run());
}

// An online-only file (a file in whole-file mode) that another client has just replaced
// by a longer version the client has not fetched yet. A save with ">" works without any
// of the old bytes, and keeps both the user's words and the other client's version; a
// program reading a file reads the new version whole, whether the client has not heard
// of it yet or has listed it and waits for its download.
TEST_P(VersionFaults, AFileAnotherClientJustChangedStillOpens) {
  VersionRun p(*server, "opens after another client's longer version", onDemand());
  const std::map<std::string, std::string> first = {
      {"Open/save.txt", "v1 save"}, {"Open/read.txt", "v1 read"}, {"Open/listed.txt", "v1 listed"}};
  ASSERT_TRUE(p.startWith(first));
  const std::string save = randomText(328, 41);
  const std::string read = randomText(5000, 42);
  const std::string listed = randomText(200 * 1024 + 3, 43);
  const std::string mine = "the user's own words, saved over the file\n";
  // Another client's versions, not told to the client yet.
  p.run().seedServer({{"Open/save.txt", save}, {"Open/read.txt", read}});

  const CommandRun opened = p.read("Open/read.txt", {first.at("Open/read.txt"), read});
  EXPECT_TRUE(opened.ok) << "the read failed";
  if (p.onDemand()) {
    EXPECT_TRUE(opened.output == read) << opened.output.size() << " bytes";
  }
  const CommandRun saved = runCommand("sh -c " + shellWord("printf '%s' \"$0\" > \"$1\"") + " " +
                                      shellWord(mine) + " " + shellWord(p.path("Open/save.txt")));
  // The user's words must be somewhere in the end, whether the save went through or not.
  p.run().keep(mine);
  EXPECT_TRUE(saved.ok) << "the save failed";
  if (saved.ok) {
    // The client takes the save for the user's edit, meets the other client's version
    // and keeps both: the user's words reach the server too.
    EXPECT_TRUE(ov::test::waitUntil([&] { return p.onServer(mine); }, kConverge))
        << p.run().describe("the save never reached the server");
  }

  // Listed by the client, its download held back: a program opens it meanwhile.
  p.run().server().addFault({{"method", "GET"},
                             {"path", FaultRun::home() + "/Open/listed.txt"},
                             {"times", 1},
                             {"hold", 60},
                             {"hold_after", 0}});
  p.run().seedServer({{"Open/listed.txt", listed}});
  p.push("Open/listed.txt");
  ASSERT_TRUE(waitHeld(p.run(), "GET", FaultRun::home() + "/Open/listed.txt", 120s))
      << p.run().describe("the client never fetched the listed version");
  const CommandRun late = p.read("Open/listed.txt", {first.at("Open/listed.txt"), listed});
  EXPECT_TRUE(late.ok) << "the read failed";
  if (p.onDemand()) {
    EXPECT_TRUE(late.output == listed) << late.output.size() << " bytes";
  }
  releaseHolds(p.run());
  p.run().server().clearFaults();

  p.push("Open/save.txt");
  p.push("Open/read.txt");
  // The save and the other client's version are a conflict: each is kept, one as a copy.
  p.settle("the opens", saved.ok ? 1 : 0);
  EXPECT_TRUE(p.run().readLocal("Open/read.txt") == read);
  EXPECT_TRUE(p.run().readLocal("Open/listed.txt") == listed);
  stopAndCheck(p.run());
}

INSTANTIATE_TEST_SUITE_P(Versions, VersionFaults, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return std::string(info.param ? "OnDemand" : "WholeFile");
                         });

}  // namespace
}  // namespace faults
}  // namespace pvtest
