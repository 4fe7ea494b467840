#pragma once

#include <QEventLoop>
#include <QObject>
#include <QPointer>
#include <QQuickWindow>
#include <QString>
#include <QVariantMap>
#include <functional>

#include "webdav/ssl/PVSSLCertificate.h"

class QQmlEngine;

namespace pv {
namespace ui {

// Runs a modal QML dialog and returns the code of the button pressed: the document is
// created in the program's QML engine with its texts as initial properties, shown centred
// on the primary screen, and waited for in a nested event loop.
//
// Codes: 0x4000 primary, 0x10000 secondary, 0x400000 third button. A dialog that cannot
// be loaded, or whose window is closed without a button, returns 0, which every caller
// reads as "not confirmed"; the question is never repeated on its own.
//
// GUI thread only; other threads reach the dialogs through the hub's signals. Nested
// dialogs are possible: the inner one's loop ends first.
class PVUIDialog : public QObject {
  Q_OBJECT

 public:
  enum DialogType { OkDialog = 0, YesNoDialog = 1, YesNoCancelDialog = 2 };
  Q_ENUM(DialogType)
  enum IconType { NoIcon = 0, ErrorIcon = 1 };
  Q_ENUM(IconType)

  static constexpr int kPrimaryCode = 0x4000;
  static constexpr int kSecondaryCode = 0x10000;
  static constexpr int kTernaryCode = 0x400000;

  // Where the dialogs are created: the program's main QML engine. Set by the hub (or a
  // test); an empty provider, or one that gives null, makes every dialog return 0.
  using EngineProvider = std::function<QQmlEngine*()>;
  static void setEngineProvider(EngineProvider provider);

  // For QML (the enumerations): no window, result 0.
  explicit PVUIDialog(QObject* parent = nullptr);
  // Creates the document at `url` with `properties`. Throws ov::OVException
  // "QQmlApplicationEngine is NULL." without an engine and "QML Application engine does
  // not contain root object." when the document gives no object.
  PVUIDialog(const QString& url, const QVariantMap& properties);
  ~PVUIDialog() override;

  QQuickWindow* window() const { return _window; }
  int result() const { return _result; }

  static int run(const QString& url, const QVariantMap& properties);
  // `run`, then `read` is given the window (while it still exists) to take what the user
  // set in it besides the button; not called when the dialog could not be shown.
  static int run(const QString& url, const QVariantMap& properties,
                 const std::function<void(const QQuickWindow&)>& read);
  static int showDialog(const QString& title, const QString& text, const QString& yesTxt,
                        const QString& noTxt, const QString& cancelTxt, DialogType type);
  static int showOkDialog(const QString& title, const QString& text, const QString& buttonTxt);
  static int showYesNoDialog(const QString& title, const QString& text, const QString& yesTxt,
                             const QString& noTxt);
  static int showCertificateDialog(const QString& domain, const PVSSLCertificate& certificate,
                                   PVSSLCertificate::PVSSLCertificateFailure failure);
  // The same question for a server whose certificate differs from `accepted`, the one
  // the user accepted for it before: the dialog says so and what that one was.
  static int showChangedCertificateDialog(const QString& domain,
                                          const PVSSLCertificate& certificate,
                                          PVSSLCertificate::PVSSLCertificateFailure failure,
                                          const PVSSLCertificate& accepted);
  // The note of that dialog.
  static QString changedCertificateNote(const PVSSLCertificate& accepted);
  // Asks for a password alone ("qrc:/qml/PasswordDialog.qml"): the primary code with the
  // typed text in `password`, or another code (the secondary button, a closed window)
  // with `password` emptied.
  static int askPassword(const QString& title, const QString& text, const QString& signInTxt,
                         const QString& laterTxt, QString& password);

  // The translated text of a certificate failure; "Unknown error" outside 0-7.
  static QString failureText(int failure);
  // The properties the certificate dialog receives.
  static QVariantMap certificateProperties(const QString& domain,
                                           const PVSSLCertificate& certificate,
                                           PVSSLCertificate::PVSSLCertificateFailure failure);

 public Q_SLOTS:
  void onPrimaryButtonClicked() { finish(kPrimaryCode); }
  void onSecondaryButtonClicked() { finish(kSecondaryCode); }
  void onTernaryButtonClicked() { finish(kTernaryCode); }

 private:
  void finish(int code);
  int exec();

  QEventLoop _loop;
  QPointer<QQuickWindow> _window;
  int _result = 0;
  bool _finished = false;
};

}  // namespace ui
}  // namespace pv
