// The program scenarios: real programs (git, tar, cp, unzip, rsync, mkdir, sqlite3, vim,
// python3, truncate, fallocate) work on the mounted sync folder as a user's programs do,
// in whole-file and in on-demand mode. After each step the run waits until the client is
// quiet (the trees and the state database agree, twice in a row), then compares the
// server's tree with the local tree byte for byte. Each scenario prints one line:
// scenario, files, bytes not on the server, bytes that differ, copies made up; the last
// three must be 0.
//
// Symbolic links are the machine's own: the local listing leaves them out, so they stay
// in the folder as they are and never reach the server (a link to a file of the folder
// still has its target synchronised as that file). A hard link is one more name of a
// regular file: each name reaches the server as a file of its own with the same bytes.
//
// On-demand reads: programs that only read (git status, tar c, sha256sum, sqlite3
// -readonly) hydrate placeholders, and a hydration is no change of the user's: the server
// receives no PUT or other write, and no " (Local Copy)" appears, even when another
// client changes the file while it is being read.

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>

#include "PVFaultShell.h"
#include "PVFaultSuiteFixture.h"

#ifndef PV_SOURCE_DIR
#define PV_SOURCE_DIR ""
#endif

namespace pvtest {
namespace faults {
namespace {

namespace fs = std::filesystem;

// What a program printed (standard output and error) and how it ended.
struct Ran {
  int status = -1;
  std::string output;
  bool ok() const { return status == 0; }
};

// The outcome of one comparison of the two trees.
struct Tally {
  int files = 0;
  int64_t notOnServer = 0;  // bytes of local files the server does not hold
  int64_t differ = 0;       // bytes of files whose two sides differ, or only on the server
  int copies = 0;           // " (Local Copy)" files on either side
  std::vector<std::string> where;
};

Tally compareTrees(const FaultTree& server, const FaultTree& local) {
  Tally tally;
  for (const auto& entry : local) {
    const bool folder = entry.first.back() == '/';
    if (!folder) ++tally.files;
    if (entry.first.find(kCopyMark) != std::string::npos) ++tally.copies;
    auto found = server.find(entry.first);
    if (found == server.end()) {
      tally.notOnServer += entry.second.size;
      tally.where.push_back("only here: " + entry.first);
    } else if (!folder && !(found->second == entry.second)) {
      tally.differ += entry.second.size;
      tally.where.push_back("differs: " + entry.first);
    }
  }
  for (const auto& entry : server) {
    if (local.count(entry.first) != 0) continue;
    if (entry.first.find(kCopyMark) != std::string::npos) ++tally.copies;
    tally.differ += entry.second.size;
    tally.where.push_back("only on the server: " + entry.first);
  }
  return tally;
}

// The files below `root` (relative path -> bytes), links left out.
std::map<std::string, std::string> filesBelow(const std::string& root, const std::string& prefix) {
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (entry.is_symlink() || !entry.is_regular_file()) continue;
    files[prefix + entry.path().lexically_relative(root).string()] =
        ov::test::readAll(entry.path().string());
  }
  return files;
}

// One scenario: a fault run without faults, the programs it runs, and the sums of its
// comparisons, printed as the scenario's line when it ends.
class ProgramRun {
 public:
  ProgramRun(pv::test::PVTestServer& server, const std::string& scenario, bool onDemand)
      : _run(server, scenario + (onDemand ? " (on demand)" : " (whole file)")) {
    _run.setOnDemand(onDemand);
    fs::create_directories(_run.scratch("home"));
    fs::create_directories(_run.scratch("src"));
  }
  ~ProgramRun() {
    char text[320];
    std::snprintf(text, sizeof text,
                  "%-52s files %5d  bytes not on the server %9lld  bytes that differ %9lld  "
                  "copies made up %3d",
                  _run.scenario().c_str(), _files, static_cast<long long>(_notOnServer),
                  static_cast<long long>(_differ), _copies);
    std::cout << "[programs] " << text << std::endl;
  }

  FaultRun& run() { return _run; }
  std::string root() const { return _run.syncRoot(); }
  std::string scratch(const std::string& relative) const { return _run.scratch(relative); }

  // `command` run by /bin/sh in `dir` (relative to the sync folder unless absolute),
  // with a home of its own and a fixed author for git.
  Ran sh(const std::string& command, const std::string& dir = "") {
    const std::string where =
        !dir.empty() && dir.front() == '/' ? dir : root() + (dir.empty() ? "" : "/" + dir);
    const std::string full = "export HOME=" + shellWord(scratch("home")) +
                             " LC_ALL=C.UTF-8 GIT_CONFIG_NOSYSTEM=1"
                             " GIT_AUTHOR_NAME=Alice GIT_AUTHOR_EMAIL=alice@example.invalid"
                             " GIT_COMMITTER_NAME=Alice GIT_COMMITTER_EMAIL=alice@example.invalid"
                             " && cd " +
                             shellWord(where) + " && { " + command + "\n} 2>&1";
    Ran ran;
    FILE* pipe = ::popen(full.c_str(), "r");
    if (!pipe) return ran;
    char buffer[65536];
    size_t count;
    while ((count = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
      ran.output.append(buffer, count);
    const int status = ::pclose(pipe);
    ran.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return ran;
  }

  // Waits until the client is quiet after `step`, then compares the trees. False (with
  // the failures added) when it never got quiet, the trees differ or copies appeared.
  bool settle(const std::string& step) {
    std::string why;
    bool quiet = _run.waitConverged(kConverge, why);
    if (quiet) {
      // quiet means still in agreement a moment later, with nothing more on its way
      std::this_thread::sleep_for(1s);
      quiet = _run.waitConverged(kConverge, why);
    }
    const Tally tally = compareTrees(_run.serverTree(), _run.localTree());
    _files = tally.files;
    _notOnServer += tally.notOnServer;
    _differ += tally.differ;
    _copies += tally.copies;
    const bool sound = quiet && tally.where.empty() && tally.copies == 0;
    EXPECT_TRUE(sound) << failure(step, quiet ? "" : "never quiet: " + why, tally);
    return sound;
  }

  // Runs `command` as a step: it must succeed, then `settle`.
  bool step(const std::string& name, const std::string& command, const std::string& dir = "") {
    const Ran ran = sh(command, dir);
    EXPECT_TRUE(ran.ok()) << _run.scenario() << ": " << name << " ended with " << ran.status
                          << ":\n"
                          << ran.output;
    return ran.ok() && settle(name);
  }

  // How many requests of `method` the server received for `display` (a display path
  // under alice's home; the whole home when empty) or below it.
  int requests(const std::string& method, const std::string& display = "") {
    const json counts =
        _run.server().control("GET", "log/counts?path=" + FaultRun::home() + "/" + display);
    return counts.value(method, 0);
  }
  // The requests that changed one of `files` on the server, or made a folder.
  std::string writesTo(const std::map<std::string, std::string>& files) {
    std::map<std::string, int> counts;
    for (const auto& file : files) {
      for (const char* method : {"PUT", "DELETE", "MOVE", "PROPPATCH"}) {
        counts[method] += requests(method, file.first);
      }
    }
    counts["MKCOL"] = requests("MKCOL");
    std::string out;
    for (const auto& count : counts) {
      if (count.second == 0) continue;
      out += (out.empty() ? "" : ", ") + count.first + " " + std::to_string(count.second);
    }
    return out;
  }
  // A change of the user's in each of `folders` and a restart: the passes that list
  // those folders again, and the full pass after the start, see the files read.
  bool passesOver(const std::vector<std::string>& folders) {
    for (const std::string& folder : folders) {
      _run.writeLocal(folder + "/mine.txt", "the user's own file in " + folder);
    }
    if (!settle("a change of the user's beside the files read")) return false;
    EXPECT_TRUE(_run.stop()) << _run.describe("the process did not stop cleanly");
    _run.start();
    return settle("a restart");
  }

  // Waits until every file of `files` is a placeholder (or a file) in sync, without
  // reading it.
  bool placed(const std::map<std::string, std::string>& files) {
    const auto end = std::chrono::steady_clock::now() + kConverge;
    while (std::chrono::steady_clock::now() < end) {
      const auto rows = _run.rows();
      bool all = true;
      for (const auto& file : files) {
        auto row = rows.find(file.first);
        all = all && row != rows.end() && row->second["local"] == 1 && row->second["remote"] == 2 &&
              _run.localExists(file.first);
        if (!all) break;
      }
      if (all) return true;
      std::this_thread::sleep_for(200ms);
    }
    return false;
  }

  std::string failure(const std::string& step, const std::string& why, const Tally& tally) {
    std::ostringstream out;
    out << _run.scenario() << ": after " << step << ": " << why << "\n";
    out << "bytes not on the server " << tally.notOnServer << ", bytes that differ " << tally.differ
        << ", copies made up " << tally.copies << "\n";
    for (size_t i = 0; i < tally.where.size() && i < 30; ++i) out << "  " << tally.where[i] << "\n";
    if (tally.where.size() > 30) out << "  ... " << tally.where.size() - 30 << " more\n";
    std::string log = _run.childLog();
    if (log.size() > 6000) log = "...\n" + log.substr(log.size() - 6000);
    out << "end of the log of the synchronising process:\n" << log;
    return out.str();
  }

 private:
  FaultRun _run;
  int _files = 0;
  int64_t _notOnServer = 0;
  int64_t _differ = 0;
  int _copies = 0;
};

// A small project tree: nested folders, text and binary files of several sizes.
void writeProjectTree(const std::string& root) {
  for (int i = 0; i < 24; ++i) {
    const std::string dir =
        root + "/proj/part" + std::to_string(i % 4) + "/sub" + std::to_string(i % 3);
    fs::create_directories(dir);
    std::ofstream(dir + "/file" + std::to_string(i) + ".dat", std::ios::binary)
        << randomBytes(1000 + static_cast<size_t>(i) * 3000, 900 + i);
  }
  std::ofstream(root + "/proj/README.txt") << "a project\n";
  std::ofstream(root + "/proj/empty.txt");
}

class ProgramScenarios : public FaultSuite, public ::testing::WithParamInterface<bool> {
 protected:
  void SetUp() override {
    const std::string reason = cannotMount();
    if (!reason.empty()) GTEST_SKIP() << reason;
  }
  bool onDemand() const { return GetParam(); }
};

// A clone of the project's own repository (at depth 1: about 900 files), then git
// status, git gc and a commit.
TEST_P(ProgramScenarios, GitCloneStatusGcCommit) {
  const std::string source = PV_SOURCE_DIR;
  if (source.empty() ||
      std::system(
          ("git -C " + shellWord(source) + " rev-parse --git-dir >/dev/null 2>&1").c_str()) != 0) {
    GTEST_SKIP() << "the source tree is no git repository";
  }
  ProgramRun p(*server, "git clone, status, gc, commit", onDemand());
  p.run().start();
  ASSERT_TRUE(p.settle("start"));
  ASSERT_TRUE(
      p.step("git clone", "git clone -q --depth 1 " + shellWord("file://" + source) + " repo"));
  const Ran status = p.sh("git status --porcelain", "repo");
  EXPECT_TRUE(status.ok() && status.output.empty()) << status.output;
  ASSERT_TRUE(p.settle("git status"));
  ASSERT_TRUE(p.step("git gc", "git gc -q", "repo"));
  ASSERT_TRUE(p.step("git commit",
                     "echo 'one more line' >> README.md && git add -A && git commit -q -m edit",
                     "repo"));
  const Ran fsck = p.sh("git fsck --no-progress && git status --porcelain", "repo");
  EXPECT_TRUE(fsck.ok() && fsck.output.empty()) << fsck.output;
  stopAndCheck(p.run());
}

// tar x of a tree with empty files and an empty folder, names of 255 bytes, the same name
// in NFC and in NFD, symbolic links (to a file, to a folder, dangling) and a hard link.
TEST_P(ProgramScenarios, TarExtract) {
  ProgramRun p(*server, "tar x", onDemand());
  const std::string src = p.scratch("src/tree");
  fs::create_directories(src + "/empty/nothing");
  for (int i = 0; i < 4; ++i) std::ofstream(src + "/empty/e" + std::to_string(i));
  fs::create_directories(src + "/names");
  std::ofstream(src + "/names/" + std::string(251, 'n') + ".txt") << "long ascii name";
  std::string wide;  // 127 two-byte letters and one more byte: 255 bytes
  for (int i = 0; i < 127; ++i) wide += "\xC3\xA9";
  std::ofstream(src + "/names/" + wide + "x") << "long name of two-byte letters";
  std::ofstream(src + "/names/caf\xC3\xA9.txt") << "composed";
  std::ofstream(src + "/names/cafe\xCC\x81.txt") << "decomposed";
  fs::create_directories(src + "/plain");
  std::ofstream(src + "/plain/a.txt") << "target of the links";
  std::ofstream(src + "/plain/b.bin", std::ios::binary) << randomBytes(70000, 3);
  fs::create_directories(src + "/links");
  fs::create_symlink("../plain/a.txt", src + "/links/to-file");
  fs::create_symlink("../plain", src + "/links/to-folder");
  fs::create_symlink("missing", src + "/links/dangling");
  fs::create_hard_link(src + "/plain/a.txt", src + "/links/hard.txt");
  ASSERT_TRUE(p.sh("tar cf " + shellWord(p.scratch("tree.tar")) + " .", src).ok());

  p.run().start();
  ASSERT_TRUE(p.settle("start"));
  ASSERT_TRUE(
      p.step("tar x", "mkdir tree && tar xf " + shellWord(p.scratch("tree.tar")) + " -C tree"));
  // the links stay here as they were, and none of them reached the server
  EXPECT_EQ(fs::read_symlink(p.root() + "/tree/links/to-folder").string(), "../plain");
  EXPECT_EQ(fs::read_symlink(p.root() + "/tree/links/dangling").string(), "missing");
  const FaultTree server = p.run().serverTree();
  for (const char* link : {"tree/links/to-file", "tree/links/to-folder", "tree/links/dangling",
                           "tree/links/to-folder/"}) {
    EXPECT_EQ(server.count(link), 0u) << link;
  }
  EXPECT_EQ(p.run().readLocal("tree/links/hard.txt"), "target of the links");
  stopAndCheck(p.run());
}

// cp -r, unzip and rsync -a of a project tree, and mkdir -p with files at every level in
// one burst.
TEST_P(ProgramScenarios, CopyUnzipRsyncMkdir) {
  ProgramRun p(*server, "cp -r, unzip, rsync -a, mkdir -p", onDemand());
  writeProjectTree(p.scratch("src"));
  ASSERT_TRUE(p.sh("zip -qr " + shellWord(p.scratch("proj.zip")) + " proj", p.scratch("src")).ok());
  p.run().start();
  ASSERT_TRUE(p.settle("start"));
  ASSERT_TRUE(p.step("mkdir -p",
                     "mkdir -p burst/a/b/c/d && for d in burst burst/a burst/a/b "
                     "burst/a/b/c burst/a/b/c/d; do echo \"$d\" > \"$d/level.txt\"; done"));
  ASSERT_TRUE(p.step("cp -r", "cp -r " + shellWord(p.scratch("src/proj")) + " copied"));
  ASSERT_TRUE(p.step("unzip", "unzip -q " + shellWord(p.scratch("proj.zip")) + " -d unzipped"));
  ASSERT_TRUE(
      p.step("rsync -a", "rsync -a " + shellWord(p.scratch("src/proj") + "/") + " synced/"));
  // rsync again over changed sources: its temporary files are renamed over the old ones
  ASSERT_TRUE(p.sh("for f in part1/sub1/*.dat; do head -c 5000 /dev/urandom >> \"$f\"; done",
                   p.scratch("src/proj"))
                  .ok());
  ASSERT_TRUE(
      p.step("rsync -a again", "rsync -a " + shellWord(p.scratch("src/proj") + "/") + " synced/"));
  stopAndCheck(p.run());
}

// SQLite databases in rollback-journal and in WAL mode, each changed in transactions by
// several sqlite3 processes in a row.
TEST_P(ProgramScenarios, SqliteRollbackAndWal) {
  ProgramRun p(*server, "sqlite3 rollback and WAL", onDemand());
  p.run().start();
  ASSERT_TRUE(p.settle("start"));
  const std::string rows =
      "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < 150) ";
  for (const std::string mode : {"DELETE", "WAL"}) {
    const std::string db = "db/" + mode + ".sqlite";
    ASSERT_TRUE(p.step(mode + ": create",
                       "mkdir -p db && sqlite3 " + db + " \"PRAGMA journal_mode=" + mode +
                           "; CREATE TABLE t(id INTEGER PRIMARY KEY, v BLOB); BEGIN; INSERT "
                           "INTO t(v) " +
                           rows + "SELECT randomblob(3000) FROM c; COMMIT;\" >/dev/null"));
    std::string burst;
    for (int i = 0; i < 5; ++i) {
      burst += "sqlite3 " + db +
               " \"BEGIN; UPDATE t SET v = randomblob(2000) WHERE id % 5 = " + std::to_string(i) +
               "; INSERT INTO t(v) " + rows +
               "SELECT randomblob(500) FROM c; DELETE FROM t WHERE id % 11 = " + std::to_string(i) +
               "; COMMIT;\" && ";
    }
    ASSERT_TRUE(p.step(mode + ": five transactions", burst + "true"));
    const Ran check = p.sh("sqlite3 " + db + " 'PRAGMA integrity_check'");
    EXPECT_EQ(check.output, "ok\n");
  }
  stopAndCheck(p.run());
}

// An editor's atomic save (a temporary file written, flushed to disk and renamed over the
// file) ten times in a row, then vim with its ways of keeping a backup while it writes.
TEST_P(ProgramScenarios, EditorSaves) {
  ProgramRun p(*server, "atomic saves, vim backups", onDemand());
  p.run().start();
  ASSERT_TRUE(p.settle("start"));
  fs::create_directories(p.root() + "/notes");
  std::ofstream(p.root() + "/notes/doc.txt") << "first\n";
  ASSERT_TRUE(p.settle("first version"));
  for (int i = 0; i < 10; ++i) {
    std::string temp = p.root() + "/notes/.doc.txt.XXXXXX";
    const int fd = ::mkstemp(temp.data());
    ASSERT_GE(fd, 0);
    const std::string content = "save " + std::to_string(i) + "\n" + randomBytes(4000, 700 + i);
    ASSERT_EQ(::write(fd, content.data(), content.size()), static_cast<ssize_t>(content.size()));
    ASSERT_EQ(::fsync(fd), 0);
    ::close(fd);
    ASSERT_EQ(std::rename(temp.c_str(), (p.root() + "/notes/doc.txt").c_str()), 0);
  }
  ASSERT_TRUE(p.settle("ten atomic saves"));

  std::string text;
  for (int i = 0; i < 200; ++i) text += "line " + std::to_string(i) + "\n";
  std::ofstream(p.root() + "/notes/vim.txt") << text;
  ASSERT_TRUE(p.settle("a file to edit"));
  // 'backupskip' would leave out files under /tmp, where the run's folders are
  const std::string vim = "vim -es -N -u NONE -i NONE -c 'set backupskip=' ";
  // backupcopy=yes: the backup is a copy and the file is written in place; no: the file
  // is renamed to the backup and written anew ('backup' keeps the backup); auto: vim picks
  // one, and without 'writebackup' writes in place with no backup at all
  const std::vector<std::pair<std::string, std::string>> modes = {
      {"vim backupcopy=yes writebackup", "set backupcopy=yes writebackup nobackup"},
      {"vim backupcopy=no backup", "set backupcopy=no writebackup backup"},
      {"vim backupcopy=auto nowritebackup", "set backupcopy=auto nowritebackup nobackup"}};
  int round = 0;
  for (const auto& mode : modes) {
    ASSERT_TRUE(p.step(mode.first,
                       vim + "-c " + shellWord(mode.second) + " -c " +
                           shellWord("%s/^line " + std::to_string(round) + "/LINE/") +
                           " -c 'wq' vim.txt",
                       "notes"));
    ++round;
  }
  EXPECT_TRUE(p.run().localExists("notes/vim.txt~")) << "'backup' keeps vim's backup";
  stopAndCheck(p.run());
}

// An editor keeps a file open across its upload: vim writes it, the client uploads that
// version, and vim writes it again. The upload leaves the file's times as vim's write made
// them, so vim finds the file as it left it and writes without asking; had the upload
// rewritten them, batch-mode vim refuses the second write ("changed since reading it").
TEST_P(ProgramScenarios, AnEditorWritesAgainAfterTheUpload) {
  ProgramRun p(*server, "vim writes again after the upload", onDemand());
  p.run().start();
  ASSERT_TRUE(p.settle("start"));
  fs::create_directories(p.root() + "/notes");
  std::string text;
  for (int i = 0; i < 50; ++i) text += "line " + std::to_string(i) + "\n";
  std::ofstream(p.root() + "/notes/visit.txt") << text;
  ASSERT_TRUE(p.settle("a file to edit"));
  const std::string flag = p.scratch("uploaded");
  const std::string vim = "vim -es -N -u NONE -i NONE -c 'set backupskip=' ";
  // vim waits (in a shell it starts) until the test has seen its first write uploaded;
  // a refused write leaves vim's status at 0 in batch mode, the file tells
  auto editor = std::async(std::launch::async, [&] {
    return p.sh(vim + "-c '%s/^line 0$/FIRST/' -c 'w' -c " +
                    shellWord("call system(\"while [ ! -e " + flag + " ]; do sleep 0.1; done\")") +
                    " -c '%s/^line 1$/SECOND/' -c 'w' -c 'q' visit.txt < /dev/null",
                "notes");
  });
  std::string first = text;
  first.replace(0, std::string("line 0").size(), "FIRST");
  // polled every 200 ms: each look reads the server's whole tree
  bool uploaded = false;
  const auto end = std::chrono::steady_clock::now() + kConverge;
  while (!uploaded && std::chrono::steady_clock::now() < end &&
         editor.wait_for(200ms) != std::future_status::ready) {
    const FaultTree remote = p.run().serverTree();
    auto there = remote.find("notes/visit.txt");
    std::string why;
    uploaded =
        there != remote.end() && there->second.sha256 == sha256Of(first) && p.run().converged(why);
  }
  std::ofstream(flag) << "";
  ASSERT_EQ(editor.wait_for(120s), std::future_status::ready);
  const Ran ran = editor.get();
  ASSERT_TRUE(uploaded) << p.run().describe("vim's first write was not uploaded") << ran.output;
  EXPECT_TRUE(ran.ok()) << "vim ended with " << ran.status << ":\n" << ran.output;
  std::string second = first;
  second.replace(second.find("line 1\n"), std::string("line 1").size(), "SECOND");
  EXPECT_TRUE(p.run().readLocal("notes/visit.txt") == second)
      << "vim's second write is not in the file:\n"
      << p.run().readLocal("notes/visit.txt").substr(0, 40);
  ASSERT_TRUE(p.settle("vim's second write"));
  stopAndCheck(p.run());
}

// Writes through a shared mapping, appends to a file held open, truncate and fallocate.
TEST_P(ProgramScenarios, MmapAppendTruncateFallocate) {
  ProgramRun p(*server, "mmap, append, truncate, fallocate", onDemand());
  p.run().start();
  ASSERT_TRUE(p.settle("start"));
  fs::create_directories(p.root() + "/ops");
  std::ofstream(p.root() + "/ops/mapped.bin", std::ios::binary) << randomBytes(256 * 1024, 41);
  ASSERT_TRUE(p.settle("a file to map"));
  ASSERT_TRUE(p.step("mmap write",
                     "python3 -c 'import mmap\n"
                     "with open(\"ops/mapped.bin\", \"r+b\") as f:\n"
                     "    m = mmap.mmap(f.fileno(), 0)\n"
                     "    m[100000:104096] = b\"M\" * 4096\n"
                     "    m.flush()\n"
                     "    m.close()'"));
  // the file stays open across several writes a while apart: the client may take the
  // file in between, but must end with all of it
  ASSERT_TRUE(p.step("append while open",
                     "exec 3>>ops/log.txt && for i in 1 2 3; do echo \"entry $i\" >&3; "
                     "sleep 1; done && exec 3>&-"));
  ASSERT_TRUE(p.step("truncate shorter", "truncate -s 1000 ops/mapped.bin"));
  ASSERT_TRUE(p.step("truncate longer", "truncate -s 300K ops/mapped.bin"));
  ASSERT_TRUE(p.step("fallocate", "fallocate -l 1M ops/allocated.bin"));
  stopAndCheck(p.run());
}

// A set of npm packages in `dir` (outside the sync folder): `count` tarballs as `npm
// pack` makes them, each with nested dist/ folders of several files, and a project's
// package.json that depends on all of them through file: addresses, so that npm installs
// without a network. Returns the package.json text.
std::string writePackageSet(ProgramRun& p, const std::string& dir, int count) {
  std::string dependencies;
  for (int i = 0; i < count; ++i) {
    const std::string name = "pkg" + std::to_string(i);
    const std::string root = dir + "/src/" + name + "/package";
    for (const char* sub : {"/dist/esm", "/dist/cjs", "/lib/util"}) {
      fs::create_directories(root + sub);
    }
    std::ofstream(root + "/package.json") << "{\"name\":\"" << name << "\",\"version\":\"1.0." << i
                                          << "\",\"main\":\"dist/cjs/index.js\"}\n";
    std::ofstream(root + "/dist/cjs/index.js") << "module.exports = " << i << ";\n";
    for (int j = 0; j < 8; ++j) {
      const std::string file = "/m" + std::to_string(j) + ".js";
      std::ofstream(root + "/dist/esm" + file, std::ios::binary)
          << randomBytes(200 + static_cast<size_t>(i * 37 + j * 400), 7000 + i * 10 + j);
      std::ofstream(root + "/dist/cjs" + file, std::ios::binary)
          << randomBytes(100 + static_cast<size_t>(i * 13 + j * 300), 8000 + i * 10 + j);
      std::ofstream(root + "/lib/util" + file) << "exports.v = " << j << ";\n";
    }
    const Ran packed =
        p.sh("tar -czf " + shellWord(dir + "/" + name + ".tgz") + " package", dir + "/src/" + name);
    EXPECT_TRUE(packed.ok()) << packed.output;
    dependencies += std::string(dependencies.empty() ? "" : ",") + "\"" + name +
                    "\":\"file:" + dir + "/" + name + ".tgz\"";
  }
  return "{\"name\":\"app\",\"version\":\"1.0.0\",\"dependencies\":{" + dependencies + "}}\n";
}

// A burst of many nested folders and files after a restart, in a project of the sync
// folder: an install of 30 packages with the synchronising process killed (SIGKILL) half
// way, a restart, then at once an install that finishes what the kill cut, one package
// removed, the whole tree deleted and installed again. With `npm` it is npm, offline
// (`npm install`, then `npm uninstall`, `rm -rf node_modules` and `npm ci`); without, a
// script that lays the packages out as npm does. Every file ends on the server.
void burstAfterARestart(ProgramRun& p, bool npm) {
  const std::string npmFlags = " --offline --no-audit --no-fund --no-update-notifier";
  const std::string set = p.scratch("packages");
  fs::create_directories(set);
  const std::string manifest = writePackageSet(p, set, 30);
  std::ofstream(p.scratch("src/package.json")) << manifest;
  const std::string install =
      npm ? "npm install" + npmFlags
          : "mkdir -p node_modules && for t in " + shellWord(set) +
                "/*.tgz; do n=$(basename \"$t\" .tgz); mkdir -p node_modules/$n && "
                "tar -xzf \"$t\" -C node_modules/$n --strip-components=1; done";
  p.run().start();
  ASSERT_TRUE(p.settle("start"));
  ASSERT_TRUE(
      p.sh("mkdir -p app && cp " + shellWord(p.scratch("src/package.json")) + " app/").ok());
  ASSERT_TRUE(p.settle("package.json"));

  // The process is killed while the install writes: once a fifth of its files are there.
  auto written = [&] {
    std::error_code error;
    int count = 0;
    for (fs::recursive_directory_iterator it(p.root() + "/app/node_modules", error), end;
         !error && it != end; it.increment(error)) {
      ++count;
    }
    return count;
  };
  auto installing = std::async(std::launch::async, [&] { return p.sh(install, "app"); });
  bool half = false;
  while (!(half = written() >= 180) && installing.wait_for(10ms) != std::future_status::ready) {
  }
  p.run().kill9();
  p.run().countFault();
  const Ran installed = installing.get();  // may fail: on demand its folder went away
  std::cerr << p.run().scenario() << ": killed " << (half ? "half way" : "after the install")
            << ", the install ended with " << installed.status << std::endl;
  p.run().start();
  const std::string burst =
      npm ? "npm uninstall pkg3" + npmFlags + " && rm -rf node_modules && npm ci" + npmFlags
          : install + " && rm -rf node_modules/pkg3 && rm -rf node_modules && " + install;
  ASSERT_TRUE(p.step("install, uninstall, rm -rf, install again", burst, "app"));
}

TEST_P(ProgramScenarios, NpmBurstAfterARestart) {
  ProgramRun p(*server, "npm install killed, uninstall, rm -rf, npm ci", onDemand());
  if (!p.sh("command -v npm").ok()) GTEST_SKIP() << "npm is not installed";
  burstAfterARestart(p, true);
  if (!HasFatalFailure()) stopAndCheck(p.run());
}

TEST_P(ProgramScenarios, TreeBurstAfterARestart) {
  ProgramRun p(*server, "tree made, killed, deleted, made again", onDemand());
  burstAfterARestart(p, false);
  if (!HasFatalFailure()) stopAndCheck(p.run());
}

INSTANTIATE_TEST_SUITE_P(Programs, ProgramScenarios, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return std::string(info.param ? "OnDemand" : "WholeFile");
                         });

class ProgramsOnDemand : public FaultSuite {
 protected:
  void SetUp() override {
    const std::string reason = cannotMount();
    if (!reason.empty()) GTEST_SKIP() << reason;
  }
};

// Programs that only read, over placeholders: git status, tar c, sha256sum and sqlite3
// -readonly hydrate the files they read and change nothing: the server receives no write
// of those files, also once the user changed something beside them and after a restart.
TEST_F(ProgramsOnDemand, ReadOnlyWorkloadsSendNoWrite) {
  ProgramRun p(*server, "read-only programs over placeholders", true);
  // a git repository, a database and some data, made here and put on the server as
  // another client's
  const std::string made = p.scratch("src");
  writeProjectTree(made);
  ASSERT_TRUE(p.sh("git init -q && git add -A && git commit -q -m first", made + "/proj").ok());
  ASSERT_TRUE(p.sh("sqlite3 data.sqlite \"CREATE TABLE t(v); INSERT INTO t VALUES "
                   "(randomblob(5000)), (randomblob(7000)), (randomblob(9000));\"",
                   made)
                  .ok());
  std::map<std::string, std::string> files = filesBelow(made + "/proj", "proj/");
  files["db/data.sqlite"] = ov::test::readAll(made + "/data.sqlite");
  for (int i = 0; i < 6; ++i)
    files["data/f" + std::to_string(i) + ".bin"] = randomBytes(50000, 60 + i);
  p.run().seedServer(files);
  p.run().start();
  ASSERT_TRUE(p.placed(files)) << p.run().describe("no placeholders");
  p.run().server().clearLog();

  const Ran status = p.sh("git --no-optional-locks status --porcelain", "proj");
  EXPECT_TRUE(status.ok() && status.output.empty()) << status.output;
  const Ran tar = p.sh("tar cf " + shellWord(p.scratch("out.tar")) + " data proj");
  EXPECT_TRUE(tar.ok()) << tar.output;
  std::string sums;
  for (int i = 0; i < 6; ++i) {
    const std::string name = "data/f" + std::to_string(i) + ".bin";
    sums += sha256Of(files[name]) + "  " + name + "\n";
  }
  const Ran sha = p.sh("sha256sum data/f*.bin");
  EXPECT_EQ(sha.output, sums);
  const Ran count = p.sh("sqlite3 -readonly db/data.sqlite 'SELECT count(*) FROM t'");
  EXPECT_EQ(count.output, "3\n");
  ASSERT_TRUE(p.settle("the reads"));
  ASSERT_TRUE(p.passesOver({"proj", "proj/.git", "data", "db"}));
  EXPECT_EQ(p.writesTo(files), "") << p.run().describe("reads sent writes");
  stopAndCheck(p.run());
}

// A placeholder read while another client changes the file: the reader gets one version
// whole (or an error), and the client takes the server's new version without a copy.
TEST_F(ProgramsOnDemand, AReadWhileAnotherClientChangesTheFileMakesNoCopy) {
  ProgramRun p(*server, "read during another client's change", true);
  const std::string first = randomBytes(2 * 1024 * 1024, 81);
  const std::string second = randomBytes(2 * 1024 * 1024 + 17, 82);
  p.run().seedServer({{"Shared/report.bin", first}});
  p.run().start();
  ASSERT_TRUE(p.placed({{"Shared/report.bin", first}})) << p.run().describe("no placeholder");
  p.run().server().clearLog();
  p.run().server().addFault({{"method", "GET"},
                             {"path", FaultRun::home() + "/Shared/report.bin"},
                             {"slow", 0.05},
                             {"slow_chunk", 32768},
                             {"times", 1},
                             {"tag", 8100}});
  const std::string path = p.root() + "/Shared/report.bin";
  std::future<std::pair<bool, std::string>> reader = std::async(std::launch::async, [path] {
    // A read error (the fetch of the first version given up for the second) reaches the
    // stream as an exception of its buffer, not only as its bad bit.
    try {
      std::ifstream in(path, std::ios::binary);
      std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      return std::make_pair(!in.bad(), bytes);
    } catch (const std::ios_base::failure&) {
      return std::make_pair(false, std::string());
    }
  });
  ASSERT_TRUE(ov::test::waitUntil(
      [&] {
        for (const json& known : p.run().server().faults()) {
          if (known.value("tag", 0) == 8100 && known.value("times", 1) == 0) return true;
        }
        return false;
      },
      60s))
      << "the read sent no GET";
  p.run().seedServer({{"Shared/report.bin", second}});
  p.run().server().control(
      "POST", "sync/push",
      {{"path", FaultRun::home() + "/Shared/report.bin"}, {"action", "update"}});
  ASSERT_EQ(reader.wait_for(120s), std::future_status::ready);
  const auto read = reader.get();
  if (read.first) {
    EXPECT_TRUE(read.second == first || read.second == second)
        << "a read of " << read.second.size() << " bytes that are neither version";
  }
  p.run().server().clearFaults();
  ASSERT_TRUE(p.settle("the read"));
  ASSERT_TRUE(p.passesOver({"Shared"}));
  EXPECT_EQ(p.run().readLocal("Shared/report.bin"), second);
  EXPECT_EQ(p.writesTo({{"Shared/report.bin", second}}), "")
      << p.run().describe("a read sent writes");
  stopAndCheck(p.run());
}

}  // namespace
}  // namespace faults
}  // namespace pvtest
