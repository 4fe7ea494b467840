#pragma once

#include <QString>
#include <QThread>

#include "modules/core/src/common/PVISyncModule.h"
#include "runtime/base/OVAutoPtr.h"
#include "ui/PVUIServices.h"
#include "webdav/PVWebdavClient.h"
#include "webdav/ssl/PVSSLCertificate.h"

namespace pv {
namespace ui {

// The two sign-in checks, each one run on its own thread, reporting its outcome by
// exactly one signal. The objects live on the GUI thread (their creator's), where the
// signals arrive queued; run() works on the thread's own system thread. Created,
// started once and deleted after `finished` (deleteLater).

// Turns the user's e-mail address into the server's base address through the server
// module ("Parvel"). The module is looked up when the thread is made, on the GUI thread:
// the runtime's reference count is not atomic, so no reference to it is taken or
// dropped on the worker thread.
class ParvelDomainAutoconfigThread : public QThread {
  Q_OBJECT

 public:
  // `password` is the protected form (PVSettingsViewModel::encryptedPassword); the module
  // comes from `runtime` (none without one: the thread reports the failure).
  ParvelDomainAutoconfigThread(QObject* parent, const QString& email, const QString& password,
                               const PVUIServices::RuntimeProvider& runtime = {});
  ~ParvelDomainAutoconfigThread() override;

 Q_SIGNALS:
  void invalidCredentials(QString message);
  // The address; empty when the module is missing or found nothing.
  void resultReady(QString domain);

 protected:
  void run() override;

 private:
  const QString email;
  const QString password;
  ov::OVAutoPtr<pv::PVISyncModule> module;  // taken and dropped on the GUI thread
  bool runtimeMissing = false;
};

// Checks a server address, user name and password against the server's WebDAV store and
// that the server is at least 12.0.0.
class ParvelLoginValidationThread : public QThread {
  Q_OBJECT

 public:
  ParvelLoginValidationThread(const QString& user, const QString& password, const QString& server,
                              QObject* parent = nullptr);

  // The text of an authentication state (translated); "" for 0, "Unknown error." beyond 5.
  // A failed connection names the server's host and port, taken from `server`.
  static QString authStateText(int state, const QString& server = QString());
  // "host" or "host:port" of a server address as the user typed it; "" when it names none.
  static QString authorityOf(const QString& address);
  // The host of a server address as the user typed it (scheme, port, path dropped).
  static QString hostOf(const QString& server);
  // Why a server address cannot name a server (translated), read as the WebDAV client
  // reads it: an http or https address (no scheme is https) with a host name or IP
  // address; the empty text for an address that can. Run() reports it through
  // startupFailed before anything is sent, instead of a failed look-up of a name that
  // is no host name.
  static QString addressProblem(const QString& server);
  // The user accepted that the password travels unencrypted to this http address (the
  // wizard's question, or the confirmation the settings keep). Before start().
  void setPlainHttpAccepted(bool accepted) { plainHttpAccepted = accepted; }

 Q_SIGNALS:
  void loginFailed(QString message, int code);
  void loginFailed(QString message);
  void versionValidationFailed(QString min, QString actual);
  void serverCertificateFailure(QString serverAddress, PVSSLCertificate sslCertificate,
                                PVSSLCertificate::PVSSLCertificateFailure sslCertificateFailure);
  void startupFailed(QString message);
  void loginSuccess();

 protected:
  void run() override;

 private:
  const QString user;
  const QString password;
  const QString server;
  bool plainHttpAccepted = false;
};

}  // namespace ui
}  // namespace pv
