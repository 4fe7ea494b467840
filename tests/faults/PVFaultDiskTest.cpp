// The fault-run scenarios of a full disk: the sync folder on a small loop-mounted ext4
// file system that fills up during downloads, and the settings folder (the state
// database) on a small tmpfs that fills up while files go both ways. A clear error, no
// partial file marked in sync, no local file deleted, and recovery once space returns.
// Skipped, with the reason printed, where the machine cannot mount. See
// PVFaultSuiteFixture.h for what every run checks.

#include <fcntl.h>
#include <linux/types.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <ostream>
#include <set>
#include <string>
#include <thread>
#include <utility>

#include "PVFaultSuiteFixture.h"

namespace pvtest {
namespace faults {
namespace {

// A small file system mounted on `at` for as long as this lives: an ext4 file system in
// an image file (loop-mounted), or a tmpfs.
class SmallMount {
 public:
  enum Kind { kExt4Image, kTmpfs };

  // `options` are the image's mount options.
  SmallMount(Kind kind, const std::string& image, const std::string& at, int mebibytes,
             std::string options = "loop")
      : _at(at), _image(image), _options(std::move(options)) {
    if (::geteuid() != 0) {
      _error = "mounting needs root";
      return;
    }
    _error = kind == kExt4Image ? mountImage(image, mebibytes) : mountTmpfs(mebibytes);
    _mounted = _error.empty();
  }
  ~SmallMount() {
    if (_mounted) ::umount2(_at.c_str(), MNT_DETACH);
  }
  SmallMount(const SmallMount&) = delete;
  SmallMount& operator=(const SmallMount&) = delete;

  bool mounted() const { return _mounted; }
  const std::string& error() const { return _error; }

  // The power goes off under an ext4 image: the file system stops where it stands and
  // nothing more of its journal or of the data it holds in memory reaches the image
  // (the kernel's shutdown without flushing, which file-system tests use for a power
  // cut). Then the image is mounted again, which replays what the journal had
  // committed. Returns why it could not; empty on success.
  std::string cutPowerAndMountAgain() {
    // ext4's shutdown request and its "do not flush the journal" flag (the kernel's
    // own ext4 header is not installed)
    constexpr unsigned long kShutdown = _IOR('X', 125, __u32);
    constexpr __u32 kNoJournalFlush = 0x2;
    const int fd = ::open(_at.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return std::string("cannot open the mount: ") + std::strerror(errno);
    __u32 flags = kNoJournalFlush;
    const int cut = ::ioctl(fd, kShutdown, &flags);
    const int cutError = errno;
    ::close(fd);
    if (cut != 0)
      return std::string("the file system does not shut down: ") + std::strerror(cutError);
    if (::umount(_at.c_str()) != 0) return std::string("cannot unmount: ") + std::strerror(errno);
    _mounted = false;
    const std::string mount = "mount -o " + _options + " '" + _image + "' '" + _at + "' 2>&1";
    if (std::system(mount.c_str()) != 0) return "cannot mount the image again";
    _mounted = true;
    return std::string();
  }

 private:
  // Each returns why it could not mount; empty on success.
  std::string mountImage(const std::string& image, int mebibytes) const {
    const std::string make = "truncate -s " + std::to_string(mebibytes) + "M '" + image +
                             "' && mkfs.ext4 -q -F -m 0 '" + image + "' >/dev/null 2>&1";
    if (std::system(make.c_str()) != 0) return "cannot make an ext4 image (mkfs.ext4 missing?)";
    const std::string mount = "mount -o " + _options + " '" + image + "' '" + _at + "' 2>&1";
    if (std::system(mount.c_str()) != 0) {
      return "cannot loop-mount an image here (no loop device or no mount rights)";
    }
    return std::string();
  }
  std::string mountTmpfs(int mebibytes) const {
    const std::string options = "size=" + std::to_string(mebibytes) + "m,mode=0700";
    if (::mount("tmpfs", _at.c_str(), "tmpfs", 0, options.c_str()) != 0) {
      return std::string("cannot mount a tmpfs here: ") + std::strerror(errno);
    }
    return std::string();
  }

  std::string _at;
  std::string _image;
  std::string _options;
  std::string _error;
  bool _mounted = false;
};

// Writes filler at `path` until its file system takes no more bytes.
void fillAll(const std::string& path) {
  std::FILE* out = std::fopen(path.c_str(), "wb");
  if (!out) return;
  for (size_t block : {size_t(1) << 20, size_t(4096), size_t(1)}) {
    const std::string bytes(block, 'f');
    while (std::fwrite(bytes.data(), 1, bytes.size(), out) == bytes.size() &&
           std::fflush(out) == 0) {
    }
    std::clearerr(out);
  }
  std::fclose(out);
}

// Writes filler until fewer than `leave` bytes are free on the file system of `path`.
void fillUntil(const std::string& path, uint64_t leave) {
  std::ofstream out(path, std::ios::binary);
  const std::string block(1 << 20, 'f');
  while (std::filesystem::space(std::filesystem::path(path).parent_path()).available >
         leave + block.size()) {
    out.write(block.data(), static_cast<std::streamsize>(block.size()));
    out.flush();
    if (!out) break;
  }
}

const char* const kKept = "the user's own file, made before the sync";

// One full-disk scenario: which folder sits on a small file system, what the run starts
// from, how the disk fills up, and what goes on while it is full. Every scenario then
// checks that the user's own file is kept, gives the space back and ends with `finish`:
// a clear error, nothing partial marked in sync, and convergence without a restart.
struct DiskScenario {
  const char* name;  // the test's name
  const char* scenario;
  SmallMount::Kind kind;
  int mebibytes;
  bool underSettings;  // the settings folder (the state database), else the sync folder
  std::function<void(FaultRun&)> prepare;
  // Where the filler goes, relative to the mounted folder, and how it is written.
  const char* filler;
  std::function<void(const std::string&)> fill;
  // The changes made while the disk is full, and the wait until the process met it.
  std::function<void(FaultRun&)> whileFull;
  // The changes made once space has returned, if any.
  std::function<void(FaultRun&)> afterSpace = {};
};

void PrintTo(const DiskScenario& scenario, std::ostream* out) { *out << scenario.name; }

// Whether the server holds every file of `files` with its content.
bool serverHolds(FaultRun& run, const std::map<std::string, std::string>& files) {
  const FaultTree there = run.serverTree();
  for (const auto& file : files) {
    auto found = there.find(file.first);
    if (found == there.end() || found->second.sha256 != sha256Of(file.second)) return false;
  }
  return true;
}

// Tells the process that the server has a new folder, as the server's notices do.
void pushFolder(FaultRun& run, const std::string& folder) {
  run.server().control(
      "POST", "sync/push",
      {{"path", FaultRun::home() + "/" + folder + "/"}, {"action", "add"}, {"collection", true}});
}

// `count` small files under `folder`, their contents seeded from `seed`.
std::map<std::string, std::string> someFiles(const std::string& folder, int count, int seed,
                                             size_t size = 2048) {
  std::map<std::string, std::string> files;
  for (int i = 0; i < count; ++i) {
    files[folder + "/f" + std::to_string(i) + ".bin"] = randomBytes(size, seed + i);
  }
  return files;
}

const DiskScenario kDiskScenarios[] = {
    // After a first sync the disk under the sync folder fills up (below the 100 MiB the
    // engine keeps free) while new server files wait: the process must say so.
    {"DownloadsIntoAFullSyncFolder", "disk full under the sync folder", SmallMount::kExt4Image, 160,
     false,
     [](FaultRun& run) {
       run.exclude("lost+found/");  // the file system's own folder is no part of the sync
       run.writeLocal("Mine/kept.txt", kKept);
       run.seedServer({{"Small/s.txt", "small"}});
     },
     "lost+found/filler", [](const std::string& filler) { fillUntil(filler, 3 * 1024 * 1024); },
     [](FaultRun& run) {
       std::map<std::string, std::string> files;
       for (int i = 0; i < 4; ++i) {
         files["Big/b" + std::to_string(i) + ".bin"] = randomBytes(2 * 1024 * 1024, 900 + i);
       }
       run.seedServer(files);
       run.server().control("POST", "sync/push",
                            {{"path", FaultRun::home() + "/Big/b0.bin"}, {"action", "add"}});
       ASSERT_TRUE(ov::test::waitUntil(
           [&] {
             const std::string log = run.childLog();
             return log.find("Not enought space") != std::string::npos ||
                    log.find("No space left") != std::string::npos;
           },
           60s))
           << run.describe("nothing met the full disk");
     }},
    // A burst of downloads takes the sync folder's disk below the 100 MiB the engine
    // keeps free: the downloads left wait for space, and files written here meanwhile
    // still go up. Once space returns the sync goes on by itself (no resume from the
    // user): the downloads that waited, a burst of new local files and new server files
    // all arrive.
    {"ADownloadBurstFillsTheSyncFolderAndSpaceReturns", "download burst fills the sync folder",
     SmallMount::kExt4Image, 160, false,
     [](FaultRun& run) {
       run.exclude("lost+found/");
       run.writeLocal("Mine/kept.txt", kKept);
       run.seedServer({{"Small/s.txt", "small"}});
     },
     // a few MiB above the margin: the burst below crosses it
     "lost+found/filler", [](const std::string& filler) { fillUntil(filler, 104 * 1024 * 1024); },
     [](FaultRun& run) {
       run.seedServer(someFiles("Burst", 12, 1000, 1024 * 1024));
       pushFolder(run, "Burst");
       ASSERT_TRUE(ov::test::waitUntil(
           [&] { return run.childLog().find("Not enought space") != std::string::npos; }, 120s))
           << run.describe("the burst never met the full disk");
       const auto up = someFiles("Up", 20, 2000);
       for (const auto& file : up) run.writeLocal(file.first, file.second);
       EXPECT_TRUE(ov::test::waitUntil([&] { return serverHolds(run, up); }, 120s))
           << run.describe("the uploads waited for local space");
     },
     [](FaultRun& run) {
       for (const auto& file : someFiles("After", 200, 3000)) {
         run.writeLocal(file.first, file.second);
       }
       run.seedServer(someFiles("FromServer", 5, 4000));
       pushFolder(run, "FromServer");
     }},
    // The settings folder, which holds the state database, fills up while local files
    // wait to go up and a server change waits to come down: no write the database could
    // not keep may lose a version or make copies of equal bytes.
    {"StateDatabaseOnAFullSettingsFolder", "disk full under the settings folder",
     SmallMount::kTmpfs, 8, true,
     [](FaultRun& run) {
       run.rewriteSettings();  // into the new, empty file system
       run.seedServer({{"Docs/a.txt", "alpha"}, {"Docs/b.txt", "bravo"}});
       run.writeLocal("Mine/kept.txt", kKept);
     },
     "filler", fillAll,
     [](FaultRun& run) {
       run.writeLocal("Mine/new.txt", "written while the database cannot grow");
       run.writeLocal("Docs/a.txt", "alpha, edited while the database cannot grow");
       run.seedServer({{"Docs/b.txt", "bravo, changed on the server meanwhile"}});
       // the uploads go on while the database is full (or wait); either way the
       // process meets the full disk before space returns
       ov::test::waitUntil(
           [&] {
             const FaultTree tree = run.serverTree();
             auto found = tree.find("Mine/new.txt");
             return found != tree.end();
           },
           10s);
     }},
};

class DiskFull : public FaultSuite, public ::testing::WithParamInterface<DiskScenario> {};

TEST_P(DiskFull, FillsUpAndRecovers) {
  const DiskScenario& s = GetParam();
  FaultRun run(*server, s.scenario);
  const std::string folder = s.underSettings ? run.settingsFolder() : run.syncRoot();
  SmallMount mount(s.kind, run.scratch("disk.img"), folder, s.mebibytes);
  if (!mount.mounted()) {
    std::cout << "[fault-run] " << s.scenario << ": skipped: " << mount.error() << std::endl;
    GTEST_SKIP() << mount.error();
  }
  s.prepare(run);
  run.start();
  std::string why;
  ASSERT_TRUE(run.waitConverged(kConverge, why)) << run.describe(why);

  const std::string filler = folder + "/" + s.filler;
  s.fill(filler);
  run.countFault();
  s.whileFull(run);
  if (HasFatalFailure()) return;
  EXPECT_EQ(run.readLocal("Mine/kept.txt"), kKept);
  std::filesystem::remove(filler);  // space returns
  if (s.afterSpace) s.afterSpace(run);
  finish(run);
}

// When the power goes off: `files` downloads done, then `afterSeconds` later.
struct Cut {
  int files;
  int afterSeconds;
  bool onDemand = false;  // the files come as placeholders
  // The process is held just before it makes the last placeholder, in the middle of
  // the batch that makes them, and the power goes off there.
  bool midBatch = false;
};

void PrintTo(const Cut& cut, std::ostream* out) {
  *out << cut.files << " downloads, " << cut.afterSeconds << " s after";
}

class PowerCut : public FaultSuite, public ::testing::WithParamInterface<Cut> {};

// Downloads complete and their rows say the files hold the server's bytes; then the
// power goes off before the kernel would have written those bytes back on its own. Each
// file must be whole on the disk, or not there at all: an empty or short file under a
// row that says "in sync" would be taken for the user's edit and sent up over the
// server's version; a file whose rename the cut took back would read as the user's
// deletion of it. The cut comes right after the last download, or once the file system's
// journal has committed (within its 5 s) but before the kernel writes file data back on
// its own (after 30 s). With no files to fetch it comes after the folder was first set
// up: its marker must have been kept, or the folder would be refused.
TEST_P(PowerCut, DownloadedFilesAreWholeOnTheDiskAfterAPowerCut) {
  const Cut& at = GetParam();
  FaultRun run(*server,
               at.midBatch ? "power cut in a batch of " + std::to_string(at.files) + " placeholders"
                           : "power cut " + std::to_string(at.afterSeconds) + " s after " +
                                 std::to_string(at.files) + " downloads");
  // Above the 100 MiB the engine keeps free. Without ext4's own guard for a file renamed
  // over another (which writes the new file's data before the rename commits), as on
  // file systems that have none.
  // Cut in the middle of a batch, the journal commits only when a sync asks for it (not
  // every 5 s on its own): what the process did not put on the disk is not there.
  SmallMount mount(SmallMount::kExt4Image, run.scratch("disk.img"), run.syncRoot(), 160,
                   at.midBatch ? "loop,noauto_da_alloc,commit=600" : "loop,noauto_da_alloc");
  if (!mount.mounted()) {
    std::cout << "[fault-run] " << run.scenario() << ": skipped: " << mount.error() << std::endl;
    GTEST_SKIP() << mount.error();
  }
  run.exclude("lost+found/");
  std::map<std::string, std::string> files;
  for (int i = 0; i < at.files; ++i) {
    files["Got/f" + std::to_string(i) + ".bin"] =
        randomBytes(20 * 1024 + static_cast<size_t>(i) * 512, 700 + i);
  }
  if (!files.empty()) run.seedServer(files);
  run.setOnDemand(at.onDemand);
  if (at.midBatch) run.setHoldPlaceholder(at.files);
  run.start();
  std::string why;
  // The rows the process says are in sync when the power goes off.
  std::set<std::string> claimed;
  if (at.midBatch) {
    ASSERT_TRUE(ov::test::waitUntil(
        [&] { return run.childLog().find("held before placeholder") != std::string::npos; },
        kConverge))
        << run.describe("the process never reached the last placeholder");
    for (const auto& [path, row] : run.rows()) {
      if (files.count(path) != 0 && row["local"] == 1 && row["remote"] == 2) claimed.insert(path);
    }
  } else if (at.onDemand) {
    // every file an in-sync placeholder (reading them, as a convergence check does,
    // would fetch their content)
    ASSERT_TRUE(ov::test::waitUntil(
        [&] {
          const auto rows = run.rows();
          for (const auto& file : files) {
            auto found = rows.find(file.first);
            if (found == rows.end() || found->second["local"] != 1 ||
                found->second["remote"] != 2) {
              return false;
            }
          }
          return true;
        },
        kConverge))
        << run.describe("no placeholders");
    for (const auto& file : files) claimed.insert(file.first);
  } else {
    ASSERT_TRUE(run.waitConverged(kConverge, why)) << run.describe(why);
  }
  std::this_thread::sleep_for(std::chrono::seconds(at.afterSeconds));
  run.kill9();
  // the killed process's mount over the folder goes first: the cut is of the disk below
  const std::string unmount = "fusermount3 -u -z '" + run.syncRoot() + "' 2>/dev/null";
  if (std::system(unmount.c_str()) != 0) std::cout << "no mount of the killed process left\n";
  const std::string cut = mount.cutPowerAndMountAgain();
  if (cut == "the file system does not shut down: Operation not supported") {
    GTEST_SKIP() << cut;
  }
  ASSERT_EQ(cut, "") << run.describe("power cut");
  run.countFault();

  int whole = 0;
  int missing = 0;
  for (const auto& [path, content] : files) {
    if (at.onDemand) {
      // with the mount gone the folder shows each placeholder's empty real file; one
      // the cut took back under a row that said it was there would read as the user's
      // deletion of the server's file
      if (claimed.count(path) != 0 && !run.localExists(path)) ++missing;
      EXPECT_TRUE(claimed.count(path) == 0 || run.localExists(path))
          << path << " said in sync, missing after the power cut";
      continue;
    }
    if (!run.localExists(path)) continue;
    EXPECT_EQ(run.readLocal(path).size(), content.size()) << path << " after the power cut";
    if (run.readLocal(path) == content) ++whole;
  }
  if (at.onDemand) {
    std::cout << "[fault-run] " << run.scenario() << ": " << claimed.size()
              << " placeholders said in sync, " << missing << " of them missing after the cut"
              << std::endl;
  } else {
    std::cout << "[fault-run] " << run.scenario() << ": " << whole << " of " << files.size()
              << " files whole after the cut" << std::endl;
  }
  run.setHoldPlaceholder(0);
  run.start();
  finish(run);
  for (const auto& [path, content] : files) EXPECT_EQ(run.readLocal(path), content) << path;
  // a placeholder the cut left without its row is the server's file, never a copy
  for (const auto& entry : run.localTree()) {
    EXPECT_EQ(entry.first.find("(Local Copy)"), std::string::npos) << entry.first;
  }
}

INSTANTIATE_TEST_SUITE_P(, PowerCut,
                         ::testing::Values(Cut{0, 7}, Cut{40, 0}, Cut{40, 7}, Cut{40, 0, true},
                                           Cut{40, 0, true, true}),
                         [](const ::testing::TestParamInfo<Cut>& info) {
                           if (info.param.midBatch) return std::string("InABatchOfPlaceholders");
                           return "After" + std::to_string(info.param.files) +
                                  (info.param.onDemand ? "Placeholders" : "Downloads") +
                                  (info.param.afterSeconds == 0 ? "AtOnce" : "AndTheJournal");
                         });

INSTANTIATE_TEST_SUITE_P(, DiskFull, ::testing::ValuesIn(kDiskScenarios),
                         [](const ::testing::TestParamInfo<DiskScenario>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
}  // namespace faults
}  // namespace pvtest
