/*
 * Carries a sign-in from the wizard window to a running or paused sync. The two-argument
 * credentialsChanged starts domain autoconfiguration, and its result is emitted as the
 * three-argument credentialsChanged, which starts the login check. After a successful check the
 * folder step stores the settings and logs the runtime in while it is marked paused; startJob
 * later applies the user's choice on a pool thread. The view model's settings hold the values
 * between these steps, and automaticSetup decides where a retry begins. show() connects
 * credentialsChanged to its slots, so it has to run before onSignin can have an effect.
 */
#include "wizard/PVUILogin.h"

#include <nlohmann/json.hpp>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QGuiApplication>
#include <QQmlContext>
#include <QSystemTrayIcon>
#include <QUrl>
#include <QWindow>
#include <QtConcurrent/QtConcurrentRun>
#include <filesystem>
#include <system_error>

#include "dialogs/PVUIDialog.h"
#include "hub/PVQmlTypes.h"
#include "hub/PVUIHelper.h"
#include "hub/PVUIMainSignals.h"
#include "modules/core/src/PVSettings.h"
#include "platform/PVRealFiles.h"
#include "runtime/base/OVException.h"
#include "runtime/base/OVLog.h"
#include "runtime/base/OVLogIgnored.h"
#include "runtime/fs/OVFile.h"
#include "runtime/fs/OVPath.h"
#include "services/PVSyncIndex.h"
#include "services/PVSyncModeJobs.h"
#include "ui/PVWindowPlacement.h"
#include "webdav/ssl/PVSSLCertificateStore.h"
#include "wizard/ParvelSignInThreads.h"

namespace pv {
namespace ui {

namespace {

// Adds a slash only where none ends the text: "/data/Parvel" becomes "/data/Parvel/", and
// "/data/Parvel/" stays as it is.
QString folderWithSlash(const QString& folder) {
  return folder.endsWith(QLatin1Char('/')) ? folder : folder + QLatin1Char('/');
}

}  // namespace

// Reports problems as text instead of throwing, so callers test the result for emptiness. The
// checks run from creation to type to write permission, and the first that fails decides the
// message.
QString PVUILogin::prepareSyncFolder(const QString& folder) {
  // Trailing slashes go, but the size test keeps a lone "/" from becoming an empty path.
  QString path = folder;
  while (path.size() > 1 && path.endsWith(QLatin1Char('/'))) path.chop(1);
  const std::filesystem::path target(QFile::encodeName(path).toStdString());
  std::error_code error;
  // The error_code overload does not throw. A folder that already exists is no error, so repeated
  // calls with the same path are fine.
  std::filesystem::create_directories(target, error);
  QString problem;
  if (error) {
    OV_LOG_ERROR_LINE("Cannot create the sync folder {0}: {1}\n", path.toStdString(),
                      error.message());
    problem = tr("The sync folder %1 cannot be created: %2.")
                  .arg(path, QString::fromLocal8Bit(error.message().c_str()));
  } else if (!std::filesystem::is_directory(target, error)) {
    OV_LOG_ERROR_LINE("The sync folder {0} is not a folder\n", path.toStdString());
    problem = tr("The sync folder %1 is not a folder.").arg(path);
  } else if (!QFileInfo(path).isWritable()) {
    OV_LOG_ERROR_LINE("The sync folder {0} cannot be written to\n", path.toStdString());
    problem = tr("The sync folder %1 cannot be written to.").arg(path);
  }
  return problem;
}

// Turns each set bit into one line, in table order, and joins the lines with newlines. Bits the
// table does not list still show up as one hexadecimal line, so a new state is not silently
// dropped.
QString PVUILogin::settingsStateText(uint32_t state, const QString& syncPath) {
  struct Bit {
    uint32_t bit;
    const char* text;
  };
  // The summary bits (bad account, bad sync folder) always come with one of these.
  static const Bit bits[] = {
      {PVSettings::STATE_NO_USER, QT_TR_NOOP("No user name is set.")},
      {PVSettings::STATE_NO_SERVER, QT_TR_NOOP("No server address is set.")},
      {PVSettings::STATE_NO_PASSWORD, QT_TR_NOOP("No password is set.")},
      {PVSettings::STATE_BAD_PASSWORD, QT_TR_NOOP("The stored password cannot be read.")},
      {PVSettings::STATE_NO_SYNC_PATH, QT_TR_NOOP("No sync folder is set.")},
      {PVSettings::STATE_SYNC_PATH_MISSING, QT_TR_NOOP("The sync folder %1 does not exist.")},
      {PVSettings::STATE_OTHER_USER, QT_TR_NOOP("The sync folder %1 belongs to another account.")},
      {PVSettings::STATE_NEWER_VERSION,
       QT_TR_NOOP("The settings were written by a newer version of Parvel Foldwise.")},
  };
  // These bits produce no line of their own but count as known, which keeps them out of the
  // hexadecimal remainder. STATE_NO_USER together with STATE_BAD_ACCOUNT therefore gives just "No
  // user name is set."
  const uint32_t summaries =
      PVSettings::STATE_NO_FILE | PVSettings::STATE_BAD_ACCOUNT | PVSettings::STATE_BAD_SYNC_FOLDER;
  QStringList lines;
  uint32_t known = summaries;
  for (const Bit& entry : bits) {
    // Runs before the test below, so known covers the whole table and not just the bits that are
    // set.
    known |= entry.bit;
    if ((state & entry.bit) == 0) continue;
    QString line = tr(entry.text);
    // QString::arg warns when the text has no placeholder, hence the test for "%1" first.
    if (line.contains(QLatin1String("%1"))) line = line.arg(syncPath);
    lines << line;
  }
  if ((state & ~known) != 0) {
    // With leftover bits 0x400 and 0x800, the line reads "Settings state 0xc00."
    lines << tr("Settings state 0x%1.").arg(state & ~known, 0, 16);
  }
  return lines.join(QLatin1Char('\n'));
}

QString PVUILogin::defaultSyncFolder() { return folderWithSlash(QDir::homePath() + "/Parvel"); }

// The view model is a Qt child, deleted in the QObject base destructor, while the engine is a
// member and goes earlier. The QML objects are therefore gone before the view model they refer to.
PVUILogin::PVUILogin(QObject* parent, PVUIServices given)
    : QObject(parent), services(std::move(given)), viewModel(new PVUILoginViewModel(this)) {
  registerAllTypes();
  qmlRegisterUncreatableType<PVSettingsViewModel>("Parvel.Models", 1, 0, "PVSettingsViewModel",
                                                  QStringLiteral("view model"));
  try {
    viewModel->settings()->loadSettings(services.runtime()->getSettings());
  } catch (const std::exception& error) {
    // Without a runtime the wizard still opens; signing in reports the failure.
    OV_LOG_ERROR_LINE("Sign-in wizard without settings: {0}\n", error.what());
  }
  // Runs after loadSettings, so the wizard starts with the default folder whatever path was
  // loaded. The automatic path replaces it in onLoginSuccess through chooseSyncPath, which reads
  // the stored path again.
  viewModel->settings()->setSyncPath(defaultSyncFolder());
  prepareEngine(engine);
  // Initial properties apply to root objects loaded afterwards, so this must precede the load
  // calls in show() and onManualSetup(). Both windows get the same view model and therefore share
  // the entered values.
  engine.setInitialProperties({{QStringLiteral("viewModel"), QVariant::fromValue(viewModel)}});
  // What the wizards ask for (both wizards pass their signals on to the view model).
  using M = PVUILoginViewModel;
  connect(viewModel, &M::signinButtonClicked, this, &PVUILogin::onSignin);
  connect(viewModel, &M::foldersEntered, this, &PVUILogin::onConfigurationChanged);
  connect(viewModel, &M::manualSetupButtonClicked, this, &PVUILogin::onManualSetup);
  connect(viewModel, &M::windowClosing, this, &PVUILogin::onClosing);
  connect(viewModel, &M::startSync, this, &PVUILogin::onStartSync);
  connect(viewModel, &M::startPausedSync, this, &PVUILogin::onStartPausedSync);
  // The manual wizard supplies its own server, so its details go straight to the three-argument
  // slot and skip autoconfiguration.
  connect(viewModel, &M::accountDetailsEntered, this,
          qOverload<QString, QString, QString>(&PVUILogin::onCredentialsChanged));
  connect(viewModel, &M::directorySelect, viewModel->settings(),
          qOverload<>(&PVSettingsViewModel::onDirectorySelect));
}

// Closes the window placed last. The engine, destroyed afterwards as a member, deletes the root
// objects it loaded.
PVUILogin::~PVUILogin() {
  if (auto* shown = qobject_cast<QWindow*>(window)) shown->close();
}

// Reads the runtime's settings, not the view model's copy, so text typed in the wizard appears
// here only after it was stored. A failure to reach the runtime gives an empty string.
QString PVUILogin::email() const {
  try {
    return QString::fromStdString(services.runtime()->getSettings().userName());
  } catch (const std::exception&) {
    return QString();
  }
}

QString PVUILogin::password() const {
  try {
    return QString::fromStdString(services.runtime()->getSettings().userPass());
  } catch (const std::exception&) {
    return QString();
  }
}

// Remembers the root even when it is not a QWindow; in that case nothing is shown and the
// destructor has nothing to close. Positioning comes before show(), so the window does not appear
// elsewhere first.
void PVUILogin::placeAndShow(QObject* root) {
  window = root;
  if (auto* w = qobject_cast<QWindow*>(root)) {
    PVWindowPlacement::centre(w);
    PVWindowPlacement::keepOnScreen(w);
    w->show();
    w->raise();
    w->requestActivate();
  }
}

bool PVUILogin::show() {
  engine.load(QUrl(QStringLiteral("qrc:/qml/AutoLogin.qml")));
  // A QML load error does not throw; it shows up as a missing root object.
  if (engine.rootObjects().isEmpty()) return false;
  placeAndShow(engine.rootObjects().first());
  // The object listens to its own signals: onSignin, setPassword, onDomainConfigured and the
  // certificate retry emit credentialsChanged, and these connections turn that into a worker
  // thread.
  connect(this, qOverload<QString, QString>(&PVUILogin::credentialsChanged), this,
          qOverload<QString, QString>(&PVUILogin::onCredentialsChanged));
  connect(this, qOverload<QString, QString, QString>(&PVUILogin::credentialsChanged), this,
          qOverload<QString, QString, QString>(&PVUILogin::onCredentialsChanged));
  connect(viewModel->settings(), &PVSettingsViewModel::selectedLanguageChanged, this,
          &PVUILogin::onLanuageChanged);
  return true;
}

void PVUILogin::onManualSetup() {
  // The engine keeps the automatic wizard's root object, so a failed load cannot be seen from an
  // empty list. Only a larger count proves that the manual window was created.
  const int before = engine.rootObjects().size();
  engine.load(QUrl(QStringLiteral("qrc:/qml/ManualLogin.qml")));
  if (engine.rootObjects().size() <= before) return;
  placeAndShow(engine.rootObjects().last());
  // Set after a successful load, so a failed one leaves the automatic flow intact. The flag makes
  // a certificate retry keep the entered server and makes onLoginSuccess keep the folder chosen in
  // the wizard.
  automaticSetup = false;
  viewModel->setManualSetup(true);
}

// Changes the runtime's settings in memory without serializing them. An unchanged value returns
// early, so emailChanged is not emitted and a binding to the property cannot loop.
void PVUILogin::setEmail(QString value) {
  try {
    auto runtime = services.runtime();
    if (value.toStdString() == runtime->getSettings().userName()) return;
    runtime->getSettingsWritable().setUserName(value.toStdString());
    Q_EMIT emailChanged(value);
  } catch (const std::exception& error) {
    OV_LOG_ERROR_LINE("Cannot store the user name: {0}\n", error.what());
  }
}

// Stores the password and, once a user name is present as well, starts a sign-in at once. An empty
// password is stored but starts nothing.
void PVUILogin::setPassword(QString value) {
  try {
    auto runtime = services.runtime();
    auto& settings = runtime->getSettingsWritable();
    if (value.toStdString() == settings.userPass()) return;
    settings.setUserPass(value.toStdString());
    Q_EMIT passwordChanged(value);
    if (!settings.userName().empty() && !value.isEmpty()) {
      // The two-argument signal carries the protected form of the password, as in onSignin; the
      // plain form belongs to the three-argument signal.
      Q_EMIT credentialsChanged(QString::fromStdString(settings.userName()),
                                QString::fromStdString(settings.userPassEnc()));
    }
  } catch (const std::exception& error) {
    OV_LOG_ERROR_LINE("Cannot store the password: {0}\n", error.what());
  }
}

// Works from the view model's values and leaves the runtime's settings alone. Protecting the
// password can throw, and that failure has to end here because this is a slot.
void PVUILogin::onSignin() {
  PVSettingsViewModel* settings = viewModel->settings();
  if (settings->email().isEmpty() || settings->password().isEmpty()) {
    loginFailed(tr("Password is empty!"));
    return;
  }
  QString sealed;
  try {
    sealed = settings->encryptedPassword();
  } catch (const std::exception& error) {
    OV_LOG_ERROR_LINE("Cannot protect the password: {0}\n", error.what());
    loginFailed(tr("Couldn't access user credentials."));
    return;
  }
  Q_EMIT credentialsChanged(settings->email(), sealed);
}

// Starts autoconfiguration, with pass in its protected form. The thread emits from its own run(),
// so the results reach this object as queued calls on the GUI thread.
void PVUILogin::onCredentialsChanged(QString email, QString pass) {
  if (email.isEmpty() || pass.isEmpty()) {
    loginFailed(tr("Empty login informations!"));
    return;
  }
  auto* thread = new ParvelDomainAutoconfigThread(this, email, pass, services.runtimeProvider);
  connect(thread, &ParvelDomainAutoconfigThread::resultReady, this, &PVUILogin::onDomainConfigured);
  connect(thread, &ParvelDomainAutoconfigThread::invalidCredentials, this,
          &PVUILogin::onInvalidCredentials);
  // The thread object deletes itself after run() returns. Its parent covers the case where the
  // controller is destroyed earlier.
  connect(thread, &QThread::finished, thread, &QObject::deleteLater);
  thread->start();
}

// An empty domain is the thread's way of saying that nothing was found. Otherwise the server goes
// into the view model first, because the later steps read it from there, and the login check
// starts with the plain password instead of the protected one.
void PVUILogin::onDomainConfigured(QString domain) {
  if (domain.isEmpty()) {
    loginFailed(tr("Domain not found!"));
    return;
  }
  PVSettingsViewModel* settings = viewModel->settings();
  settings->setServer(domain);
  Q_EMIT credentialsChanged(settings->email(), settings->password(), settings->server());
}

bool PVUILogin::isPlainHttp(const QString& server) {
  return QUrl(server.trimmed()).scheme().compare(QLatin1String("http"), Qt::CaseInsensitive) == 0;
}

bool PVUILogin::confirmPlainHttp(const QString& server) {
  // The comparison covers the whole address text, so agreeing to one address does not extend to
  // the same host with another port or path; that one is asked about again.
  if (!isPlainHttp(server) || server == plainHttpConfirmedServer) return true;
  const int answer = PVUIDialog::showYesNoDialog(
      tr("Unencrypted connection"),
      tr("The server address %1 uses plain http: your password travels unencrypted and "
         "anyone on the network can read it. Sign in anyway?")
          .arg(server),
      tr("Sign in"), tr("Cancel"));
  if (answer != PVUIDialog::kPrimaryCode) return false;
  plainHttpConfirmedServer = server;
  return true;
}

// Needs both a plain-http server and an answer given for exactly that text. Switching to https or
// to another address therefore stores false and drops an earlier confirmation.
void PVUILogin::storePlainHttpConfirmation(PVSettings& stored) const {
  const QString server = viewModel->settings()->server();
  stored.setPlainHttpConfirmed(isPlainHttp(server) && server == plainHttpConfirmedServer);
}

// Starts the login check with the plain password. The question about plain http comes before the
// thread exists, because the thread sends the password as soon as it runs.
void PVUILogin::onCredentialsChanged(QString email, QString pass, QString domain) {
  if (email.isEmpty() || pass.isEmpty() || domain.isEmpty()) {
    loginFailed(tr("Empty login informations!"));
    return;
  }
  if (!confirmPlainHttp(domain)) {
    loginFailed(tr("Sign-in over an unencrypted connection was cancelled."));
    return;
  }
  auto* thread = new ParvelLoginValidationThread(email, pass, domain, this);
  // Must be set before start(), since run() reads the flag on the other thread without a lock.
  thread->setPlainHttpAccepted(isPlainHttp(domain));  // confirmed just above
  connect(thread, &ParvelLoginValidationThread::loginSuccess, this, &PVUILogin::onLoginSuccess);
  // The wizard shows just the text, so the numeric state is dropped here.
  connect(thread, qOverload<QString, int>(&ParvelLoginValidationThread::loginFailed), this,
          [this](const QString& message, int) { onInvalidCredentials(message); });
  connect(thread, &ParvelLoginValidationThread::versionValidationFailed, this,
          &PVUILogin::onVersionValidationFailed);
  connect(thread, &ParvelLoginValidationThread::serverCertificateFailure, this,
          &PVUILogin::onServerCertificateFailure);
  connect(thread, &ParvelLoginValidationThread::startupFailed, this,
          &PVUILogin::onInvalidCredentials);
  connect(thread, &QThread::finished, thread, &QObject::deleteLater);
  thread->start();
}

void PVUILogin::onInvalidCredentials(QString message) { loginFailed(message); }

// The signal passes the minimum first, but the sentence names the server's version first, which is
// why the arguments are swapped in arg().
void PVUILogin::onVersionValidationFailed(QString minv, QString actualv) {
  loginFailed(
      tr("Remote server is too old. Server version (%1), require (%2). Please contact support.")
          .arg(actualv, minv));
}

// Runs on the GUI thread through a queued signal after the worker has reported the certificate, so
// the dialog does not block the check. Accepting stores the certificate and repeats the sign-in;
// another answer ends it with an error.
void PVUILogin::onServerCertificateFailure(QString serverAddress, PVSSLCertificate certificate,
                                           PVSSLCertificate::PVSSLCertificateFailure failure) {
  const int answer = PVUIDialog::showCertificateDialog(serverAddress, certificate, failure);
  if (answer != PVUIDialog::kPrimaryCode) {
    loginFailed(tr("Remote server (%1) uses invalid SSL certificate.").arg(serverAddress));
    return;
  }
  try {
    // The thread passes a bare host name, which fromUserInput completes to a URL; a full address
    // would be reduced to its host in the same way.
    const QString host = QUrl::fromUserInput(serverAddress).host(QUrl::FullyDecoded);
    pv::ssl::addUserCertificate(host.toStdString(), certificate);
    PVSettingsViewModel* settings = viewModel->settings();
    if (automaticSetup) {
      // Starts over at autoconfiguration, which is why this branch passes the protected password.
      Q_EMIT credentialsChanged(settings->email(), settings->encryptedPassword());
    } else {
      // The manual wizard names its server: validate again without autoconfiguration.
      Q_EMIT credentialsChanged(settings->email(), settings->password(), settings->server());
    }
  } catch (const std::exception& error) {
    OV_LOG_ERROR_LINE("Cannot trust the certificate: {0}\n", error.what());
    loginFailed(tr("Remote server (%1) uses invalid SSL certificate.").arg(serverAddress));
  }
}

// A path that is not a folder is accepted, while an existing folder without a marker is refused,
// even an empty one. For user "ann", the marker {"user":"ann","stamp":5} is accepted and
// {"user":"ann","stamp":"5"} refused. A "user" that is not a string makes get() throw, which also
// refuses the folder.
bool PVUILogin::checkSyncFolderLock(const QString& folder, const QString& userName) {
  // Read beside the mount this process may serve over the folder.
  using pv::platform::PVRealFiles;
  const QDir dir(QDir(folder).absolutePath());
  if (!QFileInfo(PVRealFiles::real(dir.path())).isDir()) return true;
  const QString markerPath = PVRealFiles::real(dir.filePath(QStringLiteral(".parvel")));
  if (!QFileInfo::exists(markerPath)) return false;
  try {
    QFile marker(markerPath);
    std::string user;
    if (marker.open(QIODevice::ReadOnly)) {
      // The marker is small; a larger file is not ours.
      const QByteArray bytes = marker.read(1 << 20);
      // Parsing by pointer range needs no terminating null. An empty or cut-off marker throws here
      // and ends in the refusal below.
      const auto json = nlohmann::json::parse(bytes.constData(), bytes.constData() + bytes.size());
      if (json.is_object()) {
        if (json.contains("user")) user = json.at("user").get<std::string>();
        if (json.contains("stamp") && !json.at("stamp").is_number()) {
          throw std::runtime_error("stamp is not a number");
        }
      }
    }
    return user == userName.toStdString();
  } catch (const std::exception& error) {
    OV_LOG_ERROR_LINE("Parse lock exception {0}\n", error.what());
  } catch (...) {
    OV_LOG_ERROR_LINE("Parse lock exception {0}\n", "Unknown exception");
  }
  return false;
}

// Starts from the stored path, or the default when there is none, and repeats the question until
// checkSyncFolderLock accepts the candidate. The loop is thus the single place that decides
// whether a renamed or newly chosen folder will do.
QString PVUILogin::chooseSyncPath() {
  QString candidate;
  try {
    candidate = QString::fromStdString(services.runtime()->getSettings().syncPath());
  } catch (const std::exception&) {
  }
  if (candidate.isEmpty()) candidate = defaultSyncFolder();
  const QString user = viewModel->settings()->email();
  while (!checkSyncFolderLock(candidate, user)) {
    const int answer = PVUIDialog::showYesNoDialog(
        tr("Sync Path Exists"), tr("Sync path exists, rename old or select destination"),
        tr("Rename old"), tr("Move destination"));
    if (answer == PVUIDialog::kPrimaryCode) {
      // Without this the suffix would land behind the slash and name an entry inside the folder
      // instead of a sibling.
      QString base = candidate;
      while (base.endsWith(QLatin1Char('/'))) base.chop(1);
      QString target = base + QStringLiteral(" (Old)");
      // Looks for a free name: "/data/Parvel (Old)" first, then "/data/Parvel (Old) (1)", "(2)"
      // and so on, so an earlier backup is not touched.
      for (int n = 1; QFileInfo::exists(target); ++n) {
        target = base + QStringLiteral(" (Old) (%1)").arg(n);
      }
      // After a successful rename the candidate no longer exists, and the loop condition accepts
      // it. After a failure it is still there, so the question returns.
      if (!QDir().rename(base, target)) {
        OV_LOG_ERROR_LINE("Cannot move {0} aside\n", base.toStdString());
      }
    } else if (answer == 0x10000) {
      // QFileInfo::path() of "/data/Parvel/" would be "/data/Parvel"; with the slash removed it is
      // "/data", where the picker should open.
      QString parent = candidate;
      while (parent.endsWith(QLatin1Char('/'))) parent.chop(1);
      parent = QFileInfo(parent).path();
      const QString chosen = QFileDialog::getExistingDirectory(
          nullptr, tr("Move Directory"), parent,
          QFileDialog::ShowDirsOnly | QFileDialog::DontResolveSymlinks);
      if (!chosen.isEmpty())
        candidate = folderWithSlash(QDir(chosen).filePath(QStringLiteral("Parvel")));
    }
  }
  return candidate;
}

// The credentials are already accepted here, so a failure while preparing the folder step is
// logged and the wizard still moves on.
void PVUILogin::onLoginSuccess() {
  try {
    if (automaticSetup) viewModel->settings()->setSyncPath(chooseSyncPath());
    auto runtime = services.runtime();
    // Loads the existing ignore patterns into the view model, from which startJob later takes the
    // excluded folders to apply.
    viewModel->settings()->setPendingExcludedDirectories(PVSyncIndex(runtime.get()).patterns());
  } catch (const std::exception& error) {
    OV_LOG_ERROR_LINE("Sign-in: {0}\n", error.what());
  }
  Q_EMIT viewModel->loginCompleted();
}

// Ignores the signal's arguments and reads the folder and account from the view model. The lock
// check has to come before prepareSyncFolder: once the folder has been created it exists without a
// marker, and checkSyncFolderLock would refuse it.
void PVUILogin::onConfigurationChanged(QString, QString, bool) {
  PVSettingsViewModel* settings = viewModel->settings();
  if (!checkSyncFolderLock(settings->syncPath(), settings->email())) {
    configurationFailed(tr("Sync path exists, rename old or select destination"));
    return;
  }
  // A folder that cannot be made or written says so here, before the settings change:
  // the folder is what is wrong, not the settings.
  const QString folderProblem = prepareSyncFolder(settings->syncPath());
  if (!folderProblem.isEmpty()) {
    configurationFailed(folderProblem);
    return;
  }
  try {
    auto runtime = services.runtime();
    PVSettings& stored = runtime->getSettingsWritable();
    settings->storeSettings(stored);
    storePlainHttpConfirmation(stored);
    // The state is read from the settings just stored, and a refusal returns before serialize().
    // acceptSettingsState has already told the wizard why.
    if (!acceptSettingsState(stored, settings->syncPath(), false)) return;
    // Keeps the runtime marked as paused through the login; startJob sets the flag again once the
    // user has chosen to start or to stay paused.
    stored.isRuntimePaused(true);
    stored.serialize();
    stored.deserialize();
    // "Run on Startup" shows on from now: its entry is there before the next start.
    if (services.applyAutostart) services.applyAutostart(stored);
    runtime->login(true);
    PVUIServices::run(services.addSyncFolderToSidebar);
  } catch (const std::exception& error) {
    // A settings state the runtime refuses, an address the parser refuses, a folder of
    // another user: the wizard says so instead of ending the program.
    OV_LOG_ERROR_LINE("Configuration failed: {0}\n", error.what());
    configurationFailed(QString::fromUtf8(error.what()));
    return;
  }
  if (services.hub) Q_EMIT services.hub->signedIn();
  Q_EMIT viewModel->configurationCompleted();
}

bool PVUILogin::acceptSettingsState(const PVSettings& stored, const QString& syncPath,
                                    bool asLogin) {
  // A missing settings file is normal on a first sign-in, so its bit is masked out. STATE_NO_FILE
  // with STATE_NO_SERVER is still refused, with the text "No server address is set."
  const uint32_t state = stored.getSettingsState() & ~uint32_t(PVSettings::STATE_NO_FILE);
  if (state == 0) return true;
  const QString detail = settingsStateText(state, syncPath);
  OV_LOG_ERROR_LINE("Configuration refused (settings state 0x{0}): {1}\n",
                    QString::number(state, 16).toStdString(), detail.toStdString());
  // What the state means is the cause; the settings as a whole are not corrupted.
  const QString& text = detail;
  if (asLogin) {
    loginFailed(text);
  } else {
    configurationFailed(text);
  }
  return false;
}

void PVUILogin::onManualSetupDone() {
  try {
    auto runtime = services.runtime();
    PVSettings& stored = runtime->getSettingsWritable();
    viewModel->settings()->storeSettings(stored);
    storePlainHttpConfirmation(stored);
    if (!acceptSettingsState(stored, viewModel->settings()->syncPath(), true)) return;
    stored.serialize();
    stored.deserialize();
    if (services.applyAutostart) services.applyAutostart(stored);
    runtime->login(true);
    if (!services.hub) throw ov::OVException("Getting uninitilized runtime from AppDelegate!", 0);
    Q_EMIT services.hub->signedIn();
    PVUIServices::run(services.addSyncFolderToSidebar);
  } catch (const std::exception& error) {
    OV_LOG_ERROR_LINE("Configuration failed: {0}\n", error.what());
    loginFailed(QString::fromUtf8(error.what()));
    return;
  }
  Q_EMIT viewModel->loginCompleted();
}

void PVUILogin::onClosing() {}

// Prepares the desktop on the GUI thread, then leaves the settings and the start to a pool thread
// so that the window stays responsive. Without a runtime it logs and returns.
void PVUILogin::startJob(bool paused) {
  pv::PVRuntimeInstance* runtime = nullptr;
  try {
    runtime = services.runtime().get();
  } catch (const std::exception& error) {
    OV_LOG_IGNORED(::ov::OV_LOG_ERROR, "reaching the sync runtime");
    return;
  }
  // The sync root is mounted before the runtime starts: the local module serves the
  // placeholders only on a registered root.
  try {
    PVUIServices::run(services.registerSyncRoot);
    PVUIServices::run(services.addItemsToContextMenu);
  } catch (const std::exception& error) {
    OV_LOG_IGNORED(::ov::OV_LOG_ERROR, "registering the sync folder with the desktop");
  }
  // Copied here because the view model belongs to the GUI thread; the job captures the values and
  // does not touch the view model.
  const int mode = static_cast<int>(viewModel->settings()->syncMode());
  const QStringList excluded = viewModel->settings()->pendingExcludedDirectories();
  // The runtime outlives the job (the shutdown stops it after the pool's jobs); no
  // reference is counted on the pool thread.
  (void)QtConcurrent::run([runtime, mode, excluded, paused]() {
    try {
      // The mode is saved before the reload, the ignore rules are applied after it, and the paused
      // flag is saved last, just before the runtime is paused or started accordingly.
      PVSettings& settings = runtime->getSettingsWritable();
      settings.getSection("Parvel")["syncMode"] = ov::OVAny(static_cast<int32_t>(mode));
      settings.serialize();
      runtime->reloadSettings(true);
      // The folders chosen in "Choose folders" become the ignore rules before the start.
      pv::ui::applyIgnoreList(runtime, mode, excluded);
      settings.isRuntimePaused(paused);
      settings.serialize();
      if (paused) {
        runtime->pause(true, true);
      } else {
        runtime->start();
      }
    } catch (...) {
      OV_LOG_IGNORED(::ov::OV_LOG_ERROR, "starting the sync");
    }
  });
  // Does not wait for the job. The provider itself may be unset, so it is tested before the call,
  // and a null icon takes the same fallback.
  if (QSystemTrayIcon* tray = services.trayIcon ? services.trayIcon() : nullptr) {
    Q_EMIT tray->activated(QSystemTrayIcon::Context);
  } else {
    // No notification area: the widget stays open as the program's window, or nothing
    // of the program would be left on the screen once the wizard closes.
    PVUIServices::run(services.showEntryWithoutTray);
  }
}

void PVUILogin::onStartSync() { startJob(false); }

void PVUILogin::onStartPausedSync() { startJob(true); }

// Passes the code of the selected language to the hub; without a hub the selection stays in the
// view model.
void PVUILogin::onLanuageChanged() {
  if (services.hub) {
    Q_EMIT services.hub->changeLanguage(
        viewModel->settings()->selectedLanguageCode().toStdString());
  }
}

}  // namespace ui
}  // namespace pv
