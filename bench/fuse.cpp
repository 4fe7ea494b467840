// The mount over a connected sync root against the real files under it: a sequential
// read of a hydrated file (1 GiB), and stat plus listing of placeholders (200,000) (what
// `ls -l` does). Both are measured in the same run, through the mount and directly.
//
// Usage: bench_fuse [--dir FOLDER] [--mib M] [--entries N]
//   (defaults: the temporary folder, 1024 MiB, 200,000 entries; needs /dev/fuse)

#include <dirent.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "runtime/platform/cloudfiles/OVCloudFilter.h"
#include "runtime/platform/fs/OVNativePath.h"
#include "support/BenchTable.h"

namespace cf = ov::platform::cloudfiles;

namespace {

uint64_t gFileSize = uint64_t{1} << 30;
int gEntries = 200000;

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
  // Direct first, so the real file is in the page cache for both.
  double direct = readAll(realRoot + "/big.bin");
  double first = readAll(root + "/big.bin");
  double again = readAll(root + "/big.bin");
  double directAgain = readAll(realRoot + "/big.bin");
  const std::string size = std::to_string(gFileSize >> 20) + " MiB";
  bench::printRow("sequential read " + size + ", first through the mount", first, direct, "MiB/s");
  bench::printRow("sequential read " + size + ", repeated", again, directAgain, "MiB/s");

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

  cf::OVCloudFilter::disconnectSyncRoot(key);
  cf::OVCloudFilter::unregisterSyncRoot(root);
  std::error_code ignored;
  std::filesystem::remove_all(outer, ignored);
  bench::printLoad("end");
  return 0;
}
