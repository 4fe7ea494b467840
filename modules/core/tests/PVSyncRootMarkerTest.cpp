/*
 * Checks the small JSON record that marks a sync root folder as belonging to one user and one
 * uuid. Most tests put a chosen entry on disk, build a marker object over the same temporary
 * folder, call read() and then compare the verdict of check(). Others create the file or replace
 * its uuid and look at the resulting bytes and attributes. Since an object keeps its own copy of
 * the record, results are confirmed from the raw file or through a second object that has to load
 * it again.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <iostream>
#include <regex>
#include <string>

#include "modules/core/src/PVSyncRootMarker.h"
#include "runtime/tests/support/OVTempDir.h"

namespace {

using pv::PVSyncRootMarker;

// googletest builds a new fixture for each test, so tests don't see each other's files. Rows of a
// table inside one test do share the folder and must clean up first.
class PVSyncRootMarkerTest : public ::testing::Test {
 protected:
  std::string rootText() const { return dir.text(); }
  std::string markerText() const { return dir.nativeOf(".parvel"); }
  // Each call gives an object with its own record, so a second one can only know what read() finds
  // on disk.
  PVSyncRootMarker makeMarker() const {
    return PVSyncRootMarker(ov::fs::OVPath(rootText()), ov::fs::OVPath(".parvel.cache\\"));
  }
  // Binary mode keeps the bytes exact for later comparisons. The unnamed stream closes at the end
  // of the statement, so the content is on disk before a marker reads it.
  void writeMarker(const std::string& content) const {
    std::ofstream(markerText(), std::ios::binary) << content;
  }

  ov::test::TempDir dir;
};

TEST_F(PVSyncRootMarkerTest, FirstPreparationWritesTheMarkerByteForByte) {
  // Taken before the marker is constructed, so it is a lower bound whether the stamp is set at
  // construction or at writing.
  const int64_t before = PVSyncRootMarker::nowStamp();
  PVSyncRootMarker marker = makeMarker();
  ASSERT_TRUE(marker.createCacheFolder());
  ASSERT_TRUE(marker.createMarkerFile("alice", "0f3c2a4e-1b2d-4c5e-8f90-123456789abc"));

  ov::fs::OVFile cache(ov::fs::OVPath(dir.text(".parvel.cache\\")));
  EXPECT_TRUE(cache.directoryExists());
  EXPECT_TRUE(cache.existsAttributes(ov::fs::OVFile::Hidden | ov::fs::OVFile::System));
  EXPECT_TRUE(marker.markerFile.existsAttributes(ov::fs::OVFile::Hidden | ov::fs::OVFile::System));

  const std::string content = ov::test::readAll(markerText());
  const int64_t stamp = marker.stamp["stamp"].get<int64_t>();
  EXPECT_GE(stamp, before);
  // The stamp differs on every run, so it is taken from the object. The rest is fixed: keys in
  // alphabetical order and no spaces, e.g. {"stamp":42,"tag":"parvel",...} for a stamp of 42.
  EXPECT_EQ(content, "{\"stamp\":" + std::to_string(stamp) +
                         ",\"tag\":\"parvel\",\"user\":\"alice\","
                         "\"uuid\":\"0f3c2a4e-1b2d-4c5e-8f90-123456789abc\"}");

  PVSyncRootMarker again = makeMarker();
  again.read();
  EXPECT_EQ(again.check("alice", "0f3c2a4e-1b2d-4c5e-8f90-123456789abc"),
            PVSyncRootMarker::MarkerMatches);
}

TEST_F(PVSyncRootMarkerTest, FreshRecordCarriesTagUuidAndStamp) {
  PVSyncRootMarker marker = makeMarker();
  EXPECT_EQ(marker.stamp["tag"], "parvel");
  const std::string uuid = marker.stamp["uuid"].get<std::string>();
  // 8+4+4+4+12 hex digits make 32, and four hyphens bring it to 36.
  ASSERT_EQ(uuid.size(), 36u);
  // Version 4, RFC 4122 variant, lower-case 8-4-4-4-12 groups.
  EXPECT_TRUE(std::regex_match(
      uuid, std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")))
      << uuid;
  // The uuid is the record's own, yet with no file on disk the answer is still missing.
  EXPECT_EQ(marker.check("alice", uuid), PVSyncRootMarker::MarkerMissing);
}

TEST_F(PVSyncRootMarkerTest, SecondCreationLeavesTheFileUntouched) {
  writeMarker("{\"stamp\":1,\"tag\":\"parvel\",\"user\":\"alice\",\"uuid\":\"u1\"}");
  PVSyncRootMarker marker = makeMarker();
  // True here means only that a marker is present, not that it is bob's; ownership has to come
  // from check().
  ASSERT_TRUE(marker.createMarkerFile("bob", "u2"));
  EXPECT_EQ(ov::test::readAll(markerText()),
            "{\"stamp\":1,\"tag\":\"parvel\",\"user\":\"alice\",\"uuid\":\"u1\"}");
}

TEST_F(PVSyncRootMarkerTest, CheckResults) {
  struct Case {
    const char* name;
    const char* content;  // nullptr: no marker file
    const char* user;
    const char* uuid;
    PVSyncRootMarker::CheckResult expected;
  };
  // Unreadable content, such as a missing closing brace or an array, counts as missing. A readable
  // object with an unusable user counts as another user's, and a uuid of the wrong type, such as
  // 7, counts as none.
  const Case cases[] = {
      {"matches", R"({"user":"alice","uuid":"u1"})", "alice", "u1",
       PVSyncRootMarker::MarkerMatches},
      {"missing", nullptr, "alice", "u1", PVSyncRootMarker::MarkerMissing},
      {"other user", R"({"user":"bob","uuid":"u1"})", "alice", "u1",
       PVSyncRootMarker::MarkerOfOtherUser},
      {"user differs in case", R"({"user":"Alice","uuid":"u1"})", "alice", "u1",
       PVSyncRootMarker::MarkerOfOtherUser},
      {"no user while settings have one", R"({"uuid":"u1"})", "alice", "u1",
       PVSyncRootMarker::MarkerOfOtherUser},
      {"empty uuid", R"({"user":"alice","uuid":""})", "alice", "u1",
       PVSyncRootMarker::MarkerWithoutUuid},
      {"no uuid", R"({"user":"alice"})", "alice", "u1", PVSyncRootMarker::MarkerWithoutUuid},
      {"uuid not a string", R"({"user":"alice","uuid":7})", "alice", "u1",
       PVSyncRootMarker::MarkerWithoutUuid},
      {"other uuid", R"({"user":"alice","uuid":"u2"})", "alice", "u1",
       PVSyncRootMarker::MarkerOfOtherUuid},
      {"bytes after the value are not read", R"({"user":"alice","uuid":"u1"} trailing junk)",
       "alice", "u1", PVSyncRootMarker::MarkerMatches},
      {"not JSON", "{\"user\":\"alice\"", "alice", "u1", PVSyncRootMarker::MarkerMissing},
      {"not an object", R"(["alice","u1"])", "alice", "u1", PVSyncRootMarker::MarkerMissing},
      {"user not a string", R"({"user":["alice"],"uuid":"u1"})", "alice", "u1",
       PVSyncRootMarker::MarkerOfOtherUser},
      {"user null", R"({"user":null,"uuid":"u1"})", "alice", "u1",
       PVSyncRootMarker::MarkerOfOtherUser},
      {"empty file", "", "alice", "u1", PVSyncRootMarker::MarkerMissing},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Without this the "missing" row would find the file left by "matches". The result is ignored
    // because the first row has nothing to remove.
    std::remove(markerText().c_str());
    if (c.content) writeMarker(c.content);
    PVSyncRootMarker marker = makeMarker();
    marker.read();
    EXPECT_EQ(marker.check(c.user, c.uuid), c.expected);
    // rfind with position 0 is a prefix test: "user n" picks "user not a string" and "user null",
    // but not "user differs in case". Renaming a row can therefore change what is tested.
    if (c.content) {
      EXPECT_EQ(ov::test::readAll(markerText()), c.content) << "a check never writes";
      // A marker that is not one is never rewritten either.
      if (c.expected == PVSyncRootMarker::MarkerMissing ||
          std::string(c.name).rfind("user n", 0) == 0) {
        EXPECT_FALSE(marker.rewriteUuid("new"));
        EXPECT_EQ(ov::test::readAll(markerText()), c.content);
      }
    }
  }
}

// A ".parvel" that is no plain file cannot be read as a marker: the fresh record, which
// names no user, stays, so a user who signs in finds the folder taken. Reading never
// waits (a named pipe has no writer) and the entry is never replaced.
TEST_F(PVSyncRootMarkerTest, AMarkerThatIsNoPlainFileIsAnotherUsers) {
  const std::string valid = R"({"stamp":1,"tag":"parvel","user":"alice","uuid":"u1"})";
  struct Row {
    const char* name;
    // Returns void because the ASSERT_ macros used in some rows need a void function.
    std::function<void()> make;
    PVSyncRootMarker::CheckResult expected;
  };
  const Row rows[] = {
      {"directory", [&] { dir.makeDir(".parvel"); }, PVSyncRootMarker::MarkerOfOtherUser},
      {"named pipe", [&] { ASSERT_EQ(::mkfifo(markerText().c_str(), 0600), 0); },
       PVSyncRootMarker::MarkerOfOtherUser},
      {"link to a named pipe",
       [&] {
         ASSERT_EQ(::mkfifo(dir.nativeOf("pipe").c_str(), 0600), 0);
         std::filesystem::create_symlink(dir.nativeOf("pipe"), markerText());
       },
       PVSyncRootMarker::MarkerOfOtherUser},
      {"dangling link",
       [&] { std::filesystem::create_symlink(dir.nativeOf("nowhere"), markerText()); },
       PVSyncRootMarker::MarkerOfOtherUser},
      {"a file whose reading fails",  // the first page of a process's memory is never mapped
       [&] { std::filesystem::create_symlink("/proc/self/mem", markerText()); },
       PVSyncRootMarker::MarkerOfOtherUser},
      {"link to a marker",
       [&] {
         dir.writeFile("elsewhere", valid);
         std::filesystem::create_symlink(dir.nativeOf("elsewhere"), markerText());
       },
       PVSyncRootMarker::MarkerMatches},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // remove_all deletes a link itself, not its target. The name must be free, since mkfifo and
    // create_symlink both fail on an existing entry.
    std::filesystem::remove_all(markerText());
    std::filesystem::remove_all(dir.nativeOf("pipe"));
    row.make();
    PVSyncRootMarker marker = makeMarker();
    // Read on another thread so that blocking on a pipe shows up as a timeout. A deferred launch
    // would never report ready.
    auto reading = std::async(std::launch::async, [&marker] { marker.read(); });
    // Aborting is deliberate: the future's destructor waits for its task, so leaving the test
    // normally would hang on the stuck read.
    if (reading.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
      std::cerr << "Reading the marker waits for a writer" << std::endl;
      std::abort();
    }
    EXPECT_EQ(marker.check("alice", "u1"), row.expected);
    ASSERT_TRUE(marker.createMarkerFile("alice", "u1"));  // something is there already
    EXPECT_TRUE(dir.exists(".parvel"));
    const bool directory = std::string(row.name) == "directory";
    // symlink_status does not follow links, so this looks at the entry itself; only the first row
    // may show a folder.
    EXPECT_EQ(std::filesystem::is_directory(std::filesystem::symlink_status(markerText())),
              directory);
    if (directory) {
      // A new uuid cannot take the place of a folder of the user's.
      EXPECT_FALSE(marker.rewriteUuid("new"));
      EXPECT_TRUE(std::filesystem::is_directory(markerText()));
    }
  }
}

TEST_F(PVSyncRootMarkerTest, OversizedMarkerReadsAsMissing) {
  // The JSON is valid and names the right user and uuid, so only its size can be the reason. The
  // padding alone equals the limit, and the text around it adds 37 bytes.
  writeMarker("{\"user\":\"alice\",\"uuid\":\"u1\",\"pad\":\"" +
              std::string(PVSyncRootMarker::kMaxMarkerSize, 'x') + "\"}");
  PVSyncRootMarker marker = makeMarker();
  marker.read();
  EXPECT_EQ(marker.check("alice", "u1"), PVSyncRootMarker::MarkerMissing);
}

TEST_F(PVSyncRootMarkerTest, RewriteReplacesOnlyTheUuid) {
  writeMarker(R"({"stamp":42,"tag":"parvel","user":"alice","uuid":"old"})");
  PVSyncRootMarker marker = makeMarker();
  marker.read();
  // Stamp 42 and the user must survive, which is why the existing record is read before the uuid
  // is replaced.
  ASSERT_TRUE(marker.rewriteUuid("new-uuid"));
  EXPECT_EQ(ov::test::readAll(markerText()),
            R"({"stamp":42,"tag":"parvel","user":"alice","uuid":"new-uuid"})");
  EXPECT_TRUE(
      marker.markerFile.existsAttributes(ov::fs::OVFile::Hidden | ov::fs::OVFile::ReadOnly));
  // The temporary name must be free again after a successful rewrite.
  EXPECT_FALSE(dir.exists(".parvel.tmp"));

  // A rewritten (read-only) marker can be rewritten again.
  ASSERT_TRUE(marker.rewriteUuid("newer"));
  PVSyncRootMarker reread = makeMarker();
  reread.read();
  EXPECT_EQ(reread.check("alice", "newer"), PVSyncRootMarker::MarkerMatches);
}

// The rewrite goes through ".parvel.tmp": a leftover file there is replaced, a folder
// or a link of that name is left alone and the marker keeps its content.
TEST_F(PVSyncRootMarkerTest, RewriteNeverRemovesWhatTakesTheTemporaryName) {
  const std::string content = R"({"stamp":42,"tag":"parvel","user":"alice","uuid":"old"})";
  struct Row {
    const char* name;
    std::function<void()> make;
    bool rewritten;
  };
  const Row rows[] = {
      {"leftover file", [&] { dir.writeFile(".parvel.tmp", "half"); }, true},
      {"folder", [&] { dir.writeFile(".parvel.tmp/keep.txt", "mine"); }, false},
      {"empty folder", [&] { dir.makeDir(".parvel.tmp"); }, false},
      {"link to a folder",
       [&] {
         dir.writeFile("elsewhere/keep.txt", "mine");
         std::filesystem::create_symlink(dir.nativeOf("elsewhere"), dir.nativeOf(".parvel.tmp"));
       },
       false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::filesystem::remove_all(dir.nativeOf(".parvel.tmp"));
    // The first row leaves a rewritten, read-only marker behind; each row starts from a newly made
    // file with the old uuid.
    std::filesystem::remove_all(markerText());
    writeMarker(content);
    row.make();
    PVSyncRootMarker marker = makeMarker();
    marker.read();
    // Starts as false so that a throwing call is not taken for a rewrite.
    bool rewritten = false;
    EXPECT_NO_THROW(rewritten = marker.rewriteUuid("new"));
    EXPECT_EQ(rewritten, row.rewritten);
    // Loaded anew because the file decides: after a refused rewrite it must still hold "old",
    // whatever the first object has in memory.
    PVSyncRootMarker reread = makeMarker();
    reread.read();
    EXPECT_EQ(reread.check("alice", row.rewritten ? "new" : "old"),
              PVSyncRootMarker::MarkerMatches);
    if (!row.rewritten) {
      // is_directory follows links, so one check covers both the real folders and the link to one.
      EXPECT_TRUE(std::filesystem::is_directory(dir.nativeOf(".parvel.tmp")));
    } else {
      EXPECT_FALSE(dir.exists(".parvel.tmp"));
    }
  }
  // Written by the last row; neither the refused rewrite nor the cleanup may reach through the
  // link.
  EXPECT_EQ(dir.readFile("elsewhere/keep.txt"), "mine");
}

TEST_F(PVSyncRootMarkerTest, RewriteWithoutMarkerFileWritesNothing) {
  PVSyncRootMarker marker = makeMarker();
  // Rewriting only replaces the uuid of an existing marker; it must not become a second way to
  // create one.
  EXPECT_FALSE(marker.rewriteUuid("u"));
  EXPECT_FALSE(marker.markerFile.exists());
}

}  // namespace
