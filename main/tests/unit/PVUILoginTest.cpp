// The sign-in wizard's windows, loaded and driven offscreen as the controller drives
// them, with a screenshot of every page (PARVELFS_SCREENSHOTS), and the sync folder's
// lock check.
#include <gtest/gtest.h>

#include <QtQuickTest/quicktest.h>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSGRendererInterface>
#include <QSet>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <QVariant>
#include <memory>

#include <fcntl.h>
#include <unistd.h>

#include "PVAccessibleTree.h"
#include "PVDialogDriver.h"
#include "PVTestRuntime.h"
#include "desktop/PVDesktopFiles.h"
#include "desktop/PVXdgAutostart.h"
#include "dialogs/PVUIDialog.h"
#include "hub/PVQmlTypes.h"
#include "models/PVSettingsViewModel.h"
#include "modules/core/src/PVSettings.h"
#include "runtime/platform/fs/OVNativePath.h"
#include "runtime/tests/support/OVLogCapture.h"
#include "wizard/PVUILogin.h"
#include "wizard/PVUILoginViewModel.h"

namespace {

using pv::ui::PVUIDialog;
using pv::ui::PVUILogin;

QQuickItem* findItem(QQuickItem* root, const QString& name) {
  if (!root) return nullptr;
  if (root->objectName() == name && root->isVisible()) return root;
  for (QQuickItem* child : root->childItems()) {
    if (QQuickItem* found = findItem(child, name)) return found;
  }
  return nullptr;
}

void settle() {
  for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
}

void screenshot(QObject* window, const QString& name) {
  auto* quick = qobject_cast<QQuickWindow*>(window);
  ASSERT_NE(quick, nullptr);
  settle();
  QString folder = qEnvironmentVariable("PARVELFS_SCREENSHOTS");
  // The build folder's screenshot folder when the runner does not say.
  if (folder.isEmpty()) folder = QStringLiteral(PARVELFS_SCREENSHOT_DIR);
  QDir().mkpath(folder);
  const QImage image = quick->grabWindow();
  EXPECT_FALSE(image.isNull()) << name.toStdString();
  image.save(folder + "/wizard-" + name + ".png");
}

void click(QQuickItem* button) {
  ASSERT_NE(button, nullptr);
  QMetaObject::invokeMethod(button, "clicked");
  settle();
}

class PVUILoginTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { QQuickWindow::setGraphicsApi(QSGRendererInterface::Software); }
  void TearDown() override {
    // The windows and the pages StackView dropped go with deleteLater: run those
    // deletions now, as the event loop of the program would.
    owned.reset();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
  QQuickItem* item(const char* name) {
    auto* quick = qobject_cast<QQuickWindow*>(login.currentWindow());
    return quick ? findItem(quick->contentItem(), QString::fromLatin1(name)) : nullptr;
  }
  QString currentPage() {
    QQuickItem* pages = item("pages");
    if (!pages) return QString();
    auto* current = pages->property("currentItem").value<QQuickItem*>();
    return current ? current->objectName() : QString();
  }

  std::unique_ptr<PVUILogin> owned = std::make_unique<PVUILogin>();
  PVUILogin& login = *owned;
};

TEST_F(PVUILoginTest, AutomaticWizardWalksItsPages) {
  ASSERT_TRUE(login.show());
  QObject* window = login.currentWindow();
  EXPECT_EQ(window->objectName(), "AutoLogin");
  EXPECT_EQ(window->property("width").toInt(), 330);
  EXPECT_EQ(currentPage(), "licensePage");
  screenshot(window, "auto-1-licence");
  EXPECT_FALSE(item("licenseNext")->isEnabled()) << "Next waits for the licence";
  login.loginViewModel()->settings()->setLiceseAgree(true);
  settle();
  click(item("licenseNext"));
  EXPECT_EQ(currentPage(), "emailPage");

  // A malformed address stays on the page; a valid one goes on.
  item("emailField")->setProperty("text", "not an address");
  click(item("emailNext"));
  EXPECT_EQ(currentPage(), "emailPage");
  EXPECT_TRUE(item("emailField")->property("error").toBool());
  ASSERT_NE(item("emailHint"), nullptr) << "a refused address says why";
  EXPECT_TRUE(item("emailHint")->property("text").toString().contains("no spaces"));
  screenshot(window, "auto-2-email");
  login.loginViewModel()->settings()->setEmail("alice@example.com");
  item("emailField")->setProperty("text", "alice@example.com");
  click(item("emailNext"));
  EXPECT_EQ(currentPage(), "passwordPage");
  screenshot(window, "auto-3-password");

  QMetaObject::invokeMethod(window, "loginFailed",
                            Q_ARG(QVariant, QVariant(QStringLiteral("Domain not found!"))));
  settle();
  EXPECT_EQ(currentPage(), "failurePage");
  screenshot(window, "auto-4-failure");
  click(item("tryAgain"));
  EXPECT_EQ(currentPage(), "licensePage") << "back to the licence page (page 2)";

  QMetaObject::invokeMethod(window, "configurationCompleted");
  settle();
  EXPECT_EQ(currentPage(), "completionPage");
  EXPECT_EQ(window->property("width").toInt(), 720);
  EXPECT_EQ(window->property("height").toInt(), 538);
  screenshot(window, "auto-5-completion");
}

// Presses Tab until the keys are on the item named `name` (at most ten times); whether
// they got there.
bool tabTo(QQuickWindow* window, const char* name) {
  for (int i = 0; i < 10; ++i) {
    QTest::keyClick(window, Qt::Key_Tab);
    settle();
    QQuickItem* focused = window->activeFocusItem();
    if (focused && focused->objectName() == QLatin1String(name)) return true;
  }
  return false;
}

// The names a screen reader finds on the window's page, and the controls without one.
void expectNamed(QQuickWindow* window, const QStringList& names, const char* page) {
  SCOPED_TRACE(page);
  const auto tree = PVAccessibleTree::of(window);
  const QStringList unnamed = PVAccessibleTree::unnamed(tree);
  EXPECT_TRUE(unnamed.isEmpty()) << "controls without a name: " << unnamed.join(", ").toStdString();
  const QStringList found = PVAccessibleTree::controlNames(tree);
  for (const QString& name : names) {
    EXPECT_TRUE(found.contains(name))
        << name.toStdString() << " not in " << found.join(" | ").toStdString();
  }
}

// Both wizards with the keys alone: no key acts before Tab gave it to a control (which
// then shows its focus); Enter presses the page's default button (Next, Sign In) only
// while it may be pressed, also from a field; Escape goes back.
TEST_F(PVUILoginTest, TheWizardsAnswerTheKeys) {
  ASSERT_TRUE(login.show());
  auto* automatic = qobject_cast<QQuickWindow*>(login.currentWindow());
  ASSERT_NE(automatic, nullptr);
  automatic->requestActivate();
  ASSERT_TRUE(QTest::qWaitForWindowActive(automatic));
  QSignalSpy manual(login.loginViewModel(), &pv::ui::PVUILoginViewModel::manualSetupButtonClicked);
  QTest::keyClick(automatic, Qt::Key_Space);
  QTest::keyClick(automatic, Qt::Key_Return);
  settle();
  EXPECT_EQ(currentPage(), "licensePage") << "Enter went on without the licence accepted";
  EXPECT_EQ(manual.count(), 0) << "Space pressed a button nobody could see having the keys";
  ASSERT_TRUE(tabTo(automatic, "licenseBox"));
  EXPECT_TRUE(item("licenseBox")->property("visualFocus").toBool());
  QTest::keyClick(automatic, Qt::Key_Space);
  settle();
  EXPECT_TRUE(login.loginViewModel()->settings()->liceseAgree());
  screenshot(automatic, "keys-licence");
  QTest::keyClick(automatic, Qt::Key_Return);
  settle();
  ASSERT_EQ(currentPage(), "emailPage") << "Enter on the licence page";
  QQuickItem* email = item("emailField");
  ASSERT_NE(email, nullptr);
  email->forceActiveFocus();
  for (const char key : std::string("alice@example.com")) QTest::keyClick(automatic, key);
  QTest::keyClick(automatic, Qt::Key_Return);
  settle();
  ASSERT_EQ(currentPage(), "passwordPage") << "Enter in the e-mail field";
  QTest::keyClick(automatic, Qt::Key_Escape);
  settle();
  EXPECT_EQ(currentPage(), "emailPage") << "Escape on the password page goes back";

  login.onManualSetup();
  auto* manualWindow = qobject_cast<QQuickWindow*>(login.currentWindow());
  ASSERT_NE(manualWindow, nullptr);
  ASSERT_EQ(manualWindow->objectName(), "ManualLogin");
  manualWindow->requestActivate();
  ASSERT_TRUE(QTest::qWaitForWindowActive(manualWindow));
  QTest::keyClick(manualWindow, Qt::Key_Space);
  settle();
  EXPECT_EQ(currentPage(), "welcomePage");
  EXPECT_EQ(manualWindow->property("position").toInt(), 1)
      << "Space pressed a button nobody could see having the keys";
  QTest::keyClick(manualWindow, Qt::Key_Return);
  settle();
  ASSERT_EQ(currentPage(), "accountPage") << "Enter on the welcome page";
  QTest::keyClick(manualWindow, Qt::Key_Return);
  settle();
  EXPECT_EQ(currentPage(), "accountPage") << "Enter went on with the form incomplete";
  ASSERT_TRUE(tabTo(manualWindow, "secondaryButton"));
  screenshot(manualWindow, "keys-manual-account");
  QTest::keyClick(manualWindow, Qt::Key_Escape);
  settle();
  EXPECT_EQ(currentPage(), "welcomePage") << "Escape on the account page goes back";
}

// Both wizards' pages as a screen reader reads them: every control named.
TEST_F(PVUILoginTest, ScreenReaderFindsEveryControlNamed) {
  PV_NEEDS_ACCESSIBILITY();
  ASSERT_TRUE(login.show());
  auto* automatic = qobject_cast<QQuickWindow*>(login.currentWindow());
  ASSERT_NE(automatic, nullptr);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(automatic));
  expectNamed(
      automatic,
      {"Language", "I accept the licence agreement", "Licence agreement", "Next", "Manual Setup"},
      "licence");
  QMetaObject::invokeMethod(automatic, "goToPage", Q_ARG(QVariant, QVariant(3)));
  settle();
  expectNamed(automatic, {"Email Address", "Next", "Manual Setup"}, "e-mail");
  QMetaObject::invokeMethod(automatic, "goToPage", Q_ARG(QVariant, QVariant(4)));
  settle();
  expectNamed(automatic, {"Back", "Password", "Show the password", "Sign In", "Manual Setup"},
              "password");
  QMetaObject::invokeMethod(automatic, "configurationCompleted");
  settle();
  expectNamed(automatic,
              {"All Group shared data", "Group shared data except chosen folders", "Choose folders",
               "Cancel", "Sync Now"},
              "completion");

  login.onManualSetup();
  auto* manualWindow = qobject_cast<QQuickWindow*>(login.currentWindow());
  ASSERT_NE(manualWindow, nullptr);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(manualWindow));
  expectNamed(manualWindow, {"Cancel", "Next"}, "welcome");
  click(item("primaryButton"));
  expectNamed(manualWindow, {"Server Address", "Username", "Password", "Back", "Next"}, "account");
  QMetaObject::invokeMethod(manualWindow, "loginCompleted");
  settle();
  expectNamed(manualWindow, {"Change Folder", "Add to the side pane", "Back", "Next"}, "folders");
}

// The account page gives the keys to its first field a moment after it shows; a click
// into another field before that moment (a busy machine delays the timer) keeps them where
// the user put them, so the user name does not land in the server address.
TEST_F(PVUILoginTest, ManualAccountPageLeavesTheKeysInTheFieldTheUserChose) {
  ASSERT_TRUE(login.show());
  login.onManualSetup();
  click(item("primaryButton"));
  ASSERT_EQ(currentPage(), "accountPage");
  for (const char* chosen : {"userField", "passwordField"}) {
    SCOPED_TRACE(chosen);
    QQuickItem* field = item(chosen);
    ASSERT_NE(field, nullptr);
    field->forceActiveFocus();
    ASSERT_TRUE(field->hasActiveFocus());
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < 400) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    EXPECT_TRUE(field->hasActiveFocus());
    EXPECT_FALSE(item("serverField")->hasActiveFocus());
    // the page shown again starts over with its first field
    QMetaObject::invokeMethod(item("pages")->property("currentItem").value<QQuickItem*>(),
                              "pageIsAboutToShow");
  }
}

TEST_F(PVUILoginTest, ManualWizardWalksItsPositions) {
  ASSERT_TRUE(login.show());
  login.onManualSetup();
  QObject* window = login.currentWindow();
  ASSERT_EQ(window->objectName(), "ManualLogin");
  EXPECT_EQ(currentPage(), "welcomePage");
  screenshot(window, "manual-1-welcome");
  click(item("primaryButton"));
  EXPECT_EQ(currentPage(), "accountPage");
  EXPECT_FALSE(item("primaryButton")->isEnabled()) << "the form is incomplete";
  auto* settings = login.loginViewModel()->settings();
  // A user name the wizard does not take says why under the field.
  const struct {
    const char* user;
    const char* hint;  // part of the text; "" for none shown
  } users[] = {
      {"alice", "needs an \u201c@\u201d"},
      {"alice smith@example.com", "no spaces"},
      {"alice..smith@example.com", "Before \u201c@\u201d"},
      {"alice@example", "mail domain"},
      {"alice@example.com", ""},
  };
  for (const auto& u : users) {
    SCOPED_TRACE(u.user);
    settings->setEmail(QString::fromUtf8(u.user));
    settle();
    QQuickItem* hint = item("userHint");
    if (*u.hint == 0) {
      EXPECT_EQ(hint, nullptr);
    } else {
      ASSERT_NE(hint, nullptr);
      EXPECT_TRUE(hint->property("text").toString().contains(QString::fromUtf8(u.hint)))
          << hint->property("text").toString().toStdString();
    }
    if (QByteArray(u.user) == "alice") screenshot(window, "manual-2-user-refused");
  }
  settings->setServer("https://127.0.0.1:8443");
  settings->setEmail("alice@example.com");
  settings->setPassword("alice-password");
  settle();
  EXPECT_TRUE(item("primaryButton")->isEnabled());
  screenshot(window, "manual-2-account");

  QMetaObject::invokeMethod(window, "loginFailed",
                            Q_ARG(QVariant, QVariant(QStringLiteral("Connection failed."))));
  settle();
  screenshot(window, "manual-2-login-failed");
  QObject* dialog = window->findChild<QObject*>("errorDialog");
  ASSERT_NE(dialog, nullptr);
  EXPECT_TRUE(dialog->property("visible").toBool());
  QMetaObject::invokeMethod(dialog, "close");
  settle();
  QMetaObject::invokeMethod(window, "loginCompleted");
  settle();
  EXPECT_EQ(currentPage(), "foldersPage");
  EXPECT_EQ(window->property("position").toInt(), 3);
  screenshot(window, "manual-3-folders");
  QMetaObject::invokeMethod(window, "configurationCompleted");
  settle();
  EXPECT_EQ(currentPage(), "completionPage");
  EXPECT_EQ(item("primaryButton")->property("text").toString(), "Sync Now");
  screenshot(window, "manual-4-completion");
}

// Answers every question window shown while it lives with the button `button`, and
// keeps the texts it saw.
class QuestionAnswerer {
 public:
  explicit QuestionAnswerer(const char* button) {
    QObject::connect(&timer, &QTimer::timeout, &timer, [this, button]() {
      for (QWindow* window : QGuiApplication::topLevelWindows()) {
        auto* quick = qobject_cast<QQuickWindow*>(window);
        if (!quick || !quick->isVisible() || !quick->isExposed() || answered.contains(quick)) {
          continue;
        }
        answered.insert(quick);
        QQuickItem* message = PVDialogDriver::item(quick, "message");
        texts << (message ? message->property("text").toString() : QString());
        QQuickItem* answer = PVDialogDriver::item(quick, button);
        if (answer) {
          QMetaObject::invokeMethod(answer, "clicked");
        } else {
          quick->close();
        }
      }
    });
    timer.start(20);
  }
  QStringList texts;

 private:
  QTimer timer;
  QSet<QQuickWindow*> answered;
};

TEST_F(PVUILoginTest, PlainHttpSignInAsksUntilTheUserAgrees) {
  QQmlEngine engine;
  pv::ui::prepareEngine(engine);
  PVUIDialog::setEngineProvider([&engine]() { return &engine; });
  const QString plain = QStringLiteral("http://127.0.0.1:1");
  auto signIn = [this](const QString& server, const char* button) {
    QuestionAnswerer answerer(button);
    login.onCredentialsChanged(QStringLiteral("alice"), QStringLiteral("alice-password"), server);
    return answerer.texts;
  };
  // Declined: asked again the next time.
  QStringList asked = signIn(plain, "secondaryButton");
  ASSERT_EQ(asked.size(), 1);
  EXPECT_TRUE(asked.first().contains("unencrypted")) << asked.first().toStdString();
  EXPECT_EQ(signIn(plain, "secondaryButton").size(), 1);
  // Agreed: that address is not asked about again; another plain one is, https never.
  EXPECT_EQ(signIn(plain, "primaryButton").size(), 1);
  EXPECT_EQ(signIn(plain, "secondaryButton").size(), 0);
  EXPECT_EQ(signIn(QStringLiteral("http://127.0.0.1:2"), "secondaryButton").size(), 1);
  EXPECT_EQ(signIn(QStringLiteral("https://127.0.0.1:1"), "secondaryButton").size(), 0);
  // The checks started for the accepted addresses end before the controller goes.
  for (QThread* thread : login.findChildren<QThread*>()) thread->wait();
  settle();
  PVUIDialog::setEngineProvider({});
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// "Run on Startup" in the wizard starts as the settings have it (on for a first start):
// the sign-in stores it and the autostart entry is there at once, not only after the
// program's next start; switched off in the wizard, no entry is left.
TEST(PVUILoginAutostartTest, SignInWritesTheAutostartEntryAsTheSettingSays) {
  const QString entry = QString::fromStdString(
      pv::desktop::PVXdgAutostart::entryPath(pv::desktop::PVDesktopFiles::configHome()));
  struct Case {
    const char* name;
    bool switchedOff;  // in the wizard
    bool entryBefore;  // left by an earlier account
  };
  const Case cases[] = {
      {"on, first sign-in", false, false},
      {"switched off, an entry of an earlier account", true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PVTestRuntime runtime{"http://127.0.0.1:9", "alice", "alice-password", 1};
    {
      pv::PVSettings stored = runtime.onDisk();
      stored.getSection("Common").erase("startup");  // as a first start has it
      stored.serialize();
    }
    runtime.create();
    if (c.entryBefore) {
      ASSERT_TRUE(pv::desktop::PVXdgAutostart::set("/usr/bin/parvelfs", "Parvel Foldwise",
                                                   pv::desktop::PVDesktopFiles::configHome()));
    } else {
      pv::desktop::PVXdgAutostart::remove(pv::desktop::PVDesktopFiles::configHome());
    }
    auto services = PVTestRuntime::desktopServices();
    services.runtimeProvider = [&runtime] { return runtime.runtime; };
    PVUILogin login(nullptr, services);
    auto* settings = login.loginViewModel()->settings();
    EXPECT_TRUE(settings->startupEnabled()) << "the wizard shows the setting's default, on";
    settings->setServer("https://127.0.0.1:9");
    settings->setEmail("alice");
    settings->setPassword("alice-password");
    // A folder the sign-in makes, as a first sign-in chooses one.
    settings->setSyncPath(runtime.dir.filePath("Chosen") + "/");
    if (c.switchedOff) settings->setStartupEnabled(false);
    // No server answers here, so the sign-in after the stored settings fails; the entry
    // follows the settings as they were stored (the window run signs in for real).
    login.onConfigurationChanged(QString(), QString(), false);
    EXPECT_EQ(runtime.onDisk().getFlag("Common", "startup"), !c.switchedOff);
    EXPECT_EQ(QFileInfo::exists(entry), !c.switchedOff);
    if (!c.switchedOff) {
      QFile file(entry);
      ASSERT_TRUE(file.open(QIODevice::ReadOnly));
      EXPECT_TRUE(file.readAll().contains("-silent"));
    }
    runtime.release();
  }
  pv::desktop::PVXdgAutostart::remove(pv::desktop::PVDesktopFiles::configHome());
}

TEST(PVUILoginLockTest, SyncFolderMayBeUsed) {
  QTemporaryDir dir;
  struct Case {
    const char* name;
    const char* marker;  // null: no folder; "": folder without marker
    bool accepted;
  };
  const Case cases[] = {
      {"missing folder", nullptr, true},
      {"folder without marker", "", false},
      {"marker of the user", R"({"user":"alice@example.com","stamp":1,"uuid":"u"})", true},
      {"marker of another user", R"({"user":"bob@example.com","stamp":1})", false},
      {"user only equal up to case", R"({"user":"Alice@example.com","stamp":1})", false},
      {"user not a string", R"({"user":5,"stamp":1})", false},
      {"stamp not a number", R"({"user":"alice@example.com","stamp":"1"})", false},
      {"not an object", R"(["alice@example.com"])", false},
      {"not JSON", "{user", false},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const QString folder = dir.filePath(QString::number(n++));
    if (c.marker) {
      QDir().mkpath(folder);
      if (*c.marker) {
        QFile marker(folder + "/.parvel");
        ASSERT_TRUE(marker.open(QIODevice::WriteOnly));
        marker.write(c.marker);
      }
    }
    EXPECT_EQ(PVUILogin::checkSyncFolderLock(folder, "alice@example.com"), c.accepted);
  }
}

// The marker of a folder this process serves a mount over is read from the real files
// under it; here the visible folder does not exist at all, so only they can answer.
TEST(PVUILoginLockTest, MarkerIsReadBesideTheMount) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString visible = dir.filePath("Parvel");
  const QString real = dir.filePath("real");
  ASSERT_TRUE(QDir().mkpath(real));
  QFile marker(real + "/.parvel");
  ASSERT_TRUE(marker.open(QIODevice::WriteOnly));
  marker.write(R"({"user":"bob@example.com","stamp":1})");
  marker.close();
  const int fd = ::open(real.toLocal8Bit().constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  ov::platform::fs::OVNativePath::cover(visible.toStdString(), fd);
  EXPECT_FALSE(PVUILogin::checkSyncFolderLock(visible + "/", "alice@example.com"));
  EXPECT_TRUE(PVUILogin::checkSyncFolderLock(visible, "bob@example.com"));
  ov::platform::fs::OVNativePath::uncover(visible.toStdString());
  ::close(fd);
}

// A sync folder that cannot be made or written is refused with what failed and where,
// and the same goes to the log; a folder that can is created with its parents.
TEST(PVUILoginFolderTest, SyncFolderProblemsNameThePlace) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  QFile file(dir.filePath("a-file"));
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.close();
  struct Case {
    const char* name;
    QString folder;
    const char* problem;  // "" when the folder is usable
  };
  const Case cases[] = {
      {"new nested folder", dir.filePath("new/nested/Parvel/"), ""},
      {"existing folder", dir.path(), ""},
      {"below a file", dir.filePath("a-file/Parvel/"), "cannot be created"},
      {"a file", dir.filePath("a-file"), "a-file"},
      // Not even root may make a folder here.
      {"below /proc", QStringLiteral("/proc/parvel-test/Parvel"), "cannot be created"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ov::test::LogCapture log;
    const QString problem = PVUILogin::prepareSyncFolder(c.folder);
    if (*c.problem == 0) {
      EXPECT_EQ(problem, "");
      EXPECT_TRUE(QFileInfo(c.folder).isDir());
      EXPECT_EQ(log.contents(), "");
      continue;
    }
    QString where = c.folder;
    while (where.endsWith('/')) where.chop(1);
    EXPECT_TRUE(problem.contains(c.problem)) << problem.toStdString();
    EXPECT_TRUE(problem.contains(where)) << problem.toStdString();
    EXPECT_NE(log.contents().find(where.toStdString()), std::string::npos) << log.contents();
  }
}

// The wizard's configuration step with a sync folder it cannot make says that, once,
// and nothing else: the settings are not what is wrong.
TEST_F(PVUILoginTest, AnUnusableSyncFolderIsToldAsItIs) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  QFile file(dir.filePath("a-file"));
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.close();
  const QString folder = dir.filePath("a-file/Parvel/");
  login.loginViewModel()->settings()->setSyncPath(folder);
  QSignalSpy failed(login.loginViewModel(), &pv::ui::PVUILoginViewModel::configurationFailed);
  login.onConfigurationChanged(QString(), QString(), true);
  ASSERT_EQ(failed.count(), 1);
  const QString told = failed.at(0).at(0).toString();
  EXPECT_EQ(told, PVUILogin::prepareSyncFolder(folder));
  EXPECT_FALSE(told.contains("Corrupted")) << told.toStdString();
  EXPECT_EQ(told.count(dir.filePath("a-file/Parvel")), 1) << told.toStdString();
  EXPECT_TRUE(told.contains("cannot be created")) << told.toStdString();
}

TEST(PVUILoginFolderTest, SettingsStateSaysWhatIsWrong) {
  using pv::PVSettings;
  const QString folder = QStringLiteral("/srv/Parvel/");
  EXPECT_EQ(PVUILogin::settingsStateText(PVSettings::STATE_NO_FILE, folder), "");
  EXPECT_EQ(PVUILogin::settingsStateText(
                PVSettings::STATE_BAD_SYNC_FOLDER | PVSettings::STATE_SYNC_PATH_MISSING, folder),
            "The sync folder /srv/Parvel/ does not exist.");
  EXPECT_EQ(PVUILogin::settingsStateText(PVSettings::STATE_BAD_ACCOUNT | PVSettings::STATE_NO_USER |
                                             PVSettings::STATE_NO_SERVER,
                                         folder),
            "No user name is set.\nNo server address is set.");
  EXPECT_EQ(PVUILogin::settingsStateText(0x10000, folder), "Settings state 0x10000.");
}

TEST(PVUILoginPlainHttpTest, OnlyHttpAddressesNeedTheQuestion) {
  const struct {
    const char* server;
    bool plain;
  } cases[] = {
      {"http://127.0.0.1:8080", true},   {"HTTP://dav.example.com/", true},
      {" http://dav.example.com", true}, {"https://dav.example.com", false},
      {"dav.example.com", false},        {"", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.server);
    EXPECT_EQ(PVUILogin::isPlainHttp(c.server), c.plain);
  }
}

}  // namespace

namespace {

// The largest window a scale factor of 2 leaves on a 1280 x 800 screen, in logical
// pixels; PVWindowPlacement shrinks every window to it, lowering fixed sizes.
const QSize kScaledArea(640, 400);

// Settles the events, then waits until the window's items have laid themselves out: a
// row or a column places its children when the window polishes it before its next
// frame, which a busy machine may not have drawn yet after a page changed size.
void settleLayout(QQuickWindow* window) {
  settle();
  EXPECT_TRUE(QQuickTest::qWaitForPolish(window)) << "the window's layout does not settle";
}

void shrinkToScaledArea(QObject* window) {
  auto* shown = qobject_cast<QQuickWindow*>(window);
  ASSERT_NE(shown, nullptr);
  const QSize size = shown->size().boundedTo(kScaledArea);
  shown->setMinimumSize(size);
  shown->setMaximumSize(size);
  shown->resize(size);
  settleLayout(shown);
}

QRectF sceneRect(QQuickItem* item) {
  return item->mapRectToScene(QRectF(0, 0, item->width(), item->height()));
}

// Where `name` ends up once its page scrolled it into sight (as it does for the item
// that takes the focus): wholly in the window, in the page's visible part, clear of
// each of `buttons`.
void expectReachable(QQuickWindow* window, const char* name, const QStringList& buttons) {
  SCOPED_TRACE(name);
  QQuickItem* control = findItem(window->contentItem(), QString::fromLatin1(name));
  ASSERT_NE(control, nullptr);
  QQuickItem* scroller = control->parentItem();
  while (scroller && scroller->objectName() != QLatin1String("pageScroller")) {
    scroller = scroller->parentItem();
  }
  EXPECT_NE(scroller, nullptr) << "the page does not scroll";
  settleLayout(window);  // the page scrolls to where the control is once laid out
  if (scroller) {
    QMetaObject::invokeMethod(scroller, "ensureVisible",
                              Q_ARG(QVariant, QVariant::fromValue<QObject*>(control)));
  }
  settleLayout(window);
  const QRectF at = sceneRect(control);
  const QRectF inWindow(0, 0, window->width(), window->height());
  EXPECT_TRUE(inWindow.contains(at))
      << "at " << at.x() << "," << at.y() << " " << at.width() << "x" << at.height() << " in "
      << window->width() << "x" << window->height();
  if (scroller) {
    const QRectF visible = sceneRect(scroller);
    EXPECT_GE(at.top(), visible.top() - 0.5);
    EXPECT_LE(at.bottom(), visible.bottom() + 0.5)
        << "bottom " << at.bottom() << ", the page shows to " << visible.bottom();
  }
  for (const QString& button : buttons) {
    QQuickItem* b = findItem(window->contentItem(), button);
    ASSERT_NE(b, nullptr) << button.toStdString();
    EXPECT_FALSE(sceneRect(b).intersects(at)) << "under " << button.toStdString();
  }
}

}  // namespace

// A scale factor of 2 on a 1280 x 800 screen: every page of both wizards, shrunk to
// 640 x 400, keeps each of its controls reachable: clear of the wizard's buttons, inside
// the window, and in sight once scrolled to (a screenshot of each page).
TEST_F(PVUILoginTest, EveryPageFitsAScaledScreen) {
  const QStringList manualButtons{"primaryButton", "secondaryButton"};
  ASSERT_TRUE(login.show());
  login.onManualSetup();
  auto* window = qobject_cast<QQuickWindow*>(login.currentWindow());
  ASSERT_NE(window, nullptr);
  shrinkToScaledArea(window);
  EXPECT_EQ(window->size(), kScaledArea);
  screenshot(window, "scaled-manual-1-welcome");
  click(item("primaryButton"));
  ASSERT_EQ(currentPage(), "accountPage");
  for (const char* name : {"serverField", "userField", "passwordField"}) {
    expectReachable(window, name, manualButtons);
  }
  screenshot(window, "scaled-manual-2-account");
  QMetaObject::invokeMethod(window, "loginCompleted");
  settle();
  ASSERT_EQ(currentPage(), "foldersPage");
  for (const char* name : {"syncPathText", "sidePaneSwitch"}) {
    expectReachable(window, name, manualButtons);
  }
  screenshot(window, "scaled-manual-3-folders");
  QMetaObject::invokeMethod(window, "configurationCompleted");
  settle();
  ASSERT_EQ(currentPage(), "completionPage");
  for (const char* name : {"modeAll", "modeCustom", "modeOwner"}) {
    expectReachable(window, name, manualButtons);
  }
  screenshot(window, "scaled-manual-4-completion");
  window->close();
  settle();

  // The automatic wizard's last page, as large as the manual one.
  owned = std::make_unique<PVUILogin>();
  ASSERT_TRUE(owned->show());
  window = qobject_cast<QQuickWindow*>(owned->currentWindow());
  ASSERT_NE(window, nullptr);
  QMetaObject::invokeMethod(window, "configurationCompleted");
  settle();
  shrinkToScaledArea(window);
  EXPECT_EQ(window->size(), kScaledArea);
  for (const char* name : {"modeAll", "modeCustom", "modeOwner"}) {
    expectReachable(window, name, {"syncNowButton", "cancelButton"});
  }
  screenshot(window, "scaled-auto-5-completion");
}
