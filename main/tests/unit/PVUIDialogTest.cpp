/*
 * Opens the program's dialogs in real windows and answers them by mouse, keyboard and window
 * close, then checks the code each call returns. The calls block until the dialog ends, so a test
 * first hands PVDialogDriver a function to run once the window shows; that function reads the
 * controls, copies what it needs into locals and ends the dialog. The fixture supplies the QML
 * engine through a provider, and the dialogs depend on it for as long as they exist. Later tests
 * cover the certificate's risk box, use without a mouse, and the names a screen reader gets.
 */
#include <gtest/gtest.h>

#include <QQmlEngine>
#include <QQuickItem>
#include <QTest>
#include <QTimeZone>
#include <functional>
#include <memory>

#include "PVAccessibleTree.h"
#include "PVDialogDriver.h"
#include "dialogs/PVUIDialog.h"
#include "hub/PVQmlTypes.h"

using pv::ui::PVUIDialog;

namespace {

// An engine for the dialogs, as the hub gives one.
class PVUIDialogTest : public testing::Test {
 protected:
  // The provider captures `this` and hands out a bare pointer, so it must be cleared before the
  // fixture goes away.
  void SetUp() override {
    engine = std::make_unique<QQmlEngine>();
    pv::ui::prepareEngine(*engine);
    PVUIDialog::setEngineProvider([this]() { return engine.get(); });
  }
  // The order matters: the provider is cleared first so nothing can fetch the engine again, then
  // objects waiting for deferred deletion are destroyed while their engine still exists, and the
  // engine goes last.
  void TearDown() override {
    PVUIDialog::setEngineProvider({});
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    engine.reset();
  }

  // A missing item gives "<missing>" instead of an empty string, so it cannot pass for a button
  // that has no caption.
  static QString textOf(QQuickWindow* window, const char* name) {
    QQuickItem* item = PVDialogDriver::item(window, name);
    return item ? item->property("text").toString() : QStringLiteral("<missing>");
  }
  // isVisible() also takes the parents into account, so an item inside a hidden parent counts as
  // not shown.
  static bool shown(QQuickWindow* window, const char* name) {
    QQuickItem* item = PVDialogDriver::item(window, name);
    return item && item->isVisible();
  }
  // Sends a real mouse click to the item's centre in window coordinates, so a disabled or covered
  // button reacts as it would for a person. The assertion returns from this helper alone; the
  // caller goes on.
  static void click(QQuickWindow* window, const char* name) {
    QQuickItem* item = PVDialogDriver::item(window, name);
    ASSERT_NE(item, nullptr) << name;
    const QPointF centre = item->mapToScene(QPointF(item->width() / 2, item->height() / 2));
    QTest::mouseClick(window, Qt::LeftButton, Qt::NoModifier, centre.toPoint());
  }

  // Owned here and lent to the dialogs by the provider.
  std::unique_ptr<QQmlEngine> engine;
};

// What the buttons looked like while the dialog was open, kept for comparison once the call has
// returned.
struct Seen {
  QString primary, secondary, ternary;
  bool primaryShown = false, secondaryShown = false, ternaryShown = false;
};

}  // namespace

// Empty captions fall back to Yes, No and Cancel. Escape gives the code of the dialog's cancelling
// answer: the ternary code with three buttons, and the secondary code for the OK dialog, although
// its secondary button is hidden.
TEST_F(PVUIDialogTest, CaptionsButtonsAndEscapeCodes) {
  struct Case {
    const char* name;
    PVUIDialog::DialogType type;
    const char* yes;
    const char* no;
    const char* cancel;
    const char* action;  // "escape", or the button to click
    int code;
    Seen expected;
  };
  const Case cases[] = {
      {"yesno-defaults-yes",
       PVUIDialog::YesNoDialog,
       "",
       "",
       "",
       "primaryButton",
       PVUIDialog::kPrimaryCode,
       {"Yes", "No", "", true, true, false}},
      {"yesno-defaults-no",
       PVUIDialog::YesNoDialog,
       "",
       "",
       "",
       "secondaryButton",
       PVUIDialog::kSecondaryCode,
       {"Yes", "No", "", true, true, false}},
      {"ok-escape",
       PVUIDialog::OkDialog,
       "Close",
       "",
       "",
       "escape",
       PVUIDialog::kSecondaryCode,
       {"Close", "", "", true, false, false}},
      {"yesnocancel-escape",
       PVUIDialog::YesNoCancelDialog,
       "Keep",
       "Drop",
       "Later",
       "escape",
       PVUIDialog::kTernaryCode,
       {"Keep", "Drop", "Later", true, true, true}},
      {"yesnocancel-default-cancel",
       PVUIDialog::YesNoCancelDialog,
       "",
       "",
       "",
       "ternaryButton",
       PVUIDialog::kTernaryCode,
       {"Yes", "No", "Cancel", true, true, true}},
  };
  for (const Case& c : cases) {
    Seen seen;
    // Registered before showDialog() because that call does not return until the dialog is
    // answered. Capturing by reference works since the locals outlive the call.
    PVDialogDriver::whenShown([&](QQuickWindow* window) {
      seen.primary = textOf(window, "primaryButton");
      seen.secondary = textOf(window, "secondaryButton");
      seen.ternary = textOf(window, "ternaryButton");
      seen.primaryShown = shown(window, "primaryButton");
      seen.secondaryShown = shown(window, "secondaryButton");
      seen.ternaryShown = shown(window, "ternaryButton");
      // Last step of the callback: the captions and visibility must be read before the key or
      // click ends the dialog.
      if (QLatin1String(c.action) == QLatin1String("escape")) {
        QTest::keyClick(window, Qt::Key_Escape);
      } else {
        click(window, c.action);
      }
    });
    const int code = PVUIDialog::showDialog(QStringLiteral("Title"), QStringLiteral("Message"),
                                            QString::fromLatin1(c.yes), QString::fromLatin1(c.no),
                                            QString::fromLatin1(c.cancel), c.type);
    EXPECT_EQ(code, c.code) << c.name;
    EXPECT_EQ(seen.primary, QString::fromLatin1(c.expected.primary.toLatin1())) << c.name;
    EXPECT_EQ(seen.secondary, c.expected.secondary) << c.name;
    EXPECT_EQ(seen.ternary, c.expected.ternary) << c.name;
    EXPECT_EQ(seen.primaryShown, c.expected.primaryShown) << c.name;
    EXPECT_EQ(seen.secondaryShown, c.expected.secondaryShown) << c.name;
    EXPECT_EQ(seen.ternaryShown, c.expected.ternaryShown) << c.name;
  }
}

// The message is copied out before the click, because the window is on its way out afterwards. The
// caption "Enter credentials" belongs to the primary button, so clicking it must give the primary
// code.
TEST_F(PVUIDialogTest, MessageDialogScreenshot) {
  QString message;
  PVDialogDriver::whenShown([&](QQuickWindow* window) {
    message = textOf(window, "message");
    EXPECT_EQ(window->width(), 540);
    EXPECT_EQ(window->title(), QStringLiteral("Login error"));
    PVDialogDriver::screenshot(window, QStringLiteral("DialogInfo"));
    click(window, "primaryButton");
  });
  const int code = PVUIDialog::showYesNoDialog(
      QStringLiteral("Login error"),
      QStringLiteral("Remote server rejected login information.\n\nMessage: wrong password"),
      QStringLiteral("Enter credentials"), QStringLiteral("Quit Parvel Foldwise"));
  EXPECT_EQ(code, PVUIDialog::kPrimaryCode);
  EXPECT_TRUE(message.startsWith(QLatin1String("Remote server rejected")));
}

// Closing the window is not a button press and returns 0.
TEST_F(PVUIDialogTest, ClosedWindowCountsAsCancel) {
  PVDialogDriver::whenShown([](QQuickWindow* window) { window->close(); });
  EXPECT_EQ(
      PVUIDialog::showYesNoDialog(QStringLiteral("T"), QStringLiteral("M"), QString(), QString()),
      0);
}

// Two ways to fail before a window exists: a document that is not there, and no engine to load it
// with. Both return 0 at once instead of waiting for an answer, the same code as a closed window.
TEST_F(PVUIDialogTest, DocumentsThatCannotLoadGiveZero) {
  EXPECT_EQ(PVUIDialog::run(QStringLiteral("qrc:/qml/NoSuchDialog.qml"), {}), 0);
  PVUIDialog::setEngineProvider({});
  EXPECT_EQ(PVUIDialog::showOkDialog(QStringLiteral("T"), QStringLiteral("M"), QString()), 0);
}

// Codes without a text of their own, here 8 and -1 on either side of the tested ones, fall back to
// "Unknown error".
TEST_F(PVUIDialogTest, FailureTexts) {
  EXPECT_EQ(PVUIDialog::failureText(0), QStringLiteral("SSL certificate is OK"));
  EXPECT_EQ(PVUIDialog::failureText(3), QStringLiteral("SSL certificate has expired"));
  EXPECT_EQ(PVUIDialog::failureText(5), QStringLiteral("SSL certificate is not trusted"));
  EXPECT_EQ(PVUIDialog::failureText(7), QStringLiteral("SSL certificate has been revoked"));
  EXPECT_EQ(PVUIDialog::failureText(8), QStringLiteral("Unknown error"));
  EXPECT_EQ(PVUIDialog::failureText(-1), QStringLiteral("Unknown error"));
}

TEST_F(PVUIDialogTest, CertificateNeedsTheRiskAccepted) {
  PVSSLCertificate certificate;
  certificate.identity = "files.example.org";
  certificate.issuerName = "CN=Example Test CA, O=Example";
  // Zeroes all fields first, so the minutes and seconds not set below are 0.
  certificate.notBefore = tm{};
  // struct tm counts years from 1900 and months from 0, so 126 and 0 mean January 2026.
  certificate.notBefore.tm_year = 126;
  certificate.notBefore.tm_mon = 0;
  certificate.notBefore.tm_mday = 2;
  certificate.notBefore.tm_hour = 8;
  // Copied after the start date is complete, so only the year differs: 127 is 2027.
  certificate.notAfter = certificate.notBefore;
  certificate.notAfter.tm_year = 127;
  const QVariantMap properties =
      PVUIDialog::certificateProperties(QStringLiteral("files.example.org"), certificate,
                                        PVSSLCertificate::CertificateFailureUntrustedIssuer);
  // The certificate's times are taken as UTC. The expected text is built with the same locale and
  // format, including the zone, so 8:00 must not be shifted to the machine's time zone.
  EXPECT_EQ(properties.value(QStringLiteral("certValidFrom")).toString(),
            QLocale().toString(QDateTime(QDate(2026, 1, 2), QTime(8, 0), QTimeZone::utc()),
                               QStringLiteral("d MMMM yyyy, H:mm:ss t")));
  EXPECT_EQ(properties.value(QStringLiteral("failureReason")).toString(),
            QStringLiteral("SSL certificate is not trusted"));

  struct Case {
    bool tick;
    const char* button;
    int code;
  };
  // Without the tick the dialog is left through Cancel; with it, Continue becomes usable and
  // returns the primary code.
  for (const Case& c : {Case{false, "secondaryButton", PVUIDialog::kSecondaryCode},
                        Case{true, "primaryButton", PVUIDialog::kPrimaryCode}}) {
    // Starts as true, the opposite of what is expected, so the check fails if the callback never
    // reads the button.
    bool enabledBefore = true;
    bool enabledAfter = false;
    PVDialogDriver::whenShown([&](QQuickWindow* window) {
      QQuickItem* primary = PVDialogDriver::item(window, "primaryButton");
      ASSERT_NE(primary, nullptr);
      enabledBefore = primary->isEnabled();
      // A click on the disabled Continue does nothing.
      click(window, "primaryButton");
      if (c.tick) click(window, "riskBox");
      // Read after the tick and before the final click: the button must follow the risk box while
      // the dialog is open.
      enabledAfter = primary->isEnabled();
      if (c.tick) PVDialogDriver::screenshot(window, QStringLiteral("CertificateValidationDialog"));
      click(window, c.button);
    });
    const int code =
        PVUIDialog::showCertificateDialog(QStringLiteral("files.example.org"), certificate,
                                          PVSSLCertificate::CertificateFailureUntrustedIssuer);
    EXPECT_EQ(code, c.code) << c.button;
    EXPECT_FALSE(enabledBefore);
    EXPECT_EQ(enabledAfter, c.tick);
  }
}

namespace {

// The focus ring of a button of the dialog component (a child of its background).
bool showsRing(QQuickItem* button) {
  // A button without a background, or no button at all, counts as showing no ring.
  auto* background = button ? button->property("background").value<QQuickItem*>() : nullptr;
  if (!background) return false;
  for (QQuickItem* child : background->childItems()) {
    // The ring is recognised by having a border property, which plain items and texts lack, and it
    // counts while visible.
    if (child->property("border").isValid() && child->isVisible()) return true;
  }
  return false;
}

// Sets the two names and leaves the dates at their defaults, which is enough for tests that do not
// check the validity period.
PVSSLCertificate testCertificate() {
  PVSSLCertificate certificate;
  certificate.identity = "files.example.org";
  certificate.issuerName = "CN=Example Test CA, O=Example";
  return certificate;
}

}  // namespace

// Every dialog as a person without a mouse meets it: nothing has the keys until Tab
// gives them to a control, which then shows its focus ring (Space on no control presses
// nothing); Tab goes through the controls in order, Enter presses the default button
// only while it may be pressed, Escape cancels.
TEST_F(PVUIDialogTest, TheKeysAloneAnswer) {
  // Pairs a blocking call with the keys that must end it. The keys run while `show` is still
  // waiting, and `code` is what `show` then returns.
  struct Case {
    const char* name;
    std::function<int()> show;
    // What the keys do once the dialog shows; the code it must end with.
    std::function<void(QQuickWindow*)> keys;
    int code;
  };
  // Filled through a reference by askPassword(), so it is declared before the cases and checked
  // after the loop.
  QString typed;
  const Case cases[] = {
      {"certificate: Enter only once the risk is accepted",
       [] {
         return PVUIDialog::showCertificateDialog(QStringLiteral("files.example.org"),
                                                  testCertificate(),
                                                  PVSSLCertificate::CertificateFailureHostMismatch);
       },
       [](QQuickWindow* window) {
         QQuickItem* risk = PVDialogDriver::item(window, "riskBox");
         // Neither key may do something yet: no control has the focus for Space, and the default
         // button is disabled until the risk is accepted.
         QTest::keyClick(window, Qt::Key_Space);
         QTest::keyClick(window, Qt::Key_Return);
         EXPECT_TRUE(window->isVisible()) << "a key pressed a button before any had the keys";
         EXPECT_FALSE(risk->property("checked").toBool());
         QTest::keyClick(window, Qt::Key_Tab);
         EXPECT_EQ(window->activeFocusItem(), risk);
         // visualFocus is true when the focus came by keyboard, which is what makes the ring show;
         // activeFocusItem alone would not prove that.
         EXPECT_TRUE(risk->property("visualFocus").toBool());
         QTest::keyClick(window, Qt::Key_Space);
         EXPECT_TRUE(risk->property("checked").toBool());
         // Continue can take the focus now because the box was ticked just before; a disabled
         // control is passed over by Tab.
         QTest::keyClick(window, Qt::Key_Tab);
         QQuickItem* primary = PVDialogDriver::item(window, "primaryButton");
         EXPECT_EQ(window->activeFocusItem(), primary) << "Tab order: the box, then Continue";
         EXPECT_TRUE(showsRing(primary)) << "Continue shows no focus ring";
         PVDialogDriver::screenshot(window, QStringLiteral("CertificateValidationDialog-keys"));
         QTest::keyClick(window, Qt::Key_Return);
       },
       PVUIDialog::kPrimaryCode},
      {"certificate: Escape cancels",
       [] {
         return PVUIDialog::showCertificateDialog(QStringLiteral("files.example.org"),
                                                  testCertificate(),
                                                  PVSSLCertificate::CertificateFailureHostMismatch);
       },
       [](QQuickWindow* window) { QTest::keyClick(window, Qt::Key_Escape); },
       PVUIDialog::kSecondaryCode},
      {"password: typed, then Enter",
       [&typed] {
         return PVUIDialog::askPassword(QStringLiteral("Password refused"),
                                        QStringLiteral("The server refused the password."),
                                        QStringLiteral("Sign in"), QStringLiteral("Later"), typed);
       },
       [](QQuickWindow* window) {
         // With the field still empty, Enter must not accept the dialog.
         QTest::keyClick(window, Qt::Key_Return);
         EXPECT_TRUE(window->isVisible()) << "signed in without a password";
         // Typed one key at a time without a Tab or click first, so the password field has to hold
         // the focus as soon as the dialog shows.
         for (const char key : std::string("s3cret")) QTest::keyClick(window, key);
         QTest::keyClick(window, Qt::Key_Return);
       },
       PVUIDialog::kPrimaryCode},
      {"message: Enter presses its default button",
       [] {
         return PVUIDialog::showYesNoDialog(QStringLiteral("Confirmation"),
                                            QStringLiteral("Resync?"), QStringLiteral("Resync"),
                                            QStringLiteral("Quit"));
       },
       [](QQuickWindow* window) {
         // Space acts on the focused control, and at this point there is none. Enter differs in
         // that it reaches the default button.
         QTest::keyClick(window, Qt::Key_Space);
         EXPECT_TRUE(window->isVisible())
             << "Space pressed a button nobody could see having the keys";
         // The first Tab lands on a button, which must show its ring before Enter is pressed.
         QTest::keyClick(window, Qt::Key_Tab);
         EXPECT_TRUE(showsRing(window->activeFocusItem())) << "the focused button shows no ring";
         QTest::keyClick(window, Qt::Key_Return);
       },
       PVUIDialog::kPrimaryCode},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PVDialogDriver::whenShown([&](QQuickWindow* window) {
      // Keys reach the focused item of an active window, and activation is only a request to the
      // window system, so wait for it before typing.
      window->requestActivate();
      EXPECT_TRUE(QTest::qWaitForWindowActive(window));
      c.keys(window);
    });
    // Opens the dialog and blocks; the keys registered above run during this call.
    EXPECT_EQ(c.show(), c.code);
  }
  // The accepted password must come back exactly as typed, with no character from the earlier
  // Enter.
  EXPECT_EQ(typed, "s3cret");
}

// Every dialog as a screen reader reads it: each control has a name, the buttons in
// their order.
TEST_F(PVUIDialogTest, ScreenReaderFindsEveryControlNamed) {
  PV_NEEDS_ACCESSIBILITY();
  struct Case {
    const char* name;
    std::function<int()> show;
    // Checked as a sequence with gaps allowed: other controls may stand between these.
    QStringList names;  // controls a screen reader must find, in this order
  };
  QString typed;
  const Case cases[] = {
      {"certificate",
       [] {
         return PVUIDialog::showCertificateDialog(QStringLiteral("files.example.org"),
                                                  testCertificate(),
                                                  PVSSLCertificate::CertificateFailureHostMismatch);
       },
       {"I understand the risk, sign me in", "Continue", "Cancel"}},
      {"password",
       [&typed] {
         return PVUIDialog::askPassword(QStringLiteral("Password refused"),
                                        QStringLiteral("The server refused the password."),
                                        QStringLiteral("Sign in"), QStringLiteral("Later"), typed);
       },
       {"Password", "Sign in", "Later"}},
      {"message",
       [] {
         return PVUIDialog::showDialog(QStringLiteral("Synchronize"), QStringLiteral("Keep it?"),
                                       QString(), QString(), QString(),
                                       PVUIDialog::YesNoCancelDialog);
       },
       {"Yes", "No", "Cancel"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QStringList unnamed;
    QStringList names;
    // The tree is read while the window exists and the results are kept as plain strings, so they
    // can be checked after it has closed.
    PVDialogDriver::whenShown([&](QQuickWindow* window) {
      const auto tree = PVAccessibleTree::of(window);
      unnamed = PVAccessibleTree::unnamed(tree);
      names = PVAccessibleTree::controlNames(tree);
      window->close();
    });
    // The returned code is ignored, since closing the window is just the way to end the dialog
    // here.
    c.show();
    EXPECT_TRUE(unnamed.isEmpty())
        << "controls without a name: " << unnamed.join(", ").toStdString();
    // Each search starts just after the previous match, which enforces the order: with "Yes" found
    // at 0, "No" is looked for from 1. After a miss the start stays where it was, so one absent
    // name does not make the following ones fail.
    int at = 0;
    for (const QString& name : c.names) {
      const int found = names.indexOf(name, at);
      EXPECT_GE(found, 0) << name.toStdString()
                          << " not found in order in: " << names.join(" | ").toStdString();
      if (found >= 0) at = found + 1;
    }
  }
}
