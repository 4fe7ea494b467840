/*
 * Drives the sharing dialog and the main window with an ACL manager that writes requests down
 * instead of sending them. A request goes from the dialog through PVShareController to that
 * manager; the answers are signals that the tests emit on the controller themselves, so each test
 * decides when a preview, a final list or a refusal arrives. Results are read back from the QML
 * items by object name and from the models behind them. The window and the share controller use
 * one engine and one view model, so an answer changes the same items the file list shows. Closed
 * windows and dropped rows are deleted later, so tests send the delete events before they count
 * objects.
 */
#include <gtest/gtest.h>

#include <QAbstractItemModel>
#include <QCoreApplication>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QTest>
#include <memory>
#include <string>
#include <vector>

#include "PVAccessibleTree.h"
#include "PVDialogDriver.h"
#include "mainwindow/PVUIMainWindow.h"
#include "models/PVGenericListModel.h"
#include "models/PVShareModelItem.h"
#include "models/PVUIMainWindowModel.h"
#include "modules/core/src/common/PVFile.h"
#include "share/PVShareController.h"

using pv::ui::PVGenericListModel;
using pv::ui::PVShareController;
using pv::ui::PVUIMainWindow;

namespace {

// The signed-in account. Whether a dialog unlocks depends on this address being in a list, and on
// its role there.
const std::string kMe = "me@parvel.test";

// The sharing manager's side as the controller sees it: every request is written down.
class RecordingAclManager : public pv::PVIACLManager {
 public:
  // Forwards to the longer form, so both overloads leave the same kind of entry, here with a last
  // digit of 0.
  void getACLUsers(const std::string& path, bool isOwner, bool preview) override {
    getACLUsers(path, isOwner, preview, false);
  }
  void getACLUsers(const std::string& path, bool isOwner, bool preview, bool all) override {
    // The three flags are written as digits in the order owner, preview, all users, so "get B-id
    // 111" has them all set.
    calls.push_back("get " + path + " " + std::to_string(isOwner) + std::to_string(preview) +
                    std::to_string(all));
  }
  void addACL(const std::string& path, bool isOwner, const std::string& user,
              pv::PVACLUserPermissions permissions) override {
    calls.push_back("add " + path + " " + std::to_string(isOwner) + " " + user + " " +
                    std::to_string(int(permissions)));
  }
  void removeACL(const std::string& path, bool isOwner, const std::string& user) override {
    calls.push_back("remove " + path + " " + std::to_string(isOwner) + " " + user);
  }
  void allUsers() override {}
  void start() override {}
  void stop(bool) override {}
  bool isRunning() override { return true; }
  void eventHandlerChanged(ov::OVSharedPtr<pv::PVIACLNotification>) override {}

  // Requests in the order they arrived; tests clear it to look at one step alone.
  std::vector<std::string> calls;
};

// A folder as the server describes it. The path and the id differ on purpose: requests and
// refusals name a folder by its id, while lists name it by its path, and a mix-up would show in
// the tests.
pv::PVFile folder(const std::string& path, const std::string& owner, const std::string& id) {
  pv::PVFile file;
  file.path = path;
  file.isDirectory = true;
  file.collectionOwner = owner;
  file.itemId = id;
  file.modified = "2026-01-01 00:00:00";
  return file;
}

// Takes the permission as a plain number, so tests can pass the flags 1, 2, 4 and 8 just as a
// server list carries them.
pv::PVACLUser user(const std::string& email, int flags) {
  pv::PVACLUser row;
  row.email = email;
  row.permission = static_cast<PVACLPermission>(flags);
  return row;
}

pv::PVACLList aclOf(const std::string& path, std::vector<pv::PVACLUser> users) {
  pv::PVACLList list;
  list.path = ov::fs::OVPath(path);
  list.users = std::move(users);
  return list;
}

// Searches depth first and returns the first match, or null. It follows childItems(), the visual
// tree, because rows made by a list view hang there and need not be found through QObject parents.
// A null root is accepted.
QQuickItem* findItem(QQuickItem* root, const QString& name) {
  if (!root) return nullptr;
  if (root->objectName() == name) return root;
  for (QQuickItem* child : root->childItems()) {
    if (QQuickItem* found = findItem(child, name)) return found;
  }
  return nullptr;
}

// The same walk, but it goes on below a match and appends each visible one to `out` without
// clearing it.
void findItems(QQuickItem* root, const QString& name, QList<QQuickItem*>& out) {
  if (!root) return;
  // A released delegate of an earlier reload has index -1 until the view drops it.
  if (root->objectName() == name && root->isVisible() && root->parentItem() &&
      root->parentItem()->property("index").toInt() >= 0) {
    out << root;
  }
  for (QQuickItem* child : root->childItems()) findItems(child, name, out);
}

// Fixture with a main window, a share controller and three folders below A: B and C belong to the
// signed-in account, D to Bob. No runtime is attached, so the window shows just the list it is
// given.
class ShareDialogTest : public testing::Test {
 protected:
  void SetUp() override {
    manager = new RecordingAclManager();
    controller = std::make_unique<PVUIMainWindow>();
    // From here the shared pointer owns the manager; the raw pointer is kept only to read the
    // recorded calls and is valid while the controllers hold their copies.
    const ov::OVSharedPtr<pv::PVIACLManager> shared(manager);
    controller->setAclManager(shared);
    controller->init(nullptr);
    // Uses the main window's engine and view model, so it is built after init() and has to be
    // destroyed before the window.
    share = std::make_unique<PVShareController>(controller->engine(), controller->viewModel(),
                                                pv::ui::PVUIServices());
    share->setAclManager(shared);
    share->setAccountName(QString::fromStdString(kMe));
    controller->viewModel()->list()->setItems(
        {PVGenericListModel::share(
             new PVDataModelItem(folder("A\\B\\", kMe, "B-id"), true, 1.0, 0)),
         PVGenericListModel::share(
             new PVDataModelItem(folder("A\\C\\", kMe, "C-id"), true, 1.0, 0)),
         PVGenericListModel::share(
             new PVDataModelItem(folder("A\\D\\", "bob@parvel.test", "D-id"), false, 1.0, 0))});
  }
  void TearDown() override {
    // The share controller goes first because it depends on the window's engine; the delete events
    // sent last finish off what both left to deleteLater().
    share.reset();
    controller.reset();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }

  // Finds the item through its row in the view model, so tests act on the object the list shows
  // and not on a copy.
  PVDataModelItem* item(const char* path) {
    return qobject_cast<PVDataModelItem*>(
        controller->viewModel()->list()->get(controller->viewModel()->rowOf(path)));
  }
  QQuickWindow* dialog() { return qobject_cast<QQuickWindow*>(share->shareDialog()); }
  // Reads the model from the QML list itself, so the tests see what the dialog is bound to. Null
  // when the dialog has no such list.
  QAbstractItemModel* rows() {
    QQuickItem* list = findItem(dialog()->contentItem(), QStringLiteral("shareRows"));
    return list ? qvariant_cast<QAbstractItemModel*>(list->property("model")) : nullptr;
  }
  // (e-mail, level) of every user row the dialog shows.
  std::vector<std::pair<std::string, int>> shownRows() {
    std::vector<std::pair<std::string, int>> out;
    QAbstractItemModel* model = rows();
    if (!model) return out;
    // Role numbers are looked up by the names that QML uses, so the test does not depend on their
    // numeric values.
    const auto names = model->roleNames();
    for (int row = 0; row < model->rowCount(); ++row) {
      const QModelIndex index = model->index(row, 0);
      // Rows whose kind is not "user" are left out, so positions in the result can differ from
      // model rows.
      if (model->data(index, names.key("kind")).toString() != QLatin1String("user")) continue;
      out.emplace_back(model->data(index, names.key("email")).toString().toStdString(),
                       model->data(index, names.key("permission")).toInt());
    }
    return out;
  }
  bool sharingEnabled() { return dialog()->property("sharingEnabled").toBool(); }

  // Valid only while the controllers exist; it must not be deleted here.
  RecordingAclManager* manager = nullptr;  // owned by the controller's shared pointer
  std::unique_ptr<PVUIMainWindow> controller;
  std::unique_ptr<PVShareController> share;
};

using Rows = std::vector<std::pair<std::string, int>>;

}  // namespace

TEST(PVShareModelItem, PermissionMapBothWays) {
  struct Case {
    int flags;
    PVShareModelItem::PVSharePermission shown;
  };
  // The server's flags are powers of two and the dialog's levels are its own numbering, so neither
  // can be used in place of the other. A user with no flag at all is shown as a reader.
  const Case fromServer[] = {{1, PVShareModelItem::PVSharePermissionRead},
                             {2, PVShareModelItem::PVSharePermissionWrite},
                             {4, PVShareModelItem::PVSharePermissionAll},
                             {8, PVShareModelItem::PVSharePermissionFull},
                             {0, PVShareModelItem::PVSharePermissionRead}};
  for (const Case& c : fromServer)
    EXPECT_EQ(PVShareModelItem::fromFlags(c.flags), c.shown) << c.flags;
  struct Sent {
    int permission;
    int flag;
  };
  // Owner is a level for display only and is sent as the read flag. An unknown level such as 42
  // also becomes read, so a bad value cannot grant more than that.
  const Sent toServer[] = {
      {PVShareModelItem::PVSharePermissionRead, 1}, {PVShareModelItem::PVSharePermissionWrite, 2},
      {PVShareModelItem::PVSharePermissionAll, 4},  {PVShareModelItem::PVSharePermissionOwner, 1},
      {PVShareModelItem::PVSharePermissionFull, 8}, {42, 1}};
  for (const Sent& c : toServer)
    EXPECT_EQ(PVShareModelItem::toFlag(c.permission), c.flag) << c.permission;
}

TEST(PVShareController, OwnerRowFirstAndWhoMayShare) {
  PVDataModelItem mine(folder("B\\", kMe, "1"), true, 1.0, 0);
  // The owner stands second in the input, with the read flag. The result has to move that row to
  // the front and mark it Owner because of the item's collection owner, while Ann and Cy keep
  // their order behind it.
  const auto list =
      aclOf("B\\", {user("ann@parvel.test", 2), user(kMe, 1), user("cy@parvel.test", 8)});
  const QList<PVShareModelItem*> rows = PVShareController::buildShareRows(list, mine);
  ASSERT_EQ(rows.size(), 3);
  EXPECT_EQ(rows[0]->email().toStdString(), kMe);
  EXPECT_EQ(rows[0]->permission(), PVShareModelItem::PVSharePermissionOwner);
  EXPECT_EQ(rows[1]->permission(), PVShareModelItem::PVSharePermissionWrite);
  EXPECT_EQ(rows[2]->permission(), PVShareModelItem::PVSharePermissionFull);
  // The rows belong to the caller, who has to delete them.
  qDeleteAll(rows);

  PVDataModelItem theirs(folder("D\\", "bob@parvel.test", "2"), false, 1.0, 0);
  struct Case {
    const char* name;
    const PVDataModelItem* item;
    std::vector<pv::PVACLUser> users;
    bool allowed;
  };
  // Being on the list is required in each case: the account missing from it may not share even its
  // own folder. Once listed, the owner may share whatever the flag, and another user needs full
  // control, flag 8.
  const Case cases[] = {
      {"owner on the list", &mine, {user(kMe, 1)}, true},
      {"full control", &theirs, {user("bob@parvel.test", 1), user(kMe, 8)}, true},
      {"read only", &theirs, {user("bob@parvel.test", 1), user(kMe, 1)}, false},
      {"not on the list", &mine, {user("ann@parvel.test", 8)}, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(PVShareController::sharingAllowed(aclOf("X\\", c.users), *c.item,
                                                QString::fromStdString(kMe)),
              c.allowed)
        << c.name;
  }
}

TEST_F(ShareDialogTest, LoadsPreviewThenFinalListAndUnlocksForTheOwner) {
  // Opening the dialog sends one request at once. The dialog stays locked until a final list
  // arrives.
  share->openShareDialog(item("A\\B\\"));
  ASSERT_NE(dialog(), nullptr);
  ASSERT_EQ(manager->calls.size(), 1u);
  EXPECT_EQ(manager->calls[0], "get B-id 111");  // the item's fileid, owner, preview, all users
  EXPECT_FALSE(sharingEnabled());

  Q_EMIT share->aclPreview(aclOf("A\\B\\", {user("ann@parvel.test", 2), user(kMe, 1)}), true);
  // In the shown levels 3 is the owner and 1 is write, so Ann's flag 2 appears as 1. The preview
  // fills the rows early but neither unlocks the dialog nor ends its busy state.
  EXPECT_EQ(shownRows(), (Rows{{kMe, 3}, {"ann@parvel.test", 1}}));
  EXPECT_FALSE(sharingEnabled());
  EXPECT_TRUE(dialog()->property("busy").toBool());

  auto final =
      aclOf("A\\B\\", {user("ann@parvel.test", 2), user(kMe, 1), user("cy@parvel.test", 4)});
  final.allUsers = {{"ann@parvel.test", "Ann"}, {"cy@parvel.test", "Cy"}, {kMe, "Me"}};
  // This list is final: the account owns B and is listed, so the dialog unlocks. Cy's flag 4 is
  // shown as level 2.
  Q_EMIT share->aclChange(final);
  EXPECT_EQ(shownRows(), (Rows{{kMe, 3}, {"ann@parvel.test", 1}, {"cy@parvel.test", 2}}));
  EXPECT_TRUE(sharingEnabled());
  EXPECT_FALSE(dialog()->property("busy").toBool());
  // The list view creates its rows when it lays out, so they are waited for; the model alone would
  // already have three users.
  ASSERT_TRUE(QTest::qWaitFor(
      [this]() {
        QList<QQuickItem*> boxes;
        findItems(dialog()->contentItem(), QStringLiteral("rowPermission"), boxes);
        return boxes.size() == 3;
      },
      30000));
  // Taken after the wait, so the picture shows the finished rows.
  PVDialogDriver::screenshot(dialog(), QStringLiteral("share-dialog"));
  // The server's users are known now: only they can be added, and not twice.
  EXPECT_TRUE(item("A\\B\\")->users()->contains(QStringLiteral("cy@parvel.test")));
  EXPECT_FALSE(item("A\\B\\")->users()->contains(QStringLiteral("zed@parvel.test")));
}

TEST_F(ShareDialogTest, AListForAnotherFolderLeavesTheOpenDialogAlone) {
  share->openShareDialog(item("A\\B\\"));
  Q_EMIT share->aclPreview(aclOf("A\\B\\", {user("ann@parvel.test", 1), user(kMe, 1)}), true);
  // The dialog's state while it waits for its own final list; neither of the foreign lists may
  // alter it.
  const Rows before = shownRows();

  // C is the signed-in user's: its final list would unlock a dialog it reached.
  Q_EMIT share->aclChange(aclOf("A\\C\\", {user(kMe, 8), user("zoe@parvel.test", 2)}));
  EXPECT_EQ(shownRows(), before);
  EXPECT_FALSE(sharingEnabled());
  EXPECT_TRUE(dialog()->property("busy").toBool());
  // C's own item still learns its rows for its own dialog.
  EXPECT_EQ(item("A\\C\\")->sharedWith()->rowCount(), 2);

  // A list for a folder the window does not show changes nothing at all.
  Q_EMIT share->aclChange(aclOf("Elsewhere\\", {user(kMe, 8)}));
  // No item matches this path, so there is nothing to update and the list is dropped.
  EXPECT_EQ(shownRows(), before);
}

TEST_F(ShareDialogTest, LevelChangeGoesToTheManagerAndARefusalRestoresTheRow) {
  share->openShareDialog(item("A\\B\\"));
  // A final list unlocks the dialog without a preview before it.
  Q_EMIT share->aclChange(aclOf("A\\B\\", {user(kMe, 1), user("ann@parvel.test", 1)}));
  ASSERT_TRUE(sharingEnabled());
  // The list view makes its rows when it lays out.
  auto boxes = [this]() {
    // Rows of an earlier reload go away first.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QList<QQuickItem*> found;
    findItems(dialog()->contentItem(), QStringLiteral("rowPermission"), found);
    return found;
  };
  ASSERT_TRUE(QTest::qWaitFor([&]() { return boxes().size() == 2; }, 30000));

  manager->calls.clear();
  struct Case {
    int chosen;
    const char* request;
  };
  const Case cases[] = {
      {PVShareModelItem::PVSharePermissionWrite, "add B-id 1 ann@parvel.test 2"},
      {PVShareModelItem::PVSharePermissionFull, "add B-id 1 ann@parvel.test 8"},
      {PVShareModelItem::PVSharePermissionRemove, "remove B-id 1 ann@parvel.test"}};
  // Each round ends with a refusal that puts Ann back to read, so the next one starts from the
  // same state.
  for (const Case& c : cases) {
    manager->calls.clear();
    // A refusal reloads the rows, which replaces the QML items. They are fetched anew in each
    // round, since pointers from the round before may refer to deleted items.
    ASSERT_TRUE(QTest::qWaitFor([&]() { return boxes().size() == 2; }, 30000));
    const QList<QQuickItem*> shown = boxes();
    // The owner has row 0, so Ann's control is at index 1. Calling "chosen" takes the same path as
    // picking a level in that control.
    ASSERT_TRUE(QMetaObject::invokeMethod(shown[1], "chosen", Q_ARG(int, c.chosen)));
    ASSERT_EQ(manager->calls.size(), 1u) << c.chosen;
    EXPECT_EQ(manager->calls[0], c.request);
    // The new level is shown at once, before any answer, with the dialog busy meanwhile. Even a
    // removal keeps the row until the server has agreed.
    EXPECT_EQ(shownRows()[1].second, c.chosen);
    EXPECT_TRUE(dialog()->property("busy").toBool());
    // The server refuses: the last known level comes back.
    Q_EMIT share->aclChangeError("B-id");
    // Ann's flag was 1, shown as level 0, and that is what returns. The refusal carries the
    // folder's id, not its path.
    EXPECT_EQ(shownRows(), (Rows{{kMe, 3}, {"ann@parvel.test", 0}}));
    EXPECT_FALSE(dialog()->property("busy").toBool());
  }
}

TEST_F(ShareDialogTest, ReadOnlyShareStaysLockedAndASecondDialogClosesTheFirst) {
  share->openShareDialog(item("A\\D\\"));
  Q_EMIT share->aclChange(aclOf("A\\D\\", {user("bob@parvel.test", 8), user(kMe, 1)}));
  // Bob is shown as owner because the folder is his, not because of his flag 8. The account has
  // only read, so a final list does not unlock this dialog.
  EXPECT_EQ(shownRows(), (Rows{{"bob@parvel.test", 3}, {kMe, 0}}));
  EXPECT_FALSE(sharingEnabled());
  // Kept only to compare addresses; the window it points to may be gone after the next events.
  QWindow* first = share->shareDialog();
  share->openShareDialog(item("A\\B\\"));
  // The first dialog is deleted later, so its delete event has to run before the children are
  // counted.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_NE(share->shareDialog(), nullptr);
  EXPECT_NE(share->shareDialog(), first);
  EXPECT_EQ(share->findChildren<QWindow*>().size(), 1);
}

TEST_F(ShareDialogTest, MainWindowListsTheFolderAndKeysNavigate) {
  // Without a runtime the window shows the list it is given: ".." and three folders.
  controller->viewModel()->setPath(ov::fs::OVPath(std::string("A\\")),
                                   ov::fs::OVPath(std::string("A\\")));
  controller->viewModel()->list()->append(PVGenericListModel::share(
      new PVDataModelItem(QStringLiteral("A\\..\\"), QStringLiteral(".."), 1.0f, QDateTime())));
  // The ".." entry was appended at the end; sorting gives the list its shown order before the
  // window opens.
  controller->viewModel()->resort();
  controller->onOpenFoldwiseClicked();
  auto* window = qobject_cast<QQuickWindow*>(controller->window());
  ASSERT_NE(window, nullptr);
  QQuickItem* list = findItem(window->contentItem(), QStringLiteral("fileList"));
  ASSERT_NE(list, nullptr);
  // The window lays its content out once its first resize arrives.
  ASSERT_TRUE(QTest::qWaitFor(
      [list]() { return list->width() > 0 && list->property("count").toInt() == 4; }, 30000));
  PVDialogDriver::screenshot(window, QStringLiteral("main-window"));

  // Backspace asks for one level up (the home crumb, -1); Return opens the current row.
  QSignalSpy up(window, SIGNAL(breadCrumbClicked(int)));
  QSignalSpy open(window, SIGNAL(fileSelected(int)));
  // Key presses go to the item with the focus, so the list has to hold it first.
  list->forceActiveFocus();
  QTest::keyClick(window, Qt::Key_Backspace);
  QTest::keyClick(window, Qt::Key_Return);
  ASSERT_EQ(up.count(), 1);
  EXPECT_EQ(up.at(0).at(0).toInt(), -1);
  ASSERT_EQ(open.count(), 1);
  // A newly opened list has its first row current, so Return reports row 0.
  EXPECT_EQ(open.at(0).at(0).toInt(), 0);

  // Closing keeps the geometry for the next opening (one that fits the offscreen screen:
  // a larger one comes back fitted into it).
  window->setGeometry(QRect(40, 50, 720, 500));
  window->close();
  // close() only schedules the deletion; once the event has run, window() gives null and the next
  // opening creates a new window.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_EQ(controller->window(), nullptr);
  controller->onOpenFoldwiseClicked();
  ASSERT_NE(controller->window(), nullptr);
  // Only the size is compared, not the position the window returns to.
  EXPECT_EQ(controller->window()->geometry().size(), QSize(720, 500));
}

// The main window as a screen reader reads it: each file by its name, the column
// headers, the crumbs and the preferences button, each named.
TEST_F(ShareDialogTest, ScreenReaderFindsEveryControlOfTheMainWindowNamed) {
  PV_NEEDS_ACCESSIBILITY();
  controller->viewModel()->setPath(ov::fs::OVPath(std::string("A\\")),
                                   ov::fs::OVPath(std::string("A\\")));
  controller->onOpenFoldwiseClicked();
  auto* window = qobject_cast<QQuickWindow*>(controller->window());
  ASSERT_NE(window, nullptr);
  QQuickItem* list = findItem(window->contentItem(), QStringLiteral("fileList"));
  ASSERT_NE(list, nullptr);
  // The fixture's three folders alone: this test adds no ".." entry.
  ASSERT_TRUE(QTest::qWaitFor(
      [list]() { return list->width() > 0 && list->property("count").toInt() == 3; }, 30000));
  const auto tree = PVAccessibleTree::of(window);
  const QStringList unnamed = PVAccessibleTree::unnamed(tree);
  EXPECT_TRUE(unnamed.isEmpty()) << "controls without a name: " << unnamed.join(", ").toStdString();
  const QStringList names = PVAccessibleTree::controlNames(tree);
  for (const char* name :
       {"Home", "Search", "Preferences", "Files", "Name", "Modified", "Size", "B", "C", "D"}) {
    bool found = false;
    for (const QString& shown : names) {
      // A row may be read as its name followed by details, so "B, " at the start counts for "B". A
      // longer name that merely begins with B does not.
      found = found || shown == QString::fromUtf8(name) ||
              shown.startsWith(QString::fromUtf8(name) + QStringLiteral(", "));
    }
    EXPECT_TRUE(found) << name << " not in " << names.join(" | ").toStdString();
  }
}

// Tab leaves the file list for the next control, which shows that it has the keys.
TEST_F(ShareDialogTest, TabLeavesTheFileList) {
  controller->onOpenFoldwiseClicked();
  auto* window = qobject_cast<QQuickWindow*>(controller->window());
  ASSERT_NE(window, nullptr);
  QQuickItem* list = findItem(window->contentItem(), QStringLiteral("fileList"));
  ASSERT_NE(list, nullptr);
  ASSERT_TRUE(QTest::qWaitFor([list]() { return list->width() > 0; }, 30000));
  // The window has to be active before the Tab key can move the focus as it would for a user.
  window->requestActivate();
  ASSERT_TRUE(QTest::qWaitForWindowActive(window));
  list->forceActiveFocus();
  QQuickItem* before = window->activeFocusItem();
  QTest::keyClick(window, Qt::Key_Tab);
  QQuickItem* next = window->activeFocusItem();
  ASSERT_NE(next, nullptr);
  EXPECT_NE(next, before) << "Tab stayed in the file list";
  // visualFocus is the property of Qt Quick controls that is true when the focus came by keyboard,
  // which is what lets a control draw its focus frame.
  EXPECT_TRUE(next->property("visualFocus").toBool())
      << "the keys went to " << next->metaObject()->className() << ", which shows no focus";
}

// A copy into the sync folder (-move) shows its busy overlay on the main window: a
// minimised window comes back for it rather than staying in the task bar.
TEST_F(ShareDialogTest, AMinimisedMainWindowComesBackForACopy) {
  controller->onOpenFoldwiseClicked();
  QWindow* window = controller->window();
  ASSERT_NE(window, nullptr);
  // The window must really be on screen first; otherwise the minimised state tested below might
  // not be a change at all.
  ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
  window->showMinimized();
  ASSERT_TRUE(QTest::qWaitFor(
      [window]() { return window->windowStates().testFlag(Qt::WindowMinimized); }, 30000));
  controller->onShowBusyIndicator();
  // The window must be restored, not replaced: the pointer taken before is still the current one
  // and is used again below.
  EXPECT_EQ(controller->window(), window) << "the same window";
  EXPECT_FALSE(window->windowStates().testFlag(Qt::WindowMinimized));
  EXPECT_TRUE(window->isVisible());
  EXPECT_EQ(controller->viewModel()->busyCount(), 1);
  controller->onHideBusyIndicator();
  // Shows and hides are counted, so each show needs its own hide before the overlay may go.
  EXPECT_EQ(controller->viewModel()->busyCount(), 0);
}

TEST_F(ShareDialogTest, ItemEventsChangeOnlyTheShownFolder) {
  auto* model = controller->viewModel();
  model->setPath(ov::fs::OVPath(std::string("A\\")), ov::fs::OVPath(std::string("A\\")));
  const int rows = model->list()->rowCount();
  // Builds a new item each time, so the window can recognise a file only by its path and not by
  // object identity. The returned pointer owns the item.
  auto report = [](const std::string& path) {
    pv::PVFile file;
    file.path = path;
    file.size = 3;
    file.modified = "2026-01-01 00:00:00";
    return pv::ui::PVDataModelItemPtr(new PVDataModelItem(file, false, 0.5, 1));
  };
  struct Case {
    const char* name;
    std::string path;
    bool progressOnly;
    int added;
  };
  // The order matters. Progress for A\new.txt comes first and must not create a row; the fourth
  // case creates it, and the fifth must find it again. The row count therefore changes once over
  // the five cases.
  const Case cases[] = {
      {"progress of a new file adds nothing", "A\\new.txt", true, 0},
      {"a file in another folder", "Other\\x.txt", false, 0},
      {"a file at the root", "top.txt", false, 0},
      {"a new file in the shown folder", "A\\new.txt", false, 1},
      {"the same file again", "A\\new.txt", false, 0},
  };
  int expected = rows;
  for (const Case& c : cases) {
    if (c.progressOnly) {
      controller->onItemChangedProgress(report(c.path));
    } else {
      controller->onItemChanged(report(c.path));
    }
    expected += c.added;
    EXPECT_EQ(model->list()->rowCount(), expected) << c.name;
  }
  // Without a runtime nothing is blocked by the system: the row goes.
  controller->onItemDeleted(report("A\\new.txt"));
  // -1 means the path has no row any more; the total is then back to what it was before the
  // events.
  EXPECT_EQ(model->rowOf(QStringLiteral("A\\new.txt")), -1);
  EXPECT_EQ(model->list()->rowCount(), rows);
}
