/*
 * Runs the account service against a live test server and checks what it delivers and what it
 * stores. Requests for an avatar, a name or a quota are queued as jobs, which run while the
 * service is started and hand their results to a receiver. The tests wait on that receiver before
 * they read it, then look up the same values in the service's cache. The quota parser is tested
 * directly, with no job involved.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "modules/core/src/modules/parvel/PVSyncParvelAPI.h"
#include "modules/core/tests/modules/parvel/PVAccountTestSupport.h"
#include "modules/core/tests/storage/PVStorageTestSupport.h"
#include "runtime/utils/OVString.h"
#include "webdav/PVRudidoVer.h"
#include "webdav/tests/support/PVTestServer.h"
#include "webdav/tests/support/PVTestServerSuite.h"

namespace {

class SyncParvelAPITest
    : public pv::test::PVTestServerSuite<SyncParvelAPITest, pvtest::StorageTest> {
 protected:
  void SetUp() override {
    StorageTest::SetUp();
    server->reset();
    chat = std::make_shared<PVRudidoVer>(server->url() + "/rudidover/", "alice", "alice-password",
                                         "core-tests");
  }
  // The service shares the fixture's client, so a full name the client has already learned is
  // available to its jobs.
  std::unique_ptr<pv::PVSyncParvelAPI> openService() {
    return std::make_unique<pv::PVSyncParvelAPI>(ov::fs::OVPath(databaseFile().c_str()), chat);
  }

  std::shared_ptr<PVRudidoVer> chat;
};

TEST_F(SyncParvelAPITest, QuotaTextIsLimitColonUsed) {
  auto service = openService();
  struct Case {
    const char* text;
    bool parsed;
    int64_t used;
    int64_t available;
  };
  // The last row is accepted with a used size of -1, so only the return value tells a refused text
  // from an accepted one. Its limit is the largest int64_t; the row with twenty nines is beyond
  // that range and is refused.
  const Case cases[] = {
      {"100:7", true, 7, 100},
      {"0:0", true, 0, 0},
      {"1007", false, -1, -1},
      {"1:2:3", false, -1, -1},
      {"", false, -1, -1},
      {":", false, -1, -1},
      // what a hostile or garbled server may send: never read as a quota
      {"abc:7", false, -1, -1},
      {"100:xyz", false, -1, -1},
      {"99999999999999999999:7", false, -1, -1},
      {"100:7kB", false, -1, -1},
      {" 100:7", false, -1, -1},
      {"5;6:7", false, -1, -1},
      {"100:1;2", false, -1, -1},
      {"-:7", false, -1, -1},
      {"9223372036854775807:-1", true, -1, 9223372036854775807},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // A fresh quota per case keeps the sizes of an accepted text from showing up in a refused one.
    pv::meta::PVUserQuota quota;
    EXPECT_EQ(service->parseQuota(c.text, quota), c.parsed);
    EXPECT_EQ(quota.usedSize(), c.used);
    EXPECT_EQ(quota.availableSize(), c.available);
  }
}

TEST_F(SyncParvelAPITest, JobsDeliverAvatarNameAndQuotaAndCacheThem) {
  const std::string picture = ov::OVString::base64encode("\x89PNG picture of alice");
  server->control(
      "POST", "chat",
      {{"avatars", {{"alice@example.com", picture}}}, {"quota", {{"size", 1000}, {"used", 250}}}});
  chat->getWssPath();  // the client learns the full name when it connects
  auto service = openService();
  EXPECT_FALSE(service->isRunning());
  pvtest::ProfileReceiver profile;
  service->getUserAvatarAsync("alice@example.com", &profile);
  EXPECT_TRUE(service->getUserName("alice@example.com", &profile));
  EXPECT_TRUE(service->getUserQuota("alice@example.com", &profile));
  service->getUserAvatarAsync("nobody@example.com", &profile);
  // queued before the first start, run once it starts
  EXPECT_TRUE(service->start());
  EXPECT_TRUE(service->isRunning());
  // Fatal checks, because the indexing below would read past the end of a list that had not
  // filled. Two avatars are expected: alice's and the empty one for nobody.
  ASSERT_TRUE(profile.waitForAvatars(2));
  ASSERT_TRUE(profile.waitForNames(1));
  ASSERT_TRUE(profile.waitForQuotas(1));

  EXPECT_EQ(profile.avatars()[0], "data:image/png;base64," + picture);
  EXPECT_EQ(profile.avatars()[1], "");  // an account without a picture
  EXPECT_EQ(profile.names()[0], "Alice Archer");
  EXPECT_EQ(profile.quotas()[0].usedSize(), 250);
  EXPECT_EQ(profile.quotas()[0].availableSize(), 1000);

  std::string value;
  EXPECT_TRUE(service->getFromCache("alice@example.com", "avatar", value));
  EXPECT_EQ(value, picture);
  // An account without a picture is cached as an empty value and still counts as found, unlike a
  // missing entry, for which getFromCache returns false.
  EXPECT_TRUE(service->getFromCache("nobody@example.com", "avatar", value));
  EXPECT_EQ(value, "");
  EXPECT_TRUE(service->getFromCache("alice@example.com", "account", value));
  EXPECT_EQ(value, "Alice Archer");
  EXPECT_TRUE(service->getFromCache("alice@example.com", "quota", value));
  // The cache holds used before limit with a semicolon, the reverse of the server's "limit:used"
  // text.
  EXPECT_EQ(value, "250;1000");

  EXPECT_TRUE(service->stop(true));
  EXPECT_FALSE(service->isRunning());
}

TEST_F(SyncParvelAPITest, AQuotaTheServerCannotGiveChangesNothing) {
  server->control("POST", "chat", {{"quota", "unlimited"}});
  auto service = openService();
  service->start();
  pvtest::ProfileReceiver profile;
  service->getUserQuota("alice@example.com", &profile);
  service->getUserAvatarAsync("alice@example.com", &profile);  // a later job still runs
  // The avatar job was queued after the quota job, so its arrival shows that the quota job has had
  // its turn and the empty list is not just early.
  ASSERT_TRUE(profile.waitForAvatars(1));
  EXPECT_TRUE(profile.quotas().empty());
  std::string value;
  EXPECT_FALSE(service->getFromCache("alice@example.com", "quota", value));
}

TEST_F(SyncParvelAPITest, JobsQueuedWhileStoppedRunAtTheNextStart) {
  auto service = openService();
  service->start();
  service->stop(true);
  pvtest::ProfileReceiver profile;
  // Queuing does not start the service by itself; the job is kept until the second start.
  service->getUserAvatarAsync("alice@example.com", &profile);
  EXPECT_FALSE(service->isRunning());
  service->start();
  EXPECT_TRUE(profile.waitForAvatars(1));
}

}  // namespace
