#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fiemap.h>
#include <linux/fs.h>
#include <linux/magic.h>
#include <stdio.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <filesystem>
#include <future>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "runtime/base/OVAutoPtr.h"
#include "runtime/base/OVLog.h"
#include "runtime/crypto/OVDigest.h"
#include "runtime/fs/OVFile.h"
#include "runtime/io/OVInputFilesStream.h"
#include "runtime/io/OVInputProgressStream.h"
#include "runtime/io/OVOutputFileStream.h"
#include "runtime/tests/support/OVCalendarTime.h"
#include "runtime/tests/support/OVLogCapture.h"
#include "runtime/tests/support/OVWait.h"
#include "runtime/threads/OVCancellationTokenSource.h"

namespace {

namespace fs = std::filesystem;

class OVStreamTest : public ::testing::Test {
 protected:
  std::string file(const std::string& name) const { return _log.dir().nativeOf(name); }
  std::string write(const std::string& name, const std::string& content) const {
    _log.dir().writeFile(name, content);
    return file(name);
  }
  // How many lines of the log hold `marker`.
  int logCount(const std::string& marker) const {
    std::istringstream in(_log.contents());
    std::string line;
    int count = 0;
    while (std::getline(in, line)) count += line.find(marker) != std::string::npos;
    return count;
  }

  ov::test::LogCapture _log{"stream.log"};
};

TEST_F(OVStreamTest, TenBytesInFourBytePieces) {
  const std::string path = write("ten.bin", "0123456789");
  ov::OVAutoPtr<ov::OVInputFilesStream> stream(new ov::OVInputFilesStream(path, true));
  ASSERT_TRUE(stream->isValid());
  EXPECT_TRUE(stream->isLocked());
  EXPECT_EQ(stream->getFixedSize(), 10);
  EXPECT_TRUE(stream->hasFixedSize());

  unsigned char buffer[4];
  std::vector<std::pair<uint64_t, std::string>> reads;
  for (int i = 0; i < 4; ++i) {
    std::fill(std::begin(buffer), std::end(buffer), 0xFF);
    const uint64_t n = stream->read(buffer, sizeof buffer);
    reads.emplace_back(n, std::string(reinterpret_cast<char*>(buffer), sizeof buffer));
    EXPECT_EQ(stream->eof(), i >= 2) << "after read " << i;
  }
  EXPECT_EQ(reads[0], std::make_pair(uint64_t{4}, std::string("0123")));
  EXPECT_EQ(reads[1], std::make_pair(uint64_t{4}, std::string("4567")));
  EXPECT_EQ(reads[2], std::make_pair(uint64_t{2}, std::string("89\0\0", 4)));
  EXPECT_EQ(reads[3].first, 0u);
  EXPECT_EQ(stream->getTotalReadSize(), 10);
  EXPECT_EQ(logCount("OVInputFilesStream force reset stream"), 1);

  // reset rewinds; the size found at construction stays.
  stream->reset();
  EXPECT_EQ(stream->getTotalReadSize(), 0);
  EXPECT_FALSE(stream->eof());
  EXPECT_EQ(stream->read(buffer, sizeof buffer), 4u);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), 4), "0123");
  EXPECT_EQ(stream->getFixedSize(), 10);
  EXPECT_EQ(logCount("OVInputFilesStream force reset stream"), 1);

  // The token handed to reset is kept.
  ov::OVCancellationTokenSource source;
  stream->reset(source.token());
  EXPECT_TRUE(stream->cancellationToken()->canBeCanceled());
  EXPECT_EQ(stream->getTotalReadSize(), 0);
}

TEST_F(OVStreamTest, InvalidAndEmptyInputs) {
  struct Case {
    const char* name;
    std::string path;
    bool valid;
  };
  fs::create_directory(file("folder"));
  const Case cases[] = {
      {"empty file", write("empty.bin", ""), true},
      {"directory", file("folder"), false},
      {"missing", file("missing.bin"), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ov::OVAutoPtr<ov::OVInputFilesStream> stream(new ov::OVInputFilesStream(c.path, false));
    EXPECT_EQ(stream->isValid(), c.valid);
    EXPECT_EQ(stream->getFixedSize(), 0);
    EXPECT_FALSE(stream->hasFixedSize());
    unsigned char buffer[8] = {};
    EXPECT_EQ(stream->read(buffer, sizeof buffer), 0u);
  }
  EXPECT_EQ(logCount("Cannot open File Stream"), 0);
}

// The bounded read the settings file and the sync folder's marker share: a file up to
// the limit comes whole; a larger one stops soon after the limit, never at its end.
TEST_F(OVStreamTest, BoundedReadStopsSoonAfterTheLimit) {
  struct Case {
    const char* name;
    std::string path;
    std::size_t limit;
    bool read;
    std::size_t least;
    std::size_t most;
  };
  const std::string big(1 << 20, 'x');
  fs::create_directory(file("folder"));
  const Case cases[] = {
      {"empty", write("empty.txt", ""), 16, true, 0, 0},
      {"at the limit", write("at.txt", std::string(16, 'a')), 16, true, 16, 16},
      {"one past the limit", write("past.txt", std::string(17, 'a')), 16, true, 17, 17},
      {"large file", write("big.txt", big), 100, true, 101, 100 + 4096},
      {"no limit", file("big.txt"), static_cast<std::size_t>(-1) - 1, true, big.size(), big.size()},
      {"missing", file("missing.txt"), 16, false, 0, 0},
      {"directory", file("folder"), 16, false, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string content = "stale";
    EXPECT_EQ(ov::OVInputFilesStream::readBounded(ov::fs::OVFile(c.path), content, c.limit),
              c.read);
    if (!c.read) continue;
    EXPECT_GE(content.size(), c.least);
    EXPECT_LE(content.size(), c.most);
    EXPECT_EQ(content.find_first_not_of(content.empty() ? 'x' : content[0]), std::string::npos);
  }
}

// A named pipe in the synced folder is no file to read: the stream is invalid at once,
// with or without the lock, and never waits for a writer to appear.
TEST_F(OVStreamTest, NamedPipeIsRefusedWithoutWaitingForAWriter) {
  const std::string pipe = file("pipe");
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  for (const bool lock : {false, true}) {
    SCOPED_TRACE(lock ? "with lock" : "without lock");
    auto made =
        std::async(std::launch::async, [&] { return new ov::OVInputFilesStream(pipe, lock); });
    if (made.wait_for(ov::test::kWaitDeadline) != std::future_status::ready) {
      ADD_FAILURE() << "the stream waits for a writer of the pipe";
      // Lets the waiting open return, so that the test can end.
      const int writer = ::open(pipe.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
      made.wait();
      if (writer >= 0) ::close(writer);
    }
    ov::OVAutoPtr<ov::OVInputFilesStream> stream(made.get());
    EXPECT_FALSE(stream->isValid());
    unsigned char buffer[8] = {};
    EXPECT_EQ(stream->read(buffer, sizeof buffer), 0u);
  }
}

TEST_F(OVStreamTest, ReadErrorIsNotEndOfFile) {
  // Reading a process's memory file at offset 0 fails with EIO.
  ov::OVAutoPtr<ov::OVInputFilesStream> stream(
      new ov::OVInputFilesStream(std::string("/proc/self/mem"), false));
  ASSERT_TRUE(stream->isValid());
  unsigned char buffer[16];
  EXPECT_EQ(stream->read(buffer, sizeof buffer), 0u);
  EXPECT_FALSE(stream->isValid());
  EXPECT_FALSE(stream->eof());

  ov::OVInputFilesStream* again = new ov::OVInputFilesStream(std::string("/proc/self/mem"), false);
  EXPECT_EQ(ov::crypto::sha256(again, 1024), "");
}

TEST_F(OVStreamTest, ProgressStreamReportsTotalAndDone) {
  const std::string path = write("ten.bin", "0123456789");
  auto* inner = new ov::OVInputFilesStream(path, true);
  std::vector<std::pair<double, double>> calls;
  ov::OVAutoPtr<ov::OVInputProgressStream> progress(new ov::OVInputProgressStream(
      inner, [&calls](double total, double done) { calls.emplace_back(total, done); }));
  EXPECT_EQ(inner->getReferenceCount(), 2u);
  inner->release();  // the wrapper's count keeps it alive

  unsigned char buffer[4];
  while (progress->read(buffer, sizeof buffer) > 0) {
  }
  progress->reset();
  using Call = std::pair<double, double>;
  EXPECT_EQ(calls, (std::vector<Call>{{10, 4}, {10, 8}, {10, 10}, {10, 10}, {10, 0}}));
  EXPECT_FALSE(progress->eof());
  EXPECT_EQ(progress->getFixedSize(), 10);

  ov::OVCancellationTokenSource source;
  progress->reset(source.token());
  EXPECT_TRUE(progress->cancellationToken()->canBeCanceled());
  EXPECT_EQ(calls.back(), Call(10, 0));

  // readAsync runs at once and reports through its own callback only.
  calls.clear();
  int chunks = 0;
  auto total = progress->readAsync(buffer, sizeof buffer, [&](unsigned char*, uint64_t length) {
    ++chunks;
    EXPECT_EQ(length, 4u);
  });
  EXPECT_EQ(total.get(), 10u);
  EXPECT_EQ(chunks, 3);
  EXPECT_TRUE(calls.empty());
}

TEST_F(OVStreamTest, OutputTruncatesAppendsAndCloses) {
  const std::string path = write("out.txt", "old content");
  {
    ov::OVAutoPtr<ov::OVOutputFileStream> out(new ov::OVOutputFileStream(path, false));
    ASSERT_TRUE(out->isValid());
    EXPECT_TRUE(out->write("abc", 3));
    EXPECT_EQ(out->getTotalWriteSize(), 3u);
    // The time is set after what was buffered is written: no later write moves it.
    const struct tm time = ov::test::calendarTime(2021, 3, 4, 5, 6, 7);
    EXPECT_TRUE(out->setModified(time));
    // sync hands the buffered bytes to the system (and the disk) before the close.
    EXPECT_TRUE(out->sync());
    EXPECT_EQ(ov::test::readAll(path), "abc");
    EXPECT_TRUE(out->close());
    struct stat info {};
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mtime, 1614834367);  // 2021-03-04 05:06:07 UTC
    EXPECT_FALSE(out->setModified(time));
    EXPECT_FALSE(out->sync());
    EXPECT_FALSE(out->isValid());
    EXPECT_TRUE(out->close());  // nothing more to do
    EXPECT_FALSE(out->write("x", 1));
    EXPECT_EQ(out->getTotalWriteSize(), 3u);
  }
  EXPECT_EQ(ov::test::readAll(path), "abc");
  {
    ov::OVAutoPtr<ov::OVOutputFileStream> out(new ov::OVOutputFileStream(path, true));
    const std::string big(200 * 1024, 'z');
    EXPECT_TRUE(out->write("def", 3));
    EXPECT_TRUE(out->write(big.data(), big.size()));
    EXPECT_TRUE(out->write("!", 1));
    EXPECT_EQ(out->getTotalWriteSize(), 3u + big.size() + 1u);
  }  // closed by the destructor
  EXPECT_EQ(ov::test::readAll(path), "abcdef" + std::string(200 * 1024, 'z') + "!");
  EXPECT_EQ(logCount("~OVOutputStreamBase"), 0) << "a stream's end is no event to log";

  // A folder that does not exist gives an invalid stream.
  ov::OVAutoPtr<ov::OVOutputFileStream> bad(new ov::OVOutputFileStream(file("no/such.txt"), false));
  EXPECT_FALSE(bad->isValid());
  EXPECT_FALSE(bad->write("x", 1));
  EXPECT_FALSE(bad->close());
}

TEST_F(OVStreamTest, OwnerOnlyOutputIsPrivateWhetherNewOrExisting) {
  const auto modeOf = [](const std::string& path) {
    return fs::status(path).permissions() & fs::perms::all;
  };
  const std::string existing = write("shared.txt", "old");
  fs::permissions(existing, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                                fs::perms::others_read);
  const std::string fresh = file("fresh.txt");
  for (const std::string& path : {existing, fresh}) {
    ov::OVAutoPtr<ov::OVOutputFileStream> out(new ov::OVOutputFileStream(path, false, true));
    ASSERT_TRUE(out->isValid()) << path;
    EXPECT_EQ(modeOf(path), fs::perms::owner_read | fs::perms::owner_write) << path;
    EXPECT_TRUE(out->write("new", 3));
    EXPECT_TRUE(out->close());
    EXPECT_EQ(ov::test::readAll(path), "new");
  }
}

// A new file written through the runtime has its blocks allocated and its writeback
// started by its close (ext4's heuristic for a file truncated to zero, which the opening
// applies to new files too), so that the next journal commit carries its bytes: no
// extent of it is left to delayed allocation. Other file systems are not asked.
TEST_F(OVStreamTest, NewFileIsHandedToTheDiskAtClose) {
  struct statfs system {};
  ASSERT_EQ(::statfs(_log.dir().nativeOf("").c_str(), &system), 0);
  if (system.f_type != EXT4_SUPER_MAGIC) GTEST_SKIP() << "not ext4";
  const std::string path = file("download.bin");
  {
    ov::OVAutoPtr<ov::OVOutputFileStream> out(new ov::OVOutputFileStream(path, false));
    ASSERT_TRUE(out->isValid());
    const std::string block(1 << 20, 'x');
    ASSERT_TRUE(out->write(block.data(), block.size()));
    ASSERT_TRUE(out->close());
  }
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  constexpr unsigned kExtents = 64;
  std::vector<char> space(sizeof(fiemap) + kExtents * sizeof(fiemap_extent));
  auto* map = reinterpret_cast<fiemap*>(space.data());
  map->fm_length = FIEMAP_MAX_OFFSET;
  map->fm_extent_count = kExtents;
  const int mapped = ::ioctl(fd, FS_IOC_FIEMAP, map);
  ::close(fd);
  ASSERT_EQ(mapped, 0);
  ASSERT_GT(map->fm_mapped_extents, 0u);
  for (unsigned i = 0; i < map->fm_mapped_extents; ++i) {
    EXPECT_EQ(map->fm_extents[i].fe_flags & FIEMAP_EXTENT_DELALLOC, 0u) << "extent " << i;
  }
}

// Several streams synced together, each as its own sync would: what was buffered reaches
// the file, and each result stands in the stream's place (a full disk's and a closed
// stream's are false, the others' true).
TEST_F(OVStreamTest, SyncAllSyncsEachStreamInItsPlace) {
  std::vector<std::unique_ptr<ov::OVOutputFileStream>> owned;
  std::vector<std::string> paths;
  for (int i = 0; i < 20; ++i) {
    paths.push_back(file("batch" + std::to_string(i) + ".txt"));
    owned.emplace_back(new ov::OVOutputFileStream(paths.back(), false));
    ASSERT_TRUE(owned.back()->write(paths.back().data(), paths.back().size()));
  }
  owned.emplace_back(new ov::OVOutputFileStream(file("closed.txt"), false));
  ASSERT_TRUE(owned.back()->close());
  std::vector<ov::OVOutputFileStream*> streams;
  for (const auto& stream : owned) streams.push_back(stream.get());

  const std::vector<bool> synced = ov::OVOutputFileStream::syncAll(streams);
  ASSERT_EQ(synced.size(), streams.size());
  for (std::size_t i = 0; i < paths.size(); ++i) {
    EXPECT_TRUE(synced[i]) << i;
    EXPECT_EQ(ov::test::readAll(paths[i]), paths[i]);
  }
  EXPECT_FALSE(synced[paths.size()]);
  EXPECT_TRUE(ov::OVOutputFileStream::syncAll({}).empty());
}

// A stream locks what it writes, and /dev/full is one file for the whole machine: its
// cases are in this one test, never in two that may run at the same time.
TEST_F(OVStreamTest, FullDiskFailsAtSyncAndClose) {
  {
    ov::OVOutputFileStream full(std::string("/dev/full"), true);
    ASSERT_TRUE(full.isValid());
    ASSERT_TRUE(full.write("hello", 5));
    ov::OVOutputFileStream fine(file("beside.txt"), false);
    ASSERT_TRUE(fine.write("fine", 4));
    EXPECT_EQ(ov::OVOutputFileStream::syncAll({&full, &fine}), (std::vector<bool>{false, true}));
    EXPECT_TRUE(full.failed());
  }
  ov::OVAutoPtr<ov::OVOutputFileStream> out(
      new ov::OVOutputFileStream(std::string("/dev/full"), true));
  ASSERT_TRUE(out->isValid());
  EXPECT_TRUE(out->write("hello", 5));  // buffered
  EXPECT_FALSE(out->close());
  EXPECT_TRUE(out->failed());
  EXPECT_FALSE(out->close());
  EXPECT_FALSE(out->write("more", 4));
}

TEST_F(OVStreamTest, LockedInputRefusesWriters) {
  const std::string path = write("locked.txt", "keep me");
  {
    ov::OVAutoPtr<ov::OVInputFilesStream> in(new ov::OVInputFilesStream(path, true));
    ASSERT_TRUE(in->isLocked());
    ov::OVAutoPtr<ov::OVOutputFileStream> out(new ov::OVOutputFileStream(path, false));
    EXPECT_FALSE(out->isValid());
  }
  EXPECT_EQ(ov::test::readAll(path), "keep me");
  ov::OVAutoPtr<ov::OVOutputFileStream> out(new ov::OVOutputFileStream(path, false));
  EXPECT_TRUE(out->isValid());
}

std::string sha256sum(const std::string& path) {
  std::string command = "sha256sum '" + path + "'";
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return "popen failed";
  char line[128] = {};
  const char* got = fgets(line, sizeof line, pipe);
  pclose(pipe);
  return got ? std::string(line).substr(0, 64) : "no output";
}

TEST_F(OVStreamTest, Sha256OfFilesMatchesSha256sum) {
  std::string content(3 * 1024 * 1024, '\0');
  uint32_t seed = 12345;
  for (auto& c : content) {
    seed = seed * 1103515245u + 12345u;
    c = static_cast<char>(seed >> 24);
  }
  struct Case {
    const char* name;
    std::string content;
    int32_t chunk;
  };
  const Case cases[] = {
      {"3 MiB in 1 MiB chunks", content, 1024 * 1024},
      {"3 MiB plus one byte", content + "x", 1024 * 1024},
      {"odd chunk size", content.substr(0, 100001), 4093},
      {"empty", "", 1024 * 1024},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = write("data.bin", c.content);
    auto* stream = new ov::OVInputFilesStream(path, true);
    EXPECT_EQ(ov::crypto::sha256(stream, c.chunk), sha256sum(path));
    // the file's own hash, read through one open, is the same
    EXPECT_EQ(ov::OVInputFilesStream::sha256Of(ov::fs::OVFile(path), c.chunk), sha256sum(path));
  }
  EXPECT_EQ(ov::crypto::sha256(new ov::OVInputFilesStream(file("missing"), true), 1024), "");
  // nothing for what is no plain file
  EXPECT_EQ(ov::OVInputFilesStream::sha256Of(ov::fs::OVFile(file("missing")), 1024), "");
  ASSERT_EQ(::mkdir(file("folder").c_str(), 0755), 0);
  EXPECT_EQ(ov::OVInputFilesStream::sha256Of(ov::fs::OVFile(file("folder")), 1024), "");
  ASSERT_EQ(::mkfifo(file("pipe").c_str(), 0644), 0);
  EXPECT_EQ(ov::OVInputFilesStream::sha256Of(ov::fs::OVFile(file("pipe")), 1024), "");
}

}  // namespace
