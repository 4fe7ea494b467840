#include <gtest/gtest.h>

#include <QDeadlineTimer>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QThread>
#include <memory>

#include "models/PVParvelUserProfileModel.h"
#include "modules/core/src/modules/parvel/PVAccountServices.h"
#include "modules/core/src/modules/parvel/PVSyncParvelAPI.h"
#include "runtime/database/OVDBConnectionFactory.h"
#include "runtime/database/sqlite/OVDBSQLiteConnector.h"
#include "runtime/utils/OVString.h"
#include "webdav/PVRudidoVer.h"
#include "webdav/tests/support/PVTestServer.h"

using pv::PVParvelUserProfileModel;
using pv::PVParvelUserQuotaModel;

namespace {

// Runs the GUI thread's events until `done` holds (deadline 60 s).
template <typename Condition>
bool processUntil(Condition done) {
  QDeadlineTimer deadline(60000);
  while (!done()) {
    if (deadline.hasExpired()) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    QThread::msleep(5);
  }
  return true;
}

}  // namespace

TEST(PVProfileModel, StartsEmptyAndSignedOut) {
  PVParvelUserProfileModel profile;
  EXPECT_FALSE(profile.isSignedIn());
  EXPECT_TRUE(profile.email().isEmpty());
  EXPECT_TRUE(profile.avatar().isEmpty());
  ASSERT_NE(profile.quota(), nullptr);
  EXPECT_EQ(profile.quota()->parent(), &profile);
  EXPECT_EQ(profile.quota()->used(), -1);
  EXPECT_EQ(profile.quota()->available(), -1);
  PVParvelUserQuotaModel quota;
  EXPECT_EQ(quota.used(), -1);
  EXPECT_EQ(quota.available(), -1);
}

TEST(PVProfileModel, WritersSignalOnlyChanges) {
  PVParvelUserProfileModel profile;
  QSignalSpy email(&profile, &PVParvelUserProfileModel::emailChanged);
  QSignalSpy name(&profile, &PVParvelUserProfileModel::nameChanged);
  QSignalSpy signedIn(&profile, &PVParvelUserProfileModel::isSignedInChanged);
  profile.setEmail(QStringLiteral("ann@example.org"));
  profile.setEmail(QStringLiteral("ann@example.org"));
  profile.setName(QStringLiteral("Ann"));
  profile.setName(QStringLiteral("Ann"));
  profile.setIsSignedIn(false);
  profile.setIsSignedIn(true);
  ASSERT_EQ(email.count(), 1);
  EXPECT_EQ(email.at(0).at(0).toString(), QStringLiteral("ann@example.org"));
  EXPECT_EQ(name.count(), 1);
  ASSERT_EQ(signedIn.count(), 1);
  EXPECT_TRUE(signedIn.at(0).at(0).toBool());
}

TEST(PVProfileModel, LoadWhileSignedOutClearsAvatarAndQuota) {
  for (bool withEmail : {false, true}) {
    PVParvelUserProfileModel profile;
    if (withEmail) profile.setEmail(QStringLiteral("ann@example.org"));  // still signed out
    QStringList order;
    QObject::connect(&profile, &PVParvelUserProfileModel::avatarChanged,
                     [&](const QString& value) { order << QStringLiteral("avatar:") + value; });
    QObject::connect(profile.quota(), &PVParvelUserQuotaModel::usedChanged,
                     [&]() { order << QStringLiteral("used"); });
    QObject::connect(profile.quota(), &PVParvelUserQuotaModel::availableChanged,
                     [&]() { order << QStringLiteral("available"); });
    profile.load();
    EXPECT_EQ(order, (QStringList{QStringLiteral("avatar:"), QStringLiteral("used"),
                                  QStringLiteral("available")}));
    EXPECT_EQ(profile.quota()->used(), 0);
    EXPECT_EQ(profile.quota()->available(), 0);
  }
}

// The HTTP account service against the project's test server: its answers arrive on the
// service's worker thread and must reach the model, and its signals, on the GUI thread.
class PVProfileModelServiceTest : public testing::Test {
 protected:
  static void SetUpTestSuite() { server = new pv::test::PVTestServer(); }
  static void TearDownTestSuite() {
    delete server;
    server = nullptr;
  }
  void SetUp() override {
    ASSERT_TRUE(folder.isValid());
    ov::db::OVDBConnectionFactory::instance().add(std::make_unique<ov::db::OVDBSQLiteConnector>());
    server->reset();
    chat = std::make_shared<PVRudidoVer>(server->url() + "/rudidover/", "alice", "alice-password",
                                         "parvelfs-tests");
    service = std::make_shared<pv::PVSyncParvelAPI>(
        ov::fs::OVPath((folder.path() + QStringLiteral("/filecache.db")).toStdString()), chat);
    pv::PVAccountServices::setMetadata(service);
  }
  void TearDown() override {
    service->stop(true);
    pv::PVAccountServices::setMetadata(nullptr);
    service.reset();
  }

  static pv::test::PVTestServer* server;
  QTemporaryDir folder;
  std::shared_ptr<PVRudidoVer> chat;
  std::shared_ptr<pv::PVSyncParvelAPI> service;
};

pv::test::PVTestServer* PVProfileModelServiceTest::server = nullptr;

TEST_F(PVProfileModelServiceTest, AnswersArriveOnTheGuiThread) {
  const std::string picture = ov::OVString::base64encode("\x89PNG picture of alice");
  server->control(
      "POST", "chat",
      {{"avatars", {{"alice@example.com", picture}}}, {"quota", {{"size", 1000}, {"used", 250}}}});
  chat->getWssPath();  // the client learns the full name when it connects
  service->start();

  PVParvelUserProfileModel profile;
  profile.setEmail(QStringLiteral("alice@example.com"));
  profile.setIsSignedIn(true);
  QThread* avatarThread = nullptr;
  QString avatarSeen;
  QObject::connect(&profile, &PVParvelUserProfileModel::avatarChanged, [&](const QString&) {
    avatarThread = QThread::currentThread();
    avatarSeen = profile.avatar();  // readable when the signal comes
  });
  QThread* quotaThread = nullptr;
  qlonglong availableSeen = -2;
  QObject::connect(profile.quota(), &PVParvelUserQuotaModel::availableChanged, [&]() {
    quotaThread = QThread::currentThread();
    availableSeen = profile.quota()->available();
  });
  profile.load();
  ASSERT_TRUE(processUntil(
      [&] { return avatarThread && quotaThread && !profile.accountName().isEmpty(); }));
  EXPECT_EQ(avatarThread, QThread::currentThread());
  EXPECT_EQ(quotaThread, QThread::currentThread());
  EXPECT_EQ(avatarSeen, QStringLiteral("data:image/png;base64,") + QString::fromStdString(picture));
  EXPECT_EQ(profile.avatar(), avatarSeen);
  EXPECT_EQ(availableSeen, 1000);
  EXPECT_EQ(profile.quota()->used(), 250);
  EXPECT_EQ(profile.accountName(), QStringLiteral("Alice Archer"));
}

TEST_F(PVProfileModelServiceTest, AnAccountWithoutPictureEndsWithoutAvatar) {
  service->start();
  PVParvelUserProfileModel profile;
  profile.setEmail(QStringLiteral("nobody@example.com"));
  profile.setIsSignedIn(true);
  QSignalSpy avatar(&profile, &PVParvelUserProfileModel::avatarChanged);
  profile.loadAvatar();
  ASSERT_TRUE(processUntil([&] { return avatar.count() > 0; }));
  EXPECT_TRUE(profile.avatar().isEmpty());
}

TEST_F(PVProfileModelServiceTest, AnswersForADeletedModelAreDropped) {
  // Queued while the worker is stopped, answered after the model is gone.
  auto profile = std::make_unique<PVParvelUserProfileModel>();
  profile->setEmail(QStringLiteral("alice@example.com"));
  profile->setIsSignedIn(true);
  profile->load();
  profile.reset();
  service->start();
  service->stop(true);  // waits for the queued jobs
  QCoreApplication::processEvents();
  SUCCEED();
}
