/*
 * Loads a QML document into the engine the installed provider gives, shows its window and waits in
 * a nested event loop until a button code or the loss of the window ends the wait. The static
 * functions build a property map, make a dialog on the stack, call exec() and return its code; a
 * std::exception on the way is logged and becomes 0. Button slots and window signals meet in
 * finish(), which keeps the first code it is given. Values the user typed or ticked have to be
 * read from the window before the dialog object goes out of scope.
 */
#include "dialogs/PVUIDialog.h"

#include <QDateTime>
#include <QGuiApplication>
#include <QLocale>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickWindow>
#include <QTimeZone>

#include "runtime/base/OVException.h"
#include "runtime/base/OVLog.h"
#include "ui/PVWindowPlacement.h"

namespace pv {
namespace ui {

namespace {

// The provider is a function-local static, built at first use, so it can be set or read at any
// point of start-up without depending on the order in which globals are constructed. The reference
// lets setEngineProvider() replace it in place.
PVUIDialog::EngineProvider& engineProvider() {
  static PVUIDialog::EngineProvider provider;
  return provider;
}

// struct tm counts years from 1900 and months from 0, while QDate takes the calendar numbers:
// tm_year 126, tm_mon 11, tm_mday 14 gives 14 December 2026. The fields are taken as UTC and not
// converted to local time; the "t" in the format prints the zone, so the reader can tell.
QString utcText(const struct tm& time) {
  const QDateTime value(QDate(time.tm_year + 1900, time.tm_mon + 1, time.tm_mday),
                        QTime(time.tm_hour, time.tm_min, time.tm_sec), QTimeZone::utc());
  return QLocale().toString(value, QStringLiteral("d MMMM yyyy, H:mm:ss t"));
}

}  // namespace

void PVUIDialog::setEngineProvider(EngineProvider provider) {
  engineProvider() = std::move(provider);
}

PVUIDialog::PVUIDialog(QObject* parent) : QObject(parent) {}

PVUIDialog::PVUIDialog(const QString& url, const QVariantMap& properties) {
  // The provider is tested before it is called, because calling an empty std::function throws
  // std::bad_function_call; this way an empty provider and one that returns null end in the same
  // exception.
  QQmlEngine* engine = engineProvider() ? engineProvider()() : nullptr;
  if (!engine) throw ov::OVException("QQmlApplicationEngine is NULL.", 0);
  QQmlComponent component(engine, QUrl(url));
  // Initial properties are set while the object is being created, so bindings and completion
  // handlers in the document already see the texts. The caller owns the created object; until
  // _window takes it, nothing else would delete it.
  QObject* root = component.isReady() ? component.createWithInitialProperties(properties) : nullptr;
  if (!root) {
    for (const QQmlError& error : component.errors()) {
      OV_LOG_ERROR_LINE("QML: {0}\n", error.toString().toStdString());
    }
    throw ov::OVException("QML Application engine does not contain root object.", 0);
  }
  // A document whose root is some other object than a window is no error here: the object is
  // deleted, _window stays null and exec() returns 0 at once.
  _window = qobject_cast<QQuickWindow*>(root);
  if (!_window) delete root;
}

// The window may still be inside the handler of its own button when the dialog ends, so it is
// deleted later from the event loop and not on the spot. _window is a QPointer and is already null
// if the window was destroyed earlier.
PVUIDialog::~PVUIDialog() {
  if (_window) _window->deleteLater();
}

// The first call wins. A primary click stores 0x4000 and then hides the window; the hide arrives
// as a second call and is ignored. quit() has no effect on a loop that is not running yet, which
// is why exec() also looks at _finished.
void PVUIDialog::finish(int code) {
  if (_finished) return;
  _finished = true;
  _result = code;
  _loop.quit();
}

int PVUIDialog::exec() {
  if (!_window) return 0;
  // The buttons of the dialog component (PVDialog) answer through its "runner".
  _window->setProperty("runner", QVariant::fromValue(this));
  // Closed by the window manager, or hidden without a button: the answer is "none" (0).
  // Queued, so that a button's signal, which closes the window after it, wins.
  connect(
      _window, &QWindow::visibleChanged, this,
      [this](bool visible) {
        // Without a button _result is still 0, so this ends the wait with "none"; after a button
        // the call changes nothing.
        if (!visible) finish(_result);
      },
      Qt::QueuedConnection);
  // A window destroyed during the wait may never report a visibility change, and without this
  // connection the loop could go on with nothing left to answer it. Afterwards window() is null,
  // so callers check it before reading properties.
  connect(_window, &QObject::destroyed, this, [this]() { finish(_result); });
  PVWindowPlacement::centre(_window);
  // A dialog that grows (details shown) stays on the screen.
  PVWindowPlacement::keepOnScreen(_window);
  _window->setFlags(_window->flags());
  _window->raise();
  _window->requestActivate();
  _window->show();
  // If finish() already ran while the window was being shown, its quit() was lost, and entering
  // the loop now would wait for an answer that has already been given.
  if (!_finished) _loop.exec();
  return _result;
}

int PVUIDialog::run(const QString& url, const QVariantMap& properties) {
  try {
    PVUIDialog dialog(url, properties);
    return dialog.exec();
  } catch (const std::exception& e) {
    const std::string text = e.what();
    OV_LOG_ERROR_LINE("Showing dialog failed: {0}\n", text.empty() ? "Unknown exception" : text);
  }
  return 0;
}

int PVUIDialog::run(const QString& url, const QVariantMap& properties,
                    const std::function<void(const QQuickWindow&)>& read) {
  try {
    PVUIDialog dialog(url, properties);
    const int code = dialog.exec();
    // The read happens while `dialog` is still in scope, since its destructor schedules the window
    // for deletion. The window can be gone even after a successful wait, hence the check. A
    // std::exception thrown by `read` is caught below too, and turns the answer into 0.
    if (dialog.window() && read) read(*dialog.window());
    return code;
  } catch (const std::exception& e) {
    const std::string text = e.what();
    OV_LOG_ERROR_LINE("Showing dialog failed: {0}\n", text.empty() ? "Unknown exception" : text);
  }
  return 0;
}

// `type` travels to the document as a plain number, 0 to 2, and the icon is fixed at 0 (NoIcon).
// The two shorter forms below pass null strings as the captions of the buttons they do not use.
int PVUIDialog::showDialog(const QString& title, const QString& text, const QString& yesTxt,
                           const QString& noTxt, const QString& cancelTxt, DialogType type) {
  return run(QStringLiteral("qrc:/qml/DialogInfo.qml"),
             {{QStringLiteral("title"), title},
              {QStringLiteral("text"), text},
              {QStringLiteral("dialogType"), int(type)},
              {QStringLiteral("iconType"), 0},
              {QStringLiteral("yesButtonText"), yesTxt},
              {QStringLiteral("noButtonText"), noTxt},
              {QStringLiteral("cancelButtonText"), cancelTxt}});
}

int PVUIDialog::askPassword(const QString& title, const QString& text, const QString& signInTxt,
                            const QString& laterTxt, QString& password) {
  // Emptied before anything can fail, so a dialog that does not load cannot leave the caller's old
  // text behind as if it had been typed.
  password.clear();
  try {
    PVUIDialog dialog(QStringLiteral("qrc:/qml/PasswordDialog.qml"),
                      {{QStringLiteral("title"), title},
                       {QStringLiteral("text"), text},
                       {QStringLiteral("signInButtonText"), signInTxt},
                       {QStringLiteral("laterButtonText"), laterTxt}});
    const int code = dialog.exec();
    if (code == kPrimaryCode && dialog.window()) {
      password = dialog.window()->property("password").toString();
    }
    // The primary code is returned only together with a non-empty password. Primary with "abc"
    // gives 0x4000, primary with nothing typed gives 0, and the secondary button gives 0x10000
    // unchanged.
    return password.isEmpty() ? (code == kPrimaryCode ? 0 : code) : code;
  } catch (const std::exception& e) {
    OV_LOG_ERROR_LINE("Showing dialog failed: {0}\n", e.what());
  }
  return 0;
}

int PVUIDialog::showOkDialog(const QString& title, const QString& text, const QString& buttonTxt) {
  return showDialog(title, text, buttonTxt, QString(), QString(), OkDialog);
}

int PVUIDialog::showYesNoDialog(const QString& title, const QString& text, const QString& yesTxt,
                                const QString& noTxt) {
  return showDialog(title, text, yesTxt, noTxt, QString(), YesNoDialog);
}

// The numbers have to match the values of PVSSLCertificateFailure, which certificateProperties()
// casts to int. The &nbsp; entities keep words on one line and need a view that renders rich text;
// plain text would show them literally.
QString PVUIDialog::failureText(int failure) {
  switch (failure) {
    case 0:
      return tr("SSL certificate is OK");
    case 1:
      return tr("SSL certificate general error");
    case 2:
      return tr("SSL certificate is not yet valid");
    case 3:
      return tr("SSL certificate has expired");
    case 4:
      return tr("Hostname of the SSL certificate does&nbsp;not&nbsp;match server hostname");
    case 5:
      return tr("SSL certificate is not trusted");
    case 6:
      return tr("SSL certificate chain verification&nbsp;failed");
    case 7:
      return tr("SSL certificate has been revoked");
    default:
      return tr("Unknown error");
  }
}

// Both certificate dialogs take their fields from here, so they describe a certificate in the same
// way. The names are those the QML document declares; a renamed key has to change in both places.
QVariantMap PVUIDialog::certificateProperties(const QString& domain,
                                              const PVSSLCertificate& certificate,
                                              PVSSLCertificate::PVSSLCertificateFailure failure) {
  return {{QStringLiteral("domain"), domain},
          {QStringLiteral("failureReason"), failureText(int(failure))},
          {QStringLiteral("certIssuedTo"), QString::fromStdString(certificate.identity)},
          {QStringLiteral("certIssuedBy"), QString::fromStdString(certificate.issuerName)},
          {QStringLiteral("certValidFrom"), utcText(certificate.notBefore)},
          {QStringLiteral("certValidTo"), utcText(certificate.notAfter)}};
}

int PVUIDialog::showCertificateDialog(const QString& domain, const PVSSLCertificate& certificate,
                                      PVSSLCertificate::PVSSLCertificateFailure failure) {
  return run(QStringLiteral("qrc:/qml/CertificateValidationDialog.qml"),
             certificateProperties(domain, certificate, failure));
}

QString PVUIDialog::changedCertificateNote(const PVSSLCertificate& accepted) {
  // No encoded data means there is no earlier certificate to describe, so the note stops after the
  // first sentence instead of showing empty names and a meaningless date.
  if (accepted.getBase64().empty()) {
    return tr("The server's certificate changed. Syncing is stopped until you decide.");
  }
  // The three values go in with one arg() call, which replaces the markers in a single pass. With
  // chained calls, a "%2" inside a certificate's name would itself be replaced by the next value.
  // The subject name stands in when the identity is empty.
  return tr("The server's certificate changed. Syncing is stopped until you decide.\n"
            "Accepted before: issued to %1 by %2, valid to %3.")
      .arg(QString::fromStdString(accepted.identity.empty() ? accepted.subjectName
                                                            : accepted.identity),
           QString::fromStdString(accepted.issuerName), utcText(accepted.notAfter));
}

int PVUIDialog::showChangedCertificateDialog(const QString& domain,
                                             const PVSSLCertificate& certificate,
                                             PVSSLCertificate::PVSSLCertificateFailure failure,
                                             const PVSSLCertificate& accepted) {
  // The same document serves both questions; the extra "changeNote" is the only property that
  // tells this one from showCertificateDialog().
  QVariantMap properties = certificateProperties(domain, certificate, failure);
  properties.insert(QStringLiteral("changeNote"), changedCertificateNote(accepted));
  return run(QStringLiteral("qrc:/qml/CertificateValidationDialog.qml"), properties);
}

}  // namespace ui
}  // namespace pv
