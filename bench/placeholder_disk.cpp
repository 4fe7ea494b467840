// What a placeholder costs on the disk: N file placeholders made by the placeholder
// layer in a registered sync root, beside N plain empty files in the same run (the
// baseline: what a file costs that holds nothing), and N placeholders in the form an
// earlier release left (the entry record and the attribute bits in two extended
// attributes), before and after the layer reads them once (which rewrites them in the
// new form). Prints blocks per file (st_blocks, 512 bytes each) and the file system's
// own count of used blocks per file (statvfs before and after), with peak RSS.
//
// By default it makes an ext4 file system of its own in a file (mkfs.ext4 -I 256, 4 KiB
// blocks: the default layout of a desktop disk) and mounts it on a loop device, which
// needs root; `--dir` measures in an existing folder instead (the table names its file
// system type). Never run by CI.
//
//   bench_placeholder_disk [--files N] [--dir FOLDER]   (default: 20,000 files)
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/vfs.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "runtime/platform/cloudfiles/OVCfEntryRecord.h"
#include "runtime/platform/cloudfiles/OVCloudFilter.h"
#include "runtime/platform/fs/OVNativeFile.h"
#include "runtime/platform/fs/OVNativePath.h"
#include "runtime/tests/support/OVTempDir.h"
#include "support/BenchTable.h"

namespace cf = ov::platform::cloudfiles;
namespace pfs = ov::platform::fs;

namespace {

// Used blocks of the file system holding `path`, in 512-byte units.
double usedSectors(const std::string& path) {
  ::sync();
  struct statvfs info {};
  if (::statvfs(path.c_str(), &info) != 0) return 0;
  return static_cast<double>(info.f_blocks - info.f_bfree) * static_cast<double>(info.f_frsize) /
         512.0;
}

// The st_blocks of the files `folder`/`prefix`0 .. N-1, summed.
double sumBlocks(const std::string& folder, const std::string& prefix, int files) {
  double total = 0;
  for (int i = 0; i < files; ++i) {
    struct stat st {};
    if (::lstat((folder + "/" + prefix + std::to_string(i)).c_str(), &st) == 0) {
      total += static_cast<double>(st.st_blocks);
    }
  }
  return total;
}

std::string fileSystemType(const std::string& path) {
  struct statfs info {};
  if (::statfs(path.c_str(), &info) != 0) return "?";
  switch (info.f_type) {
    case 0xEF53:
      return "ext4";
    case 0x01021994:
      return "tmpfs";
    case 0x9123683E:
      return "btrfs";
    case 0x58465342:
      return "xfs";
    case 0x794C7630:
      return "overlayfs";
    default:
      return "type " + std::to_string(info.f_type);
  }
}

// A placeholder identity of its own for each file, as the server's items have: equal
// attribute values would share one attribute block between files.
std::vector<uint8_t> identityOf(int number) {
  std::vector<uint8_t> identity(16, 0x42);
  for (int i = 0; i < 4; ++i) identity[i] = static_cast<uint8_t>(number >> (8 * i));
  return identity;
}

// A file placeholder of `size` bytes as the layer of an earlier release wrote it: a
// version 2 record, the bits beside it as decimal text.
bool makeOlderForm(const std::string& path, uint64_t size, int number) {
  { std::ofstream(path, std::ios::binary); }
  if (::truncate(path.c_str(), static_cast<off_t>(size)) != 0) return false;
  cf::OVCfEntryRecord entry;
  entry.state = cf::OVCfEntryRecord::kStatePlaceholder | cf::OVCfEntryRecord::kStatePartial;
  entry.identity = identityOf(number);
  std::string record = cf::OVCfEntryRecord::encode(entry);
  record.resize(record.size() - 4);
  record[0] = 2;
  const std::string bits =
      std::to_string(pfs::kAttributeRecallOnDataAccess | pfs::kAttributeOffline);
  return ::setxattr(path.c_str(), pfs::kAttributeName, bits.data(), bits.size(), 0) == 0 &&
         ::setxattr(path.c_str(), "user.parvel.cf", record.data(), record.size(), 0) == 0;
}

// A row of the table, the baseline shown even where it is 0 (then without a ratio).
void row(const std::string& what, double ours, double baseline, const char* unit) {
  if (baseline > 0) return bench::printRow(what, ours, baseline, unit);
  char oursText[32];
  char baseText[32];
  std::snprintf(oursText, sizeof oursText, "%.3f %s", ours, unit);
  std::snprintf(baseText, sizeof baseText, "%.3f %s", baseline, unit);
  std::printf("%-52s %14s %14s %9s %7.1f MiB\n", what.c_str(), oursText, baseText, "-",
              bench::peakRssMiB());
}

}  // namespace

int main(int argc, char** argv) {
  int files = 20000;
  std::string given;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string flag = argv[i];
    if (flag == "--files") files = std::max(1, std::atoi(argv[i + 1]));
    if (flag == "--dir") given = argv[i + 1];
  }
  bench::printLoad("start");
  ov::test::TempDir temp;
  std::string folder = given;
  std::string image;
  std::string mountPoint;
  if (folder.empty()) {
    image = temp.nativeOf("ext4.img");
    mountPoint = temp.nativeOf("mnt");
    ::mkdir(mountPoint.c_str(), 0755);
    // Room for the files' inodes: one per 16 KiB of the file system by default.
    const long long mib = std::max(256LL, static_cast<long long>(files) * 4 * 16 / 1024 + 64);
    const std::string make = "truncate -s " + std::to_string(mib) + "M '" + image +
                             "' && mkfs.ext4 -q -F -b 4096 -I 256 '" + image + "'";
    if (std::system(make.c_str()) != 0 ||
        std::system(("mount -o loop '" + image + "' '" + mountPoint + "'").c_str()) != 0) {
      std::fprintf(stderr, "cannot make and mount an ext4 image (needs root); use --dir\n");
      return 1;
    }
    folder = mountPoint;
  }
  std::printf("file system: %s at %s\n", fileSystemType(folder).c_str(), folder.c_str());

  const std::string root = folder + "/root";
  const std::string plain = folder + "/plain";
  const std::string older = root + "/older";
  ::mkdir(root.c_str(), 0755);
  ::mkdir(plain.c_str(), 0755);
  cf::OVCloudFilter::setFrontMode(cf::OVCloudFilter::FrontMode::NoFuse);
  cf::OVCfSyncRegistration registration{"ParvelFoldwise", "1.0.1", "ParvelFoldwise!ProdIdentity",
                                        "{5b0d5a36-4a7e-4c0e-9a57-0d8b1f7e61c2}"};
  cf::OVCfSyncPolicies policies{2, 3, 0x80000000u, 0, 0};
  if (!cf::OVCloudFilter::registerSyncRoot(root, registration, policies, 3)) {
    std::fprintf(stderr, "cannot register %s\n", root.c_str());
    return 1;
  }
  ::mkdir(older.c_str(), 0755);
  bench::resetPeakRss();
  bench::printHeader();

  // Plain empty files: the baseline.
  double before = usedSectors(folder);
  for (int i = 0; i < files; ++i) {
    std::ofstream(plain + "/f" + std::to_string(i), std::ios::binary);
  }
  const double plainUsed = usedSectors(folder) - before;
  const double plainBlocks = sumBlocks(plain, "f", files);

  // Placeholders of 5 MB each, as the layer makes them now.
  before = usedSectors(folder);
  for (int i = 0; i < files; ++i) {
    cf::OVCfPlaceholderCreateInfo info;
    info.relativeFileName = "p" + std::to_string(i);
    info.fileSize = 5000000;
    info.modifiedTimeNs = 1700000000LL * 1000000000LL;
    info.fileIdentity = identityOf(i);
    info.flags = cf::OV_CF_PLACEHOLDER_CREATE_FLAG_DISABLE_ON_DEMAND_POPULATION;
    if (!cf::OVCloudFilter::createPlaceholder(root, root, info)) {
      std::fprintf(stderr, "cannot make placeholder %d\n", i);
      return 1;
    }
  }
  const double oursUsed = usedSectors(folder) - before;
  const double oursBlocks = sumBlocks(root, "p", files);

  // The same in the older two-attribute form, then once read by the file layer.
  before = usedSectors(folder);
  for (int i = 0; i < files; ++i) {
    if (!makeOlderForm(older + "/o" + std::to_string(i), 5000000, i)) {
      std::fprintf(stderr, "cannot write the older form (user attributes?)\n");
      return 1;
    }
  }
  const double olderUsed = usedSectors(folder) - before;
  const double olderBlocks = sumBlocks(older, "o", files);
  before = usedSectors(folder);
  for (int i = 0; i < files; ++i) {
    const std::string text = pfs::OVNativePath::fromNative(older + "/o" + std::to_string(i));
    pfs::OVNativeFile::attributes(text);
  }
  const double migratedUsed = olderUsed + usedSectors(folder) - before;
  const double migratedBlocks = sumBlocks(older, "o", files);

  const double n = files;
  const std::string count = std::to_string(files);
  row("st_blocks per placeholder (" + count + ")", oursBlocks / n, plainBlocks / n, "blk");
  row("used blocks per placeholder, statvfs", oursUsed / n, plainUsed / n, "blk");
  row("st_blocks per older-form placeholder", olderBlocks / n, plainBlocks / n, "blk");
  row("used blocks per older-form placeholder, statvfs", olderUsed / n, plainUsed / n, "blk");
  row("st_blocks per older-form placeholder once read", migratedBlocks / n, plainBlocks / n, "blk");
  row("used blocks per older-form placeholder once read", migratedUsed / n, plainUsed / n, "blk");
  std::printf("(blocks of 512 bytes; the baseline is a plain empty file)\n");

  cf::OVCloudFilter::unregisterSyncRoot(root);
  if (!mountPoint.empty()) {
    ::umount(mountPoint.c_str());
    ::unlink(image.c_str());
  }
  bench::printLoad("end");
  return 0;
}
