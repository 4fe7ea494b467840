// The preferences window over a real runtime (not signed in): what its switches and the
// language write, the autostart entry, the window's geometry and a picture of each page.
#include <gtest/gtest.h>

#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QQuickItem>
#include <QQuickWindow>
#include <QScreen>
#include <QTest>
#include <QThreadPool>

#include "PVAccessibleTree.h"
#include "PVDialogDriver.h"
#include "PVTestRuntime.h"
#include "PVUrlCatcher.h"
#include "desktop/PVDesktopFiles.h"
#include "desktop/PVXdgAutostart.h"
#include "hub/PVUIHelper.h"
#include "models/PVSettingsViewModel.h"
#include "preferences/PVUIPreferenceWindow.h"

namespace {

using pv::ui::PVSettingsViewModel;
using pv::ui::PVUIPreferenceWindow;

// Fixture for the preferences tests. SetUp() prepares a folder of translations before the runtime
// is created, and each test then builds its own window object over that runtime, drives it through
// its view model or its QML window, and compares the result with the settings on disk or in the
// runtime. The translations folder and the autostart entry live outside the fixture object, so
// TearDown() has to undo both or the next test would start from them.
class PVUIPreferenceWindowTest : public testing::Test {
 protected:
  void SetUp() override {
    QDir translations(runtime.dir.filePath("translations"));
    translations.mkpath(".");
    // The files stay empty: opening for writing creates them, and the temporary QFile closes again
    // at the end of the statement. The language step later looks up "fr" among the model's codes.
    for (const char* name : {"pvfsl_de.qm", "pvfsl_fr.qm"}) {
      QFile(translations.filePath(name)).open(QIODevice::WriteOnly);
    }
    // A static setting, so it is in place before a test constructs its window and its model.
    PVSettingsViewModel::setTranslationsFolder(translations.path());
    runtime.create();
  }
  void TearDown() override {
    PVSettingsViewModel::setTranslationsFolder(QString());
    // Runs after a failed test as well. An entry left behind would break the tests that expect
    // none at their start.
    pv::desktop::PVXdgAutostart::remove(pv::desktop::PVDesktopFiles::configHome());
  }
  static std::string autostartEntry() {
    return pv::desktop::PVXdgAutostart::entryPath(pv::desktop::PVDesktopFiles::configHome());
  }

  // GoogleTest builds a new fixture object for each test, so settings written by one test do not
  // reach the next. The name and password given here are the ones the tests expect to find
  // unchanged in the file.
  PVTestRuntime runtime{"http://127.0.0.1:9", "alice", "alice-password", 1};
};

TEST_F(PVUIPreferenceWindowTest, SwitchesAndLanguageAreWrittenAndApplied) {
  PVUIPreferenceWindow preferences(nullptr, PVTestRuntime::desktopServices());
  preferences.init();
  PVSettingsViewModel* model = preferences.settings();
  // The starting values matter: a step that sets what already holds would prove nothing. Startup
  // begins off and notifications begin on, and the steps flip both.
  EXPECT_FALSE(model->startupEnabled());
  EXPECT_TRUE(model->notificationsEnabled());
  EXPECT_FALSE(QFileInfo::exists(QString::fromStdString(autostartEntry())));

  // One change made through the model, with the check that must then hold for the settings.
  struct Step {
    const char* name;
    std::function<void()> change;
    std::function<void(const pv::PVSettings&)> check;
    // Whether the autostart entry exists after the step, not whether the step touches it: it stays
    // true from the first step until the last one switches startup off.
    bool autostart;
  };
  // The steps build on each other and must keep their order. Startup goes on first and off last,
  // with the other changes between, so the last check can show that a later save keeps the earlier
  // values.
  const Step steps[] = {
      {"run on startup on", [&] { model->setStartupEnabled(true); },
       [](const pv::PVSettings& s) { EXPECT_TRUE(s.getFlag("Common", "startup")); }, true},
      {"notifications off", [&] { model->setNotificationsEnabled(false); },
       [](const pv::PVSettings& s) { EXPECT_FALSE(s.getFlag("Common", "notifications")); }, true},
      {"side pane on", [&] { model->setFinderIntegrationEnabled(true); },
       [](const pv::PVSettings& s) { EXPECT_TRUE(s.isFinderIntegration()); }, true},
      {"language", [&] { model->setSelectedLanguage(model->languageCodes().indexOf("fr")); },
       [](const pv::PVSettings& s) { EXPECT_EQ(s.language(), "fr"); }, true},
      {"run on startup off", [&] { model->setStartupEnabled(false); },
       [](const pv::PVSettings& s) {
         EXPECT_FALSE(s.getFlag("Common", "startup"));
         EXPECT_FALSE(s.getFlag("Common", "notifications")) << "earlier changes stay";
         EXPECT_EQ(s.language(), "fr");
       },
       false},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    step.change();
    // The same check runs on the file and then on the runtime's copy, so a change that reached
    // just one of them fails under the step's name.
    step.check(runtime.onDisk());
    step.check(runtime.runtime->getSettings());  // the runtime read the file again
    EXPECT_EQ(QFileInfo::exists(QString::fromStdString(autostartEntry())), step.autostart);
  }
  EXPECT_EQ(runtime.onDisk().userName(), "alice") << "the account stays as it was";
  EXPECT_EQ(runtime.onDisk().userPass(), "alice-password");
}

TEST_F(PVUIPreferenceWindowTest, RefreshFollowsTheFileWithoutWritingIt) {
  PVUIPreferenceWindow preferences(nullptr, PVTestRuntime::desktopServices());
  preferences.init();
  // Edits a copy and assigns it back, which changes the runtime's settings in memory. Nothing here
  // saves them, so the file still has startup off and refresh() has to show the runtime's value.
  pv::PVSettings changed = runtime.runtime->getSettings();
  changed.setFlag("Common", "startup", true);
  runtime.runtime->getSettingsWritable() = changed;
  preferences.refresh();
  EXPECT_TRUE(preferences.settings()->startupEnabled());
  // Loading sets the same model property a click on the switch would. If it took the click's path,
  // the file would now hold the flag and the autostart entry would exist.
  EXPECT_FALSE(runtime.onDisk().getFlag("Common", "startup")) << "loading is no change to save";
  EXPECT_FALSE(QFileInfo::exists(QString::fromStdString(autostartEntry())));
}

// The About page's help centre is the deployment's address, the same the tray opens.
TEST_F(PVUIPreferenceWindowTest, HelpCenterOpensTheDeploymentsAddress) {
  // Has to exist before the click, because its list is what the opened address is read from.
  PVUrlCatcher browser;
  PVUIPreferenceWindow preferences(nullptr, PVTestRuntime::desktopServices());
  preferences.init();
  preferences.onOpenPreferencesClicked();
  auto* window = qobject_cast<QQuickWindow*>(preferences.rootObject());
  ASSERT_NE(window, nullptr);
  // Pages are numbered from 0 in the order of their tabs, so 4 is About.
  window->setProperty("currentPage", 4);
  auto* button = window->findChild<QQuickItem*>("helpCenterButton");
  ASSERT_NE(button, nullptr);
  // Emits the button's signal directly, with no mouse event, so the test need not wait for the
  // window to be exposed or laid out.
  QMetaObject::invokeMethod(button, "clicked");
  EXPECT_EQ(browser.opened, QStringList{pv::ui::PVUIHelper::helpCenterUrl()});
  // The comparison above uses the same function on its expected side and would accept whatever it
  // returns; this checks that the result is a web address.
  EXPECT_TRUE(pv::ui::PVUIHelper::helpCenterUrl().startsWith("https://"));
  QMetaObject::invokeMethod(window, "close");
}

TEST_F(PVUIPreferenceWindowTest, GeometryAndEveryPage) {
  PVUIPreferenceWindow preferences(nullptr, PVTestRuntime::desktopServices());
  preferences.init();
  preferences.onOpenPreferencesClicked();
  auto* window = qobject_cast<QQuickWindow*>(preferences.rootObject());
  ASSERT_NE(window, nullptr) << "Preferences.qml loads";
  EXPECT_EQ(window->objectName(), "PreferencesWindow");
  ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
  // The available geometry leaves out space reserved by panels, so the expected centre is that of
  // the usable area, not of the whole screen.
  const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
  EXPECT_EQ(window->geometry().center(), area.center()) << "first opening: centred";

  const char* pages[] = {"General", "Account", "Synchronization", "Notifications", "About"};
  // Takes one picture per page, preferences_0_General to preferences_4_About. The names must
  // follow the page numbers; the short wait lets the event loop draw the new page first.
  for (int page = 0; page < 5; ++page) {
    window->setProperty("currentPage", page);
    QTest::qWait(50);
    PVDialogDriver::screenshot(window,
                               QStringLiteral("preferences_%1_%2").arg(page).arg(pages[page]));
  }

  // Moves the window well off centre, so a second opening that centred it again would be noticed.
  // The geometry is read back from the window rather than worked out from the offset.
  window->setPosition(area.topLeft() + QPoint(20, 30));
  const QRect moved = window->geometry();
  QMetaObject::invokeMethod(window, "close");
  EXPECT_FALSE(window->isVisible()) << "closing hides";
  EXPECT_EQ(preferences.lastGeometry(), moved);
  preferences.onOpenPreferencesClicked();
  EXPECT_EQ(preferences.rootObject(), window) << "the same window again";
  EXPECT_TRUE(window->isVisible());
  EXPECT_EQ(window->geometry(), moved) << "where it was when closed";
}

// Every page as a screen reader reads it: the page tabs and each page's controls, every
// one named.
TEST_F(PVUIPreferenceWindowTest, ScreenReaderFindsEveryControlNamed) {
  PV_NEEDS_ACCESSIBILITY();
  PVUIPreferenceWindow preferences(nullptr, PVTestRuntime::desktopServices());
  preferences.init();
  preferences.onOpenPreferencesClicked();
  auto* window = qobject_cast<QQuickWindow*>(preferences.rootObject());
  ASSERT_NE(window, nullptr);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
  // The controls expected on one page besides the tabs, which are added in the loop.
  struct Page {
    const char* name;
    QStringList controls;
  };
  const Page pages[] = {
      {"General", {"Language", "Run on Startup", "File manager side pane"}},
      {"Account", {"Storage used"}},
      {"Synchronization",
       {"All Group shared data", "Custom", "Choose folders", "Only my data", "Change Folder"}},
      {"Notifications", {"Send Notifications"}},
      {"About", {"Open the help center"}},
  };
  for (int page = 0; page < 5; ++page) {
    SCOPED_TRACE(pages[page].name);
    window->setProperty("currentPage", page);
    QTest::qWait(50);
    // Read again after each page change, as the tree describes what is showing at that moment.
    const auto tree = PVAccessibleTree::of(window);
    // Two checks complement each other: this one finds controls that have no name, while the name
    // list below finds expected controls that are missing. Further named controls are allowed.
    const QStringList unnamed = PVAccessibleTree::unnamed(tree);
    EXPECT_TRUE(unnamed.isEmpty())
        << "controls without a name: " << unnamed.join(", ").toStdString();
    const QStringList names = PVAccessibleTree::controlNames(tree);
    QStringList wanted = pages[page].controls;
    // The tabs show whichever page is open. For Account the list becomes "Storage used" plus the
    // five tabs, six names in all.
    for (const char* tab : {"General", "Account", "Synchronization", "Notifications", "About"}) {
      wanted << QString::fromLatin1(tab);
    }
    for (const QString& name : wanted) {
      EXPECT_TRUE(names.contains(name))
          << name.toStdString() << " not in " << names.join(" | ").toStdString();
    }
  }
}

// The keys reach the page tabs with Tab, Space opens the page, Escape closes the window.
TEST_F(PVUIPreferenceWindowTest, TheKeysOpenThePagesAndEscapeCloses) {
  PVUIPreferenceWindow preferences(nullptr, PVTestRuntime::desktopServices());
  preferences.init();
  preferences.onOpenPreferencesClicked();
  auto* window = qobject_cast<QQuickWindow*>(preferences.rootObject());
  ASSERT_NE(window, nullptr);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
  // Being exposed is not enough for keyboard focus: the window must be active before Tab can move
  // the focus item.
  window->requestActivate();
  ASSERT_TRUE(QTest::qWaitForWindowActive(window));
  QQuickItem* about = nullptr;
  // Stops at the first Tab that lands on the About tab. The limit of ten keeps a broken focus
  // chain from looping forever, and the null check covers a Tab that leaves nothing focused.
  for (int i = 0; i < 10 && !about; ++i) {
    QTest::keyClick(window, Qt::Key_Tab);
    QQuickItem* focused = window->activeFocusItem();
    if (focused && focused->objectName() == QLatin1String("page_About")) about = focused;
  }
  ASSERT_NE(about, nullptr) << "Tab never reached the About tab";
  // Qt Quick Controls set visualFocus when focus arrives by keyboard, so this also shows that the
  // tab can draw its focus mark.
  EXPECT_TRUE(about->property("visualFocus").toBool());
  QTest::keyClick(window, Qt::Key_Space);
  EXPECT_EQ(window->property("currentPage").toInt(), 4);
  PVDialogDriver::screenshot(window, QStringLiteral("preferences-keys"));
  QTest::keyClick(window, Qt::Key_Escape);
  EXPECT_FALSE(window->isVisible()) << "Escape did not close the window";
}

// Opened from another window of the program (the main window's account picture), the
// preferences come up beside it, not over it.
TEST_F(PVUIPreferenceWindowTest, OpensBesideTheWindowItCameFrom) {
  const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
  // Declared before the preferences object and so destroyed after it, since that object is handed
  // its address.
  QWindow from;
  // Narrow and tall: the preferences fit beside it, and centred they would cover it.
  from.setGeometry(QRect(area.topLeft(), QSize(60, area.height() / 2)));
  from.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&from));
  PVUIPreferenceWindow preferences(nullptr, PVTestRuntime::desktopServices());
  preferences.init();
  preferences.onOpenPreferencesClicked(&from);
  auto* window = qobject_cast<QQuickWindow*>(preferences.rootObject());
  ASSERT_NE(window, nullptr);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
  // Frame geometries include title bars and borders, so decorations may not overlap either.
  EXPECT_FALSE(window->frameGeometry().intersects(from.frameGeometry()))
      << "over the window it came from: " << window->x() << "," << window->y() << " "
      << window->width() << "x" << window->height() << " area " << area.width() << "x"
      << area.height() << " from " << from.x() << "," << from.y();
  // Without this, a window pushed off the screen would pass the overlap check.
  EXPECT_TRUE(area.contains(window->frameGeometry()));
  QMetaObject::invokeMethod(window, "close");
}

namespace {

// The visible controls and texts below `item` (their own inner parts included).
void collectShown(QQuickItem* item, QList<QQuickItem*>& out) {
  // Goes depth first, a parent before its children. A hidden or fully transparent item is skipped
  // with everything below it. An item that is neither control nor text is not listed, but its
  // children are still visited.
  for (QQuickItem* child : item->childItems()) {
    if (!child->isVisible() || child->opacity() <= 0 || child->inherits("QQuickScrollBar")) {
      continue;
    }
    if (child->inherits("QQuickControl") || child->inherits("QQuickText")) out.append(child);
    collectShown(child, out);
  }
}

// The innermost Flickable holding `item` below `page`, or null.
QQuickItem* scrollerOf(QQuickItem* item, QQuickItem* page) {
  // Starts at the parent, so a Flickable is not taken as its own scroller, and the nearest one
  // wins. The loop stops at the page, which is then tested itself.
  for (QQuickItem* up = item->parentItem(); up && up != page; up = up->parentItem()) {
    if (up->inherits("QQuickFlickable")) return up;
  }
  return page->inherits("QQuickFlickable") ? page : nullptr;
}

// Where each visible control or text of `page` does not lie whole inside what the page
// can show: across, inside the page (or the view that scrolls it), one pixel clear of its
// right edge, where the clip would take a border drawn on a fraction of a pixel; down,
// inside the page, or inside the height the view scrolls over and no higher than the
// view. The views' scroll bars are their own.
QStringList cutControls(QQuickItem* page) {
  QStringList cut;
  QList<QQuickItem*> shown;
  collectShown(page, shown);
  const auto describe = [](QQuickItem* item, const QRectF& box) {
    return QStringLiteral("%1 '%2' at %3,%4 %5x%6")
        .arg(item->metaObject()->className(), item->property("text").toString())
        .arg(box.x())
        .arg(box.y())
        .arg(box.width())
        .arg(box.height());
  };
  for (QQuickItem* item : shown) {
    // The item's rectangle in its own coordinates, mapped below once into the frame and, for
    // scrolled items, once into the content.
    const QRectF own(0, 0, item->width(), item->height());
    QQuickItem* view = scrollerOf(item, page);
    QQuickItem* frame = view ? view : page;
    const QRectF box = item->mapRectToItem(frame, own);
    // The 0.01 absorbs rounding. In a frame 600 wide the right edge may reach 599.01: a control
    // ending at 599 passes and one ending at 599.5 is reported. The left edge needs no spare
    // pixel.
    if (box.left() < -0.01 || box.right() > frame->width() - 1 + 0.01) {
      cut << describe(item, box) + QStringLiteral(" across a %1 wide view").arg(frame->width());
    }
    if (!view) {
      if (box.top() < -0.01 || box.bottom() > page->height() + 0.01) {
        cut << describe(item, box) + QStringLiteral(" below a %1 high page").arg(page->height());
      }
      continue;
    }
    // The content item moves with scrolling, so positions inside it do not depend on how far the
    // view is scrolled. With a content height of 500 in a view 300 high, a control from 480 to 500
    // passes, one from 480 to 520 is reported, and one 320 high is reported wherever it lies,
    // since it could never be seen whole.
    auto* content = view->property("contentItem").value<QQuickItem*>();
    const QRectF inContent = item->mapRectToItem(content, own);
    const qreal scrolled = view->property("contentHeight").toReal();
    if (inContent.top() < -0.01 || inContent.bottom() > scrolled + 0.01 ||
        inContent.height() > view->height() + 0.01) {
      cut << describe(item, inContent) + QStringLiteral(" beyond %1 scrolled in a %2 high view")
                                             .arg(scrolled)
                                             .arg(view->height());
    }
  }
  return cut;
}

}  // namespace

// At the window's default size and at its minimum size, every control and text of every
// page lies whole inside the page, or inside what the page scrolls over.
TEST_F(PVUIPreferenceWindowTest, EveryControlIsWholeAtDefaultAndMinimumSize) {
  PVUIPreferenceWindow preferences(nullptr, PVTestRuntime::desktopServices());
  preferences.init();
  preferences.onOpenPreferencesClicked();
  auto* window = qobject_cast<QQuickWindow*>(preferences.rootObject());
  ASSERT_NE(window, nullptr);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
  // The Apply button shows too.
  preferences.settings()->setSyncMode(PVSettingsViewModel::PVSyncModeOwner);
  QQuickItem* pages = PVDialogDriver::item(window, "pages");
  ASSERT_NE(pages, nullptr);
  const QList<QQuickItem*> pageItems = pages->childItems();
  // Guards the indexing by page number below.
  ASSERT_EQ(pageItems.size(), 5);
  // Read before the first resize, so the first entry is the size the window opened with. The two
  // checks that follow pin both sizes; a change of either in the QML has to be made here too.
  const QSize sizes[] = {window->size(), window->minimumSize()};
  EXPECT_EQ(sizes[0], QSize(712, 570));
  EXPECT_EQ(sizes[1], QSize(600, 300));
  const char* names[] = {"General", "Account", "Synchronization", "Notifications", "About"};
  for (const QSize& size : sizes) {
    window->resize(size);
    // A window system may apply a resize later, so the layout is not measured until the window
    // reports the new size. On the first round the size already matches and the wait ends at once.
    ASSERT_TRUE(QTest::qWaitFor([&] { return window->size() == size; }, 10000));
    for (int page = 0; page < 5; ++page) {
      SCOPED_TRACE(QStringLiteral("%1 at %2x%3")
                       .arg(names[page])
                       .arg(size.width())
                       .arg(size.height())
                       .toStdString());
      window->setProperty("currentPage", page);
      QTest::qWait(50);
      // The default size is already pictured by GeometryAndEveryPage.
      if (size != sizes[0]) {
        PVDialogDriver::screenshot(
            window, QStringLiteral("preferences_minimum_%1_%2").arg(page).arg(names[page]));
      }
      // The page must be the current one here: collectShown() skips invisible items, so a page
      // that is not showing would give an empty list and pass unchecked.
      const QStringList cut = cutControls(pageItems[page]);
      EXPECT_TRUE(cut.isEmpty()) << cut.join("\n").toStdString();
    }
  }
}

TEST_F(PVUIPreferenceWindowTest, ApplyAsksFirstThenSavesOrReverts) {
  PVUIPreferenceWindow preferences(nullptr, PVTestRuntime::desktopServices());
  preferences.init();
  PVSettingsViewModel* model = preferences.settings();
  preferences.onOpenPreferencesClicked();
  auto* window = qobject_cast<QQuickWindow*>(preferences.rootObject());
  ASSERT_NE(window, nullptr);
  window->setProperty("currentPage", 2);
  auto* confirm = window->findChild<QQuickWindow*>("syncModeConfirm");
  ASSERT_NE(confirm, nullptr);
  QQuickItem* apply = PVDialogDriver::item(window, "applyButton");
  ASSERT_NE(apply, nullptr);
  EXPECT_FALSE(apply->isVisible()) << "nothing to apply";

  // "No": the mode and the radio buttons go back to what is in effect.
  ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
  QQuickItem* own = PVDialogDriver::item(window, "ownDataRadio");
  ASSERT_NE(own, nullptr);
  // The page has only just been switched to, and the click position below is worked out from the
  // button's height, so the layout must have given it a size first.
  ASSERT_TRUE(QTest::qWaitFor([&] { return own->isVisible() && own->width() > 0; }, 10000));
  // A real mouse click, unlike the invoked signals elsewhere, so the path from the radio button to
  // the model is tested too. The point lies 12 pixels in from the left, halfway down, in window
  // coordinates.
  QTest::mouseClick(window, Qt::LeftButton, Qt::NoModifier,
                    own->mapToScene(QPointF(12, own->height() / 2)).toPoint());
  EXPECT_EQ(model->syncMode(), PVSettingsViewModel::PVSyncModeOwner) << "the radio button's click";
  EXPECT_TRUE(apply->isVisible());
  QMetaObject::invokeMethod(apply, "clicked");
  EXPECT_TRUE(confirm->isVisible());
  EXPECT_EQ(confirm->property("title").toString(), "Change synchronized folders");
  QMetaObject::invokeMethod(confirm, "pressSecondary");
  EXPECT_EQ(model->syncMode(), PVSettingsViewModel::PVSyncModeAll);
  // The click changed the buttons' own state, so the model going back does not prove that they
  // followed.
  EXPECT_TRUE(PVDialogDriver::item(window, "allDataRadio")->property("checked").toBool());
  EXPECT_FALSE(PVDialogDriver::item(window, "ownDataRadio")->property("checked").toBool());
  EXPECT_FALSE(apply->isVisible());

  // "Yes": saved at once, and the runtime's apply job runs.
  model->setSyncMode(PVSettingsViewModel::PVSyncModeOwner);
  QMetaObject::invokeMethod(apply, "clicked");
  QMetaObject::invokeMethod(confirm, "pressPrimary");
  // Checked before waiting for the thread pool: the new mode must count as committed when the
  // press returns, not once the job is done.
  EXPECT_FALSE(model->syncModeDirty());
  EXPECT_EQ(model->committedSyncMode(), PVSettingsViewModel::PVSyncModeOwner);
  // Lets the background job finish, so the file is read in its final state and the job does not
  // run on into the teardown.
  QThreadPool::globalInstance()->waitForDone();
  const pv::PVSettings stored = runtime.onDisk();
  const auto& parvel = stored.getSection("Parvel");
  // The order of the checks matters: the key must be there before at() is used, and the pointer
  // must be non-null, meaning the value is held as an int32_t, before it is dereferenced.
  ASSERT_TRUE(parvel.count("syncMode"));
  ASSERT_NE(parvel.at("syncMode").get<int32_t>(), nullptr);
  EXPECT_EQ(*parvel.at("syncMode").get<int32_t>(), PVSettingsViewModel::PVSyncModeOwner);
  EXPECT_EQ(stored.userName(), "alice");
}

}  // namespace
