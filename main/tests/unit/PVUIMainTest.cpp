// The hub: its language codes, and the sign-in outcomes that arrive after the orderly
// shutdown has begun.
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <QWindow>

#include "app/AppDelegate.h"
#include "app/PVUIMain.h"
#include "webdav/PVWebdavClient.h"

namespace {

TEST(PVUIMainTest, LanguageCodes) {
  struct Case {
    const char* locale;
    const char* language;
  };
  const Case locales[] = {{"de_AT", "de"}, {"en_US", "en"}, {"C", ""}, {"zh_Hant_TW", "zh_Hant"}};
  for (const Case& c : locales) {
    EXPECT_EQ(PVUIMain::systemLanguage(c.locale), c.language) << c.locale;
  }
  const Case codes[] = {{"da", "dk"}, {"ja", "jp"}, {"ko", "kr"},
                        {"zh", "cn"}, {"de", "de"}, {"", ""}};
  for (const Case& c : codes) {
    EXPECT_EQ(PVUIMain::translationCode(c.locale), c.language) << c.locale;
  }
}

// The sign-in check runs on a worker thread; its outcome may arrive while the shutdown
// serves the events between its steps. None may sign in, ask, or open a dialog then: a
// dialog's own loop would hold the shutdown until someone answers it.
TEST(PVUIMainTest, SignInOutcomesDuringTheShutdownAreDropped) {
  PVUIMain hub;
  QSignalSpy exits(&hub, &PVUIMainSignals::exit);
  QSignalSpy signedIn(&hub, &PVUIMainSignals::signedIn);
  QStringList shown;
  QTimer closer;
  QObject::connect(&closer, &QTimer::timeout, [&shown]() {
    for (QWindow* window : QGuiApplication::topLevelWindows()) {
      if (!window->isVisible()) continue;
      shown << window->title();
      window->close();
    }
  });
  closer.start(20);
  hub.beginShutdown();
  EXPECT_TRUE(hub.isShuttingDown());
  struct Outcome {
    const char* name;
    std::function<void()> deliver;
  };
  const Outcome outcomes[] = {
      {"success", [&] { hub.onLoginSuccess(); }},
      {"refused credentials", [&] { hub.onInvalidCredentials("refused", 401); }},
      {"refused stored password",
       [&] { hub.onInvalidCredentials("refused", PVWebdavClient::AuthStateInvalidCredentials); }},
      {"obsolete server", [&] { hub.onServerObsolete("14.3.0", "12.0.0"); }},
      {"certificate failure",
       [&] {
         hub.onServerCertificateFailure("files.example.org", PVSSLCertificate(),
                                        PVSSLCertificate::CertificateFailureHostMismatch);
       }},
      {"start-up failure", [&] { hub.onStartupFailed("Getting uninitilized runtime"); }},
  };
  for (const Outcome& outcome : outcomes) {
    SCOPED_TRACE(outcome.name);
    outcome.deliver();
    QTest::qWait(50);
    EXPECT_EQ(shown.join(", ").toStdString(), "") << "a dialog opened";
    EXPECT_EQ(exits.count(), 0);
    EXPECT_EQ(signedIn.count(), 0);
    EXPECT_FALSE(hub.isRetryTimerActive());
  }
}

// An end asked for while another is under way (a question whose loop the first end
// closed, going on with its answer) does not change it: a restart the runtime asked for
// (a log out) stays a restart, and the sign-in's late outcomes are dropped from then on.
TEST(PVUIMainTest, TheFirstEndAskedForIsThePassEnd) {
  PVUIMain hub;
  QTimer::singleShot(0, &hub, [&hub]() {
    Q_EMIT hub.exit(AppDelegate::kRestartCode);
    Q_EMIT hub.exit(0);
  });
  EXPECT_EQ(QCoreApplication::exec(), AppDelegate::kRestartCode);
  EXPECT_TRUE(hub.isRestartRequested());
  EXPECT_TRUE(hub.isShuttingDown());
}

}  // namespace
