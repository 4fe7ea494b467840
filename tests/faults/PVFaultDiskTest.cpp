// The fault-run scenarios of a full disk: the sync folder on a small loop-mounted ext4
// file system that fills up during downloads, and the settings folder (the state
// database) on a small tmpfs that fills up while files go both ways. A clear error, no
// partial file marked in sync, no local file deleted, and recovery once space returns.
// Skipped, with the reason printed, where the machine cannot mount. See
// PVFaultSuiteFixture.h for what every run checks.

#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "PVFaultSuiteFixture.h"

namespace pvtest {
namespace faults {
namespace {

// A small ext4 file system in an image file, loop-mounted for as long as this lives.
class LoopMount {
 public:
  LoopMount(const std::string& image, const std::string& at, int mebibytes) : _at(at) {
    if (::geteuid() != 0) {
      _error = "mounting needs root";
      return;
    }
    const std::string make = "truncate -s " + std::to_string(mebibytes) + "M '" + image +
                             "' && mkfs.ext4 -q -F -m 0 '" + image + "' >/dev/null 2>&1";
    if (std::system(make.c_str()) != 0) {
      _error = "cannot make an ext4 image (mkfs.ext4 missing?)";
      return;
    }
    const std::string mount = "mount -o loop '" + image + "' '" + at + "' 2>&1";
    if (std::system(mount.c_str()) != 0) {
      _error = "cannot loop-mount an image here (no loop device or no mount rights)";
      return;
    }
    _mounted = true;
  }
  ~LoopMount() {
    if (_mounted) ::umount2(_at.c_str(), MNT_DETACH);
  }
  LoopMount(const LoopMount&) = delete;
  LoopMount& operator=(const LoopMount&) = delete;

  bool mounted() const { return _mounted; }
  const std::string& error() const { return _error; }

 private:
  std::string _at;
  std::string _error;
  bool _mounted = false;
};

// A tmpfs of `mebibytes` mounted on `at` for as long as this lives.
class TmpfsMount {
 public:
  TmpfsMount(const std::string& at, int mebibytes) : _at(at) {
    if (::geteuid() != 0) {
      _error = "mounting needs root";
      return;
    }
    const std::string options = "size=" + std::to_string(mebibytes) + "m,mode=0700";
    if (::mount("tmpfs", at.c_str(), "tmpfs", 0, options.c_str()) != 0) {
      _error = std::string("cannot mount a tmpfs here: ") + std::strerror(errno);
      return;
    }
    _mounted = true;
  }
  ~TmpfsMount() {
    if (_mounted) ::umount2(_at.c_str(), MNT_DETACH);
  }
  TmpfsMount(const TmpfsMount&) = delete;
  TmpfsMount& operator=(const TmpfsMount&) = delete;

  bool mounted() const { return _mounted; }
  const std::string& error() const { return _error; }

 private:
  std::string _at;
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

class DiskFull : public FaultSuite {};

// After a first sync the disk under the sync folder fills up (below the 100 MiB the
// engine keeps free) while new server files wait: a clear error, nothing partial marked
// in sync, the user's files kept; once space returns everything converges without a
// restart.
TEST_F(DiskFull, DownloadsIntoAFullSyncFolder) {
  const char* const scenario = "disk full under the sync folder";
  FaultRun run(*server, scenario);
  LoopMount mount(run.scratch("sync.img"), run.syncRoot(), 160);
  if (!mount.mounted()) {
    std::cout << "[fault-run] " << scenario << ": skipped: " << mount.error() << std::endl;
    GTEST_SKIP() << mount.error();
  }
  // the file system's own folder is no part of the sync
  run.exclude("lost+found/");
  run.writeLocal("Mine/kept.txt", "the user's own file, made before the sync");
  run.seedServer({{"Small/s.txt", "small"}});
  run.start();
  std::string why;
  ASSERT_TRUE(run.waitConverged(kConverge, why)) << run.describe(why);

  const std::string filler = run.syncRoot() + "/lost+found/filler";
  fillUntil(filler, 3 * 1024 * 1024);
  run.countFault();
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
  EXPECT_EQ(run.readLocal("Mine/kept.txt"), "the user's own file, made before the sync");
  std::filesystem::remove(filler);  // space returns
  finish(run);
}

// The settings folder, which holds the state database, fills up while local files wait
// to go up and a server change waits to come down: no write the database could not keep
// may lose a version or make copies of equal bytes, and once space returns everything
// converges without a restart.
TEST_F(DiskFull, StateDatabaseOnAFullSettingsFolder) {
  const char* const scenario = "disk full under the settings folder";
  FaultRun run(*server, scenario);
  TmpfsMount mount(run.settingsFolder(), 8);
  if (!mount.mounted()) {
    std::cout << "[fault-run] " << scenario << ": skipped: " << mount.error() << std::endl;
    GTEST_SKIP() << mount.error();
  }
  run.rewriteSettings();  // into the new, empty file system
  run.seedServer({{"Docs/a.txt", "alpha"}, {"Docs/b.txt", "bravo"}});
  run.writeLocal("Mine/kept.txt", "the user's own file, made before the sync");
  run.start();
  std::string why;
  ASSERT_TRUE(run.waitConverged(kConverge, why)) << run.describe(why);

  const std::string filler = run.settingsFolder() + "/filler";
  fillAll(filler);
  run.countFault();
  run.writeLocal("Mine/new.txt", "written while the database cannot grow");
  run.writeLocal("Docs/a.txt", "alpha, edited while the database cannot grow");
  run.seedServer({{"Docs/b.txt", "bravo, changed on the server meanwhile"}});
  // the uploads go on while the database is full (or wait); either way the process
  // meets the full disk before space returns
  ov::test::waitUntil(
      [&] {
        const FaultTree tree = run.serverTree();
        auto found = tree.find("Mine/new.txt");
        return found != tree.end();
      },
      10s);
  EXPECT_EQ(run.readLocal("Mine/kept.txt"), "the user's own file, made before the sync");
  std::filesystem::remove(filler);  // space returns
  finish(run);
}

}  // namespace
}  // namespace faults
}  // namespace pvtest
