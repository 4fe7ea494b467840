// The share dialog with the real sharing manager against the project's test server:
// B's access list arrives in the dialog, a level change reaches the server as an ACL
// request, and a change the server refuses brings the last known level back.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <QTest>
#include <memory>
#include <string>

#include "mainwindow/PVUIMainWindow.h"
#include "models/PVGenericListModel.h"
#include "models/PVShareModelItem.h"
#include "models/PVUIMainWindowModel.h"
#include "modules/core/src/common/PVFile.h"
#include "modules/core/src/modules/parvel/PVAccountServices.h"
#include "modules/core/src/modules/parvel/PVSyncParvelACLManager.h"
#include "modules/core/src/modules/parvel/PVSyncParvelAPI.h"
#include "runtime/database/OVDBConnectionFactory.h"
#include "runtime/database/sqlite/OVDBSQLiteConnector.h"
#include "share/PVShareController.h"
#include "webdav/PVRudidoVer.h"
#include "webdav/PVWebdavClient.h"
#include "webdav/tests/support/PVTestServer.h"

using pv::ui::PVGenericListModel;
using pv::ui::PVShareController;
using pv::ui::PVUIMainWindow;

namespace {

// The program's handler turns results into the share controller's signals; this one does
// the same without Qt's guard.
class ForwardingHandler : public pv::PVIACLNotification {
 public:
  explicit ForwardingHandler(PVShareController* controller) : _controller(controller) {}
  void onAclChange(const pv::PVACLList& list) override { Q_EMIT _controller->aclChange(list); }
  // The busy flag travels with the preview list, so the dialog can show a level before the server
  // has answered for it.
  void onAclPreview(const pv::PVACLList& list, bool busy) override {
    Q_EMIT _controller->aclPreview(list, busy);
  }
  void onAclChangeError(const std::string& path) override {
    Q_EMIT _controller->aclChangeError(path);
  }
  void onAclLoadError(const std::string& path) override { Q_EMIT _controller->aclLoadError(path); }

 private:
  // Not owned. TearDown stops the manager before it destroys the controller, so no result is
  // forwarded to a dead object.
  PVShareController* _controller;
};

// Walks the tree depth first and appends matches in child order. An index of -1 on the parent
// rules an item out; a parent with no index property reads as 0 and passes. The children of a
// rejected item are still searched.
void findItems(QQuickItem* root, const QString& name, QList<QQuickItem*>& out) {
  if (!root) return;
  if (root->objectName() == name && root->isVisible() && root->parentItem() &&
      root->parentItem()->property("index").toInt() >= 0) {
    out << root;
  }
  for (QQuickItem* child : root->childItems()) findItems(child, name, out);
}

class ShareDialogServerTest : public testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure here skips the test body but not TearDown, which therefore has to cope with
    // members that were never set.
    ASSERT_TRUE(database.isValid());
    // The reply cache of the account services is a SQLite table, as in the program.
    ov::db::OVDBConnectionFactory::instance().add(std::make_unique<ov::db::OVDBSQLiteConnector>());
    server = std::make_unique<pv::test::PVTestServer>();
    server->seed({{{"path", "/webdav/alice/A/"}}, {{"path", "/webdav/alice/A/B/"}}});
    // Bob gets read and nothing more, which the dialog shows as level 0, the value the first wait
    // looks for.
    server->control("POST", "acl",
                    {{"path", "/webdav/alice/A/B/"},
                     {"body",
                      "<D:acl xmlns:D=\"DAV:\"><D:ace><D:principal><D:href>/webdav/users/bob/"
                      "</D:href></D:principal><D:grant><D:privilege><D:read/></D:privilege>"
                      "</D:grant></D:ace></D:acl>"}});
    ASSERT_TRUE(client.init(server->url(), "alice", "alice-password"));
    client.setRootPath("/webdav/alice/");
    auto chat = std::make_shared<PVRudidoVer>(server->url() + "/rudidover/", "alice",
                                              "alice-password", "window-tests");
    pv::PVAccountServices::setPvApi(chat);
    pv::PVAccountServices::setMetadata(std::make_shared<pv::PVSyncParvelAPI>(
        ov::fs::OVPath(database.filePath(QStringLiteral("filecache.db")).toStdString()), chat));

    controller = std::make_unique<PVUIMainWindow>();
    // Built on the main window's engine and view model, so it has to be destroyed before that
    // window.
    share = std::make_unique<PVShareController>(controller->engine(), controller->viewModel(),
                                                pv::ui::PVUIServices());
    manager = ov::OVSharedPtr<pv::PVIACLManager>(new pv::PVSyncParvelACLManager(&client));
    // Set before start(), so that the manager has somewhere to report from its first result on.
    manager->setEventHandler(
        ov::OVSharedPtr<pv::PVIACLNotification>(new ForwardingHandler(share.get())));
    manager->start();
    controller->setAclManager(manager);
    share->setAclManager(manager);
    controller->init(nullptr);
    share->setAccountName(QStringLiteral("alice"));
    pv::PVFile b;
    // The same folder is written in two forms. The itemId "A/B/" appended to the client's root
    // "/webdav/alice/" gives "/webdav/alice/A/B/", the path that was seeded above and that the
    // fault in the test matches.
    b.path = "A\\B\\";
    b.isDirectory = true;
    b.itemId = "A/B/";  // the folder's path below the account's root, as the manager takes it
    // Equal to the account name set on the share controller, which makes this user the owner.
    b.collectionOwner = "alice";
    controller->viewModel()->list()->setItems(
        {PVGenericListModel::share(new PVDataModelItem(b, true, 1.0, 0))});
  }
  void TearDown() override {
    if (manager) manager->stop(true);
    share.reset();
    controller.reset();
    manager = ov::OVSharedPtr<pv::PVIACLManager>();
    // No event loop runs at this point, so objects waiting in deleteLater() are deleted by hand,
    // while the account services are still set.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    pv::PVAccountServices::setMetadata(nullptr);
    pv::PVAccountServices::setPvApi(nullptr);
  }

  QQuickWindow* dialog() { return qobject_cast<QQuickWindow*>(share->shareDialog()); }
  QList<QQuickItem*> boxes() {
    // Rows already given to deleteLater() would otherwise still be found and spoil the count.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QList<QQuickItem*> found;
    if (dialog()) findItems(dialog()->contentItem(), QStringLiteral("rowPermission"), found);
    return found;
  }
  // The level shown for bob, or -1 while his row is not shown.
  int bobLevel() {
    for (QQuickItem* box : boxes()) {
      if (box->parentItem()->property("email").toString() == QLatin1String("bob")) {
        return box->property("permission").toInt();
      }
    }
    // Must differ from 0, which is a real level, so that a wait for read access cannot succeed on
    // a missing row.
    return -1;
  }
  // Counts since the last clearLog().
  int aclRequests() {
    int count = 0;
    for (const auto& entry : server->requestLog()) {
      if (entry.value("method", "") == "ACL") ++count;
    }
    return count;
  }
  // Needs an open dialog; the test asserts that before its first call.
  bool ready() { return !dialog()->property("busy").toBool(); }

  QTemporaryDir database;
  std::unique_ptr<pv::test::PVTestServer> server;
  // Declared before the manager, which holds its address, and so destroyed after it.
  PVWebdavClient client;
  std::unique_ptr<PVUIMainWindow> controller;
  std::unique_ptr<PVShareController> share;
  ov::OVSharedPtr<pv::PVIACLManager> manager;
};

}  // namespace

TEST_F(ShareDialogServerTest, ShowsTheListChangesALevelAndRestoresARefusedOne) {
  share->openShareDialog(qobject_cast<PVDataModelItem*>(controller->viewModel()->list()->get(0)));
  ASSERT_NE(dialog(), nullptr);
  // Waiting on busy alone could succeed before the list arrives, so both rows and bob's level are
  // required too. The 60 seconds are an upper limit; the wait ends once the condition holds.
  ASSERT_TRUE(QTest::qWaitFor(
      [this]() { return ready() && boxes().size() == 2 && bobLevel() == 0; }, 60000));
  // The owner's row first, marked Owner; the owner may share.
  EXPECT_EQ(boxes().at(0)->property("permission").toInt(),
            PVShareModelItem::PVSharePermissionOwner);
  EXPECT_TRUE(dialog()->property("sharingEnabled").toBool());

  // From here the request count starts at zero, so loading the list cannot count as the change.
  server->clearLog();
  auto choose = [this](int level) {
    for (QQuickItem* box : boxes()) {
      if (box->parentItem()->property("email").toString() == QLatin1String("bob")) {
        // Invokes the box's own signal, as a user's pick would. The result is false if bob has no
        // row or the call fails.
        return QMetaObject::invokeMethod(box, "chosen", Q_ARG(int, level));
      }
    }
    return false;
  };
  ASSERT_TRUE(choose(PVShareModelItem::PVSharePermissionWrite));
  // The level can appear in the dialog before the server has it, so the logged request is what
  // proves that the change was sent.
  ASSERT_TRUE(QTest::qWaitFor([this]() { return aclRequests() >= 1 && ready(); }, 60000));
  ASSERT_TRUE(QTest::qWaitFor(
      [this]() { return bobLevel() == PVShareModelItem::PVSharePermissionWrite; }, 60000));

  // Added only after write was accepted, so the level to return to is write and not the read
  // access bob started with.
  server->addFault({{"method", "ACL"}, {"path", "/webdav/alice/A/B/"}, {"status", 403}});
  ASSERT_TRUE(choose(PVShareModelItem::PVSharePermissionFull));
  EXPECT_EQ(bobLevel(), PVShareModelItem::PVSharePermissionFull);  // shown at once
  // The refused level is on show at first, so this passes only once the refusal has been handled.
  ASSERT_TRUE(QTest::qWaitFor(
      [this]() { return ready() && bobLevel() == PVShareModelItem::PVSharePermissionWrite; },
      60000));
}
