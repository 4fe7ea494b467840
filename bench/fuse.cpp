// The mount over a connected sync root against the real files under it: a sequential
// read of a hydrated file (1 GiB), and stat plus listing of placeholders (200,000) (what
// `ls -l` does). Both are measured in the same run, through the mount and directly.
// The read is also measured through the least file system that can serve the same file
// (support/CeilingMount.h): how near the mount gets to what the kernel allows.
//
// Usage: bench_fuse [--dir FOLDER] [--mib M] [--entries N] [--rounds R] [--readahead-kib K]
//   (defaults: the temporary folder, 1024 MiB, 200,000 entries, 4 rounds of reads;
//   needs /dev/fuse)
//
// The kernel gives a FUSE mount a read-ahead window of 128 KiB, which the file system can
// only lower: a sequential first read has about one request under way at a time.
// `--readahead-kib` sets the window of both mounts of the run through sysfs (root only,
// which the client never is), to show what a larger one would give.
//
// The reads are medians of rounds. In each, the kernel's cached content of the file
// through both mounts is dropped first; both are read once (first) and again
// (repeated), taking turns to go first: the first of two repeated reads in a row
// measured slower, whichever mount it was.

#include <dirent.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "runtime/platform/cloudfiles/OVCloudFilter.h"
#include "runtime/platform/fs/OVNativePath.h"
#include "support/BenchTable.h"
#include "support/CeilingMount.h"

namespace cf = ov::platform::cloudfiles;

namespace {

uint64_t gFileSize = uint64_t{1} << 30;
int gEntries = 200000;
int gRounds = 4;
int gReadaheadKiB = 0;  // 0: the kernel's own

void serveZeros(const cf::OVCfCallbackInfo* info, const cf::OVCfCallbackParameters*) {
  std::vector<char> chunk(1 << 20, 0);
  for (uint64_t at = 0; at < info->fileSize; at += chunk.size()) {
    uint64_t length = std::min<uint64_t>(chunk.size(), info->fileSize - at);
    if (!cf::OVCloudFilter::transferData(*info, chunk.data(), at, length)) return;
  }
}

cf::OVCfCallbackRegistration gTable[] = {
    {cf::OVCfCallbackType::FetchData, &serveZeros},
    {cf::OVCfCallbackType::None, nullptr},
};

// Reads the whole file with 1 MiB reads; MiB per second.
double readAll(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    std::perror(path.c_str());
    return 0;
  }
  std::vector<char> buffer(1 << 20);
  uint64_t total = 0;
  bench::Stopwatch watch;
  for (;;) {
    ssize_t n = ::read(fd, buffer.data(), buffer.size());
    if (n <= 0) break;
    total += static_cast<uint64_t>(n);
  }
  double seconds = watch.seconds();
  ::close(fd);
  if (total != gFileSize) std::fprintf(stderr, "short read of %s\n", path.c_str());
  return static_cast<double>(total) / (1 << 20) / seconds;
}

double median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const size_t middle = values.size() / 2;
  return values.size() % 2 == 1 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

// Drops what the kernel cached of the file at `path` (the real file's cache stays when
// `path` is reached through a mount), so that the next read is a first one.
void dropCachedContent(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0 || ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED) != 0) {
    std::fprintf(stderr, "cannot drop the cached content of %s\n", path.c_str());
  }
  if (fd >= 0) ::close(fd);
}

// The average size in KiB of the page cache's folios that hold the file at `path`, as
// the kernel's page flags tell (readable by root only); 0 when they cannot be read. The
// kernel copies a cached read folio by folio: a cache in 4 KiB pages costs more per byte
// than one in large folios.
double averageFolioKiB(const std::string& path) {
  const int flags = ::open("/proc/kpageflags", O_RDONLY | O_CLOEXEC);
  const int map = ::open("/proc/self/pagemap", O_RDONLY | O_CLOEXEC);
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  double average = 0;
  void* base = fd < 0 ? MAP_FAILED : ::mmap(nullptr, gFileSize, PROT_READ, MAP_SHARED, fd, 0);
  if (flags >= 0 && map >= 0 && base != MAP_FAILED) {
    const long page = ::sysconf(_SC_PAGESIZE);
    const uint64_t pages = gFileSize / static_cast<uint64_t>(page);
    volatile const char* bytes = static_cast<const char*>(base);
    for (uint64_t i = 0; i < pages; ++i) (void)bytes[i * page];
    std::vector<uint64_t> entries(pages);
    const off_t at = static_cast<off_t>(reinterpret_cast<uintptr_t>(base) / page * 8);
    uint64_t folios = 0;
    uint64_t seen = 0;
    if (::pread(map, entries.data(), pages * 8, at) == static_cast<ssize_t>(pages * 8)) {
      for (uint64_t entry : entries) {
        const uint64_t frame = entry & ((uint64_t{1} << 55) - 1);
        uint64_t pageFlags = 0;
        if ((entry >> 63) == 0 || frame == 0 ||
            ::pread(flags, &pageFlags, 8, static_cast<off_t>(frame * 8)) != 8) {
          continue;
        }
        ++seen;
        if ((pageFlags & (uint64_t{1} << 16)) == 0) ++folios;  // not a compound tail
      }
    }
    if (folios > 0) average = static_cast<double>(seen) / folios * page / 1024;
  }
  if (base != MAP_FAILED) ::munmap(base, gFileSize);
  for (int open : {flags, map, fd}) {
    if (open >= 0) ::close(open);
  }
  return average;
}

// Sets the read-ahead window of the mount that holds `path` (its backing device's
// "read_ahead_kb"); false when it cannot.
bool setReadahead(const std::string& path, int kib) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return false;
  const std::string setting = "/sys/class/bdi/" + std::to_string(major(st.st_dev)) + ":" +
                              std::to_string(minor(st.st_dev)) + "/read_ahead_kb";
  std::FILE* out = std::fopen(setting.c_str(), "w");
  if (out == nullptr) return false;
  const bool written = std::fprintf(out, "%d\n", kib) > 0;
  return std::fclose(out) == 0 && written;
}

// Lists the folder and stats every entry, as `ls -l` does; entries per second.
double listAndStat(const std::string& folder) {
  bench::Stopwatch watch;
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) return 0;
  int count = 0;
  uint64_t bytes = 0;
  while (struct dirent* entry = ::readdir(dir)) {
    if (entry->d_name[0] == '.') continue;
    struct stat st {};
    if (::fstatat(::dirfd(dir), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0) {
      bytes += static_cast<uint64_t>(st.st_size);
      ++count;
    }
  }
  ::closedir(dir);
  double seconds = watch.seconds();
  if (count != gEntries) std::fprintf(stderr, "listed %d entries in %s\n", count, folder.c_str());
  return count / seconds;
}

}  // namespace

int main(int argc, char** argv) {
  bench::printLoad("start");
  std::string base = std::filesystem::temp_directory_path().string();
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--dir") == 0) base = argv[i + 1];
    if (std::strcmp(argv[i], "--mib") == 0)
      gFileSize = std::strtoull(argv[i + 1], nullptr, 10) << 20;
    if (std::strcmp(argv[i], "--entries") == 0) gEntries = std::atoi(argv[i + 1]);
    if (std::strcmp(argv[i], "--rounds") == 0) gRounds = std::max(1, std::atoi(argv[i + 1]));
    if (std::strcmp(argv[i], "--readahead-kib") == 0) gReadaheadKiB = std::atoi(argv[i + 1]);
  }
  if (argc == 2) base = argv[1];  // the older form: the folder alone
  std::string pattern = base + "/bench-fuse-XXXXXX";
  if (::mkdtemp(&pattern[0]) == nullptr) {
    std::perror("mkdtemp");
    return 1;
  }
  const std::string outer = pattern;
  const std::string root = outer + "/root";
  ::mkdir(root.c_str(), 0755);
  ::mkdir((root + "/many").c_str(), 0755);

  cf::OVCfSyncRegistration registration{"ParvelFoldwise", "1.0.1", "ParvelFoldwise!ProdIdentity",
                                        "{5b0d5a36-4a7e-4c0e-9a57-0d8b1f7e61c2}"};
  cf::OVCfSyncPolicies policies{2, 3, 0x80000000u, 0, 0};
  if (!cf::OVCloudFilter::registerSyncRoot(root, registration, policies, 3)) return 1;

  // The data set, made before the mount: a hydrated 1 GiB file and 200,000 placeholders.
  std::printf("preparing %s ...\n", outer.c_str());
  std::fflush(stdout);
  {
    int fd = ::open((root + "/big.bin").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    std::vector<char> chunk(1 << 20, 'b');
    for (uint64_t at = 0; at < gFileSize; at += chunk.size()) {
      if (::write(fd, chunk.data(), chunk.size()) != static_cast<ssize_t>(chunk.size())) return 1;
    }
    ::close(fd);
    cf::OVCloudFilter::convertToPlaceholder(root + "/big.bin", {1}, true);
  }
  for (int i = 0; i < gEntries; ++i) {
    cf::OVCfPlaceholderCreateInfo info;
    info.relativeFileName = "p" + std::to_string(i);
    info.fileSize = 4096 + static_cast<uint64_t>(i);
    info.modifiedTimeNs = 1700000000LL * 1000000000LL;
    cf::OVCloudFilter::createPlaceholder(root, root + "/many", info);
  }

  cf::OVCfConnectionKey key = cf::OVCloudFilter::connectSyncRoot(root, gTable);
  const std::string realRoot = ov::platform::fs::OVNativePath::backing(root);
  if (key == 0 || realRoot == root) {
    std::fprintf(stderr, "the sync root could not be mounted (see the log)\n");
    return 1;
  }

  // A file the user reads is most often one written a while ago: the mount keeps what it
  // read of a file across opens only once the file's times are 2 seconds old.
  std::this_thread::sleep_for(std::chrono::milliseconds(2100));
  bench::printHeader();
  const std::string ceilingPoint = outer + "/ceiling";
  ::mkdir(ceilingPoint.c_str(), 0755);
  auto ceiling =
      std::make_unique<bench::CeilingMount>(ceilingPoint, realRoot + "/big.bin", "big.bin");
  if (ceiling->failed()) std::fprintf(stderr, "the ceiling file system could not be mounted\n");
  const std::string ours = root + "/big.bin";
  const std::string least = ceilingPoint + "/big.bin";
  if (gReadaheadKiB > 0) {
    const bool set = setReadahead(ours, gReadaheadKiB) &&
                     (ceiling->failed() || setReadahead(least, gReadaheadKiB));
    std::printf("  (read-ahead of both mounts %s %d KiB)\n", set ? "set to" : "NOT set to",
                gReadaheadKiB);
  }
  // Direct first in each round, so the real file is in the page cache for all.
  std::vector<double> direct, first, again, directAgain, ceilingFirst, ceilingAgain;
  for (int round = 0; round < gRounds; ++round) {
    direct.push_back(readAll(realRoot + "/big.bin"));
    dropCachedContent(ours);
    if (!ceiling->failed()) dropCachedContent(least);
    const bool oursFirst = round % 2 == 0 || ceiling->failed();
    for (int pass = 0; pass < 2; ++pass) {
      std::vector<double>& mine = pass == 0 ? first : again;
      std::vector<double>& theirs = pass == 0 ? ceilingFirst : ceilingAgain;
      if (oursFirst) mine.push_back(readAll(ours));
      if (!ceiling->failed()) theirs.push_back(readAll(least));
      if (!oursFirst) mine.push_back(readAll(ours));
    }
    directAgain.push_back(readAll(realRoot + "/big.bin"));
  }
  const std::string size = std::to_string(gFileSize >> 20) + " MiB";
  bench::printRow("sequential read " + size + ", first through the mount", median(first),
                  median(direct), "MiB/s");
  bench::printRow("sequential read " + size + ", repeated", median(again), median(directAgain),
                  "MiB/s");
  if (!ceiling->failed()) {
    bench::printRow("  the least file system (ceiling), first", median(ceilingFirst),
                    median(direct), "MiB/s");
    bench::printRow("  the least file system (ceiling), repeated", median(ceilingAgain),
                    median(directAgain), "MiB/s");
    bench::printRow("  the mount against the ceiling, first", median(first), median(ceilingFirst),
                    "MiB/s");
    bench::printRow("  the mount against the ceiling, repeated", median(again),
                    median(ceilingAgain), "MiB/s");
    std::printf(
        "  (medians of %d rounds; per round the ceiling was sent %.0f read requests of "
        "%.0f KiB on average)\n",
        gRounds, static_cast<double>(ceiling->reads()) / gRounds,
        ceiling->reads() == 0
            ? 0.0
            : static_cast<double>(ceiling->readBytes()) / ceiling->reads() / 1024);
  }

  double listDirect = listAndStat(realRoot + "/many");
  double listFirst = listAndStat(root + "/many");
  double listAgain = listAndStat(root + "/many");
  double listDirectAgain = listAndStat(realRoot + "/many");
  const std::string count = std::to_string(gEntries) + " entries";
  bench::printRow("list + stat " + count + ", first through the mount", listFirst, listDirect,
                  "entries/s");
  bench::printRow("list + stat " + count + ", repeated", listAgain, listDirectAgain, "entries/s");
  // Again once a second has passed, as a user's next look comes.
  std::this_thread::sleep_for(std::chrono::seconds(2));
  double listLater = listAndStat(root + "/many");
  double listDirectLater = listAndStat(realRoot + "/many");
  bench::printRow("list + stat " + count + ", repeated 2 s later", listLater, listDirectLater,
                  "entries/s");

  // Last, as mapping the files counts in the peak RSS.
  const double directFolio = averageFolioKiB(realRoot + "/big.bin");
  if (directFolio > 0) {
    std::printf(
        "  (cached in folios of %.0f KiB on average directly, %.0f KiB through the mount, "
        "%.0f KiB through the ceiling)\n",
        directFolio, averageFolioKiB(root + "/big.bin"),
        ceiling->failed() ? 0.0 : averageFolioKiB(ceilingPoint + "/big.bin"));
  }
  ceiling.reset();
  cf::OVCloudFilter::disconnectSyncRoot(key);
  cf::OVCloudFilter::unregisterSyncRoot(root);
  std::error_code ignored;
  std::filesystem::remove_all(outer, ignored);
  bench::printLoad("end");
  return 0;
}
