#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "modules/core/src/PVSyncRootMarker.h"
#include "runtime/tests/support/OVTempDir.h"

namespace {

using pv::PVSyncRootMarker;

class PVSyncRootMarkerTest : public ::testing::Test {
 protected:
  std::string rootText() const { return dir.text(); }
  std::string markerText() const { return dir.nativeOf(".parvel"); }
  PVSyncRootMarker makeMarker() const {
    return PVSyncRootMarker(ov::fs::OVPath(rootText()), ov::fs::OVPath(".parvel.cache\\"));
  }
  void writeMarker(const std::string& content) const {
    std::ofstream(markerText(), std::ios::binary) << content;
  }

  ov::test::TempDir dir;
};

TEST_F(PVSyncRootMarkerTest, FirstPreparationWritesTheMarkerByteForByte) {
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
  ASSERT_EQ(uuid.size(), 36u);
  EXPECT_EQ(uuid[14], '4');
  EXPECT_EQ(marker.check("alice", uuid), PVSyncRootMarker::MarkerMissing);
}

TEST_F(PVSyncRootMarkerTest, SecondCreationLeavesTheFileUntouched) {
  writeMarker("{\"stamp\":1,\"tag\":\"parvel\",\"user\":\"alice\",\"uuid\":\"u1\"}");
  PVSyncRootMarker marker = makeMarker();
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
       PVSyncRootMarker::MarkerMissing},
      {"empty file", "", "alice", "u1", PVSyncRootMarker::MarkerMissing},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::remove(markerText().c_str());
    if (c.content) writeMarker(c.content);
    PVSyncRootMarker marker = makeMarker();
    marker.read();
    EXPECT_EQ(marker.check(c.user, c.uuid), c.expected);
    if (c.content) {
      EXPECT_EQ(ov::test::readAll(markerText()), c.content) << "a check never writes";
      // A marker that is not one is never rewritten either.
      if (c.expected == PVSyncRootMarker::MarkerMissing) {
        EXPECT_FALSE(marker.rewriteUuid("new"));
        EXPECT_EQ(ov::test::readAll(markerText()), c.content);
      }
    }
  }
}

TEST_F(PVSyncRootMarkerTest, OversizedMarkerReadsAsMissing) {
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
  ASSERT_TRUE(marker.rewriteUuid("new-uuid"));
  EXPECT_EQ(ov::test::readAll(markerText()),
            R"({"stamp":42,"tag":"parvel","user":"alice","uuid":"new-uuid"})");
  EXPECT_TRUE(
      marker.markerFile.existsAttributes(ov::fs::OVFile::Hidden | ov::fs::OVFile::ReadOnly));
  EXPECT_FALSE(dir.exists(".parvel.tmp"));

  // A rewritten (read-only) marker can be rewritten again.
  ASSERT_TRUE(marker.rewriteUuid("newer"));
  PVSyncRootMarker reread = makeMarker();
  reread.read();
  EXPECT_EQ(reread.check("alice", "newer"), PVSyncRootMarker::MarkerMatches);
}

TEST_F(PVSyncRootMarkerTest, RewriteWithoutMarkerFileWritesNothing) {
  PVSyncRootMarker marker = makeMarker();
  EXPECT_FALSE(marker.rewriteUuid("u"));
  EXPECT_FALSE(marker.markerFile.exists());
}

}  // namespace
