#pragma once

#include <QObject>
#include <QQmlApplicationEngine>
#include <QString>
#include <cstdint>

#include "ui/PVUIServices.h"
#include "webdav/ssl/PVSSLCertificate.h"
#include "wizard/PVUILoginViewModel.h"

namespace pv {
class PVSettings;
namespace ui {

// The sign-in wizard's controller: loads the automatic wizard ("qrc:/qml/AutoLogin.qml":
// licence, e-mail, password, completion) or the manual one ("qrc:/qml/ManualLogin.qml":
// welcome, account with an explicit server, folders, completion) into its own engine
// with the view model as the window's "viewModel",
// runs the sign-in checks on their threads, checks the sync folder, stores the settings,
// signs the runtime in and finally starts it running or paused.
//
// GUI thread. No slot lets an exception out: a failure of the settings, the password
// protection or the runtime reaches the window as the view model's loginFailed /
// configurationFailed.
class PVUILogin : public QObject {
  Q_OBJECT
  Q_PROPERTY(QString email READ email WRITE setEmail NOTIFY emailChanged)
  Q_PROPERTY(QString password READ password WRITE setPassword NOTIFY passwordChanged)

 public:
  // Works with what `services` hands it: the runtime, the hub's signals, the desktop
  // steps and the tray icon.
  explicit PVUILogin(QObject* parent = nullptr, PVUIServices services = {});
  ~PVUILogin() override;

  // Loads and shows the automatic wizard; false when it did not load.
  bool show();

  PVUILoginViewModel* loginViewModel() const { return viewModel; }
  QObject* currentWindow() const { return window; }
  QQmlApplicationEngine& qmlEngine() { return engine; }

  QString email() const;
  QString password() const;

  // Whether `folder` may become the sync folder of `userName`: a missing folder, or one
  // whose ".parvel" marker names exactly that user (a string "user" and a numeric
  // "stamp"). Anything else, a marker that cannot be read included, refuses it.
  static bool checkSyncFolderLock(const QString& folder, const QString& userName);
  // The home folder joined with "Parvel/".
  static QString defaultSyncFolder();
  // Whether a server address speaks plain http (the password would travel unencrypted).
  static bool isPlainHttp(const QString& server);
  // Creates `folder` (and its missing parents) when it does not exist. Returns the empty
  // text when the folder exists and can be written afterwards; otherwise what failed and
  // where, for the person choosing the folder (the failure is logged as well).
  static QString prepareSyncFolder(const QString& folder);
  // What the bits of a settings state other than "no settings file yet" mean, one line
  // each, naming the sync folder or the server where they concern them; the empty text
  // for a usable state.
  static QString settingsStateText(uint32_t state, const QString& syncPath);

 Q_SIGNALS:
  void emailChanged(QString email);
  void passwordChanged(QString email);
  void credentialsChanged(QString email, QString pass);
  void credentialsChanged(QString email, QString pass, QString domain);
  void openManualSetup();
  void domainNotFound();
  void syncPathExists();

 public Q_SLOTS:
  void setEmail(QString email);
  void setPassword(QString password);
  void onCredentialsChanged(QString email, QString pass);
  void onCredentialsChanged(QString email, QString pass, QString domain);
  void onConfigurationChanged(QString installFolder, QString storageFolder, bool finderIntegration);
  void onDomainConfigured(QString domain);
  void onLoginSuccess();
  void onInvalidCredentials(QString message);
  void onVersionValidationFailed(QString minv, QString actualv);
  void onServerCertificateFailure(QString serverAddress, PVSSLCertificate sslCertificate,
                                  PVSSLCertificate::PVSSLCertificateFailure sslCertificateFailure);
  void onSignin();
  void onManualSetup();
  void onManualSetupDone();
  void onClosing();
  void onStartSync();
  void onStartPausedSync();
  void onLanuageChanged();

 private:
  void placeAndShow(QObject* root);
  void loginFailed(const QString& reason) { Q_EMIT viewModel->loginFailed(reason); }
  void configurationFailed(const QString& reason) { Q_EMIT viewModel->configurationFailed(reason); }
  QString chooseSyncPath();
  // True when `stored` may be used (nothing but "no settings file yet"); otherwise logs
  // and reports what the state means, through loginFailed (`asLogin`) or
  // configurationFailed.
  bool acceptSettingsState(const PVSettings& stored, const QString& syncPath, bool asLogin);
  void startJob(bool paused);

  QQmlApplicationEngine engine;
  QObject* window = nullptr;
  PVUIServices services;
  PVUILoginViewModel* viewModel;  // Qt child
  bool automaticSetup = true;
  // The plain-http address the user agreed to send the password to; the stored
  // settings confirm it ("plainHttpConfirmed") only while the server is still that one.
  QString plainHttpConfirmedServer;

  // Asks once per address before a plain-http sign-in; false when the user declined.
  bool confirmPlainHttp(const QString& server);
  // Records or drops the plain-http confirmation after the wizard stored its server.
  void storePlainHttpConfirmation(PVSettings& stored) const;
};

}  // namespace ui
}  // namespace pv
