/*
 * Runs the two network steps of a sign-in on their own threads: finding the server for an account,
 * then checking the login and the server's version. Inputs are fixed before start(), and results
 * leave only as signals, so the threads do not touch the wizard. Both run() methods catch every
 * exception and turn it into a failure signal, because one escaping a thread would end the
 * program.
 */
#include "wizard/ParvelSignInThreads.h"

#include <QCoreApplication>
#include <QUrl>

#include "hub/PVQmlTypes.h"
#include "runtime/base/OVException.h"
#include "runtime/base/OVLog.h"
#include "runtime/crypto/OVProtectedString.h"
#include "runtime/utils/OVVersion.h"
#include "webdav/PVServerAddress.h"
#include "webdav/PVWebDavMetadata.h"

namespace pv {
namespace ui {

namespace {

// Names the translation context explicitly, so the free function and the static methods look their
// texts up under the same one.
QString trValidation(const char* text) {
  return QCoreApplication::translate("pv::ui::ParvelLoginValidationThread", text);
}

// The static local is built on first use, and C++ makes that initialization thread-safe.
const ov::OVVersion& minimumVersion() {
  static const ov::OVVersion version(12, 0, 0);
  return version;
}

}  // namespace

// Runs on the creating thread, before the caller can connect to the signals. A missing runtime is
// therefore only remembered here and reported from run().
ParvelDomainAutoconfigThread::ParvelDomainAutoconfigThread(
    QObject* parent, const QString& email, const QString& password,
    const PVUIServices::RuntimeProvider& runtime)
    : QThread(parent), email(email), password(password) {
  try {
    PVUIServices services;
    services.runtimeProvider = runtime;
    module = services.runtime()->getModuleByName("Parvel");
  } catch (const std::exception& error) {
    OV_LOG_ERROR_LINE("Autoconfig without runtime: {0}\n", error.what());
    runtimeMissing = true;
  }
}

ParvelDomainAutoconfigThread::~ParvelDomainAutoconfigThread() = default;

void ParvelDomainAutoconfigThread::run() {
  try {
    if (runtimeMissing) throw ov::OVException("Getting uninitilized runtime from AppDelegate!", 0);
    std::string result;
    // Without a module the result stays empty, which the controller reports as a domain that was
    // not found.
    if (module) result = module->resolveDomain(email.toStdString(), password.toStdString());
    Q_EMIT resultReady(QString::fromStdString(result));
  } catch (const ov::OVInvalidCredentialsException& error) {
    Q_EMIT invalidCredentials(QString::fromUtf8(error.what()));
  } catch (...) {
    Q_EMIT invalidCredentials(QStringLiteral("Autoconfig failed"));
  }
}

ParvelLoginValidationThread::ParvelLoginValidationThread(const QString& user,
                                                         const QString& password,
                                                         const QString& server, QObject* parent)
    : QThread(parent), user(user), password(password), server(server) {
  // The certificate types travel through queued connections, which need them registered as meta
  // types.
  registerMetaTypes();
  // Forwards the one-argument signal as the two-argument one with state -1. The direct connection
  // runs the lambda in the emitting thread instead of queueing it to the thread this object lives
  // in.
  connect(
      this, qOverload<QString>(&ParvelLoginValidationThread::loginFailed), this,
      [this](const QString& message) { Q_EMIT loginFailed(message, -1); }, Qt::DirectConnection);
}

// State 0 gives an empty text. The server matters for state 3 alone: "host:8443" gives "Connection
// to host:8443 failed.", and an address without a usable host falls back to the general sentence.
QString ParvelLoginValidationThread::authStateText(int state, const QString& server) {
  switch (state) {
    case 0:
      return QString();
    case 1:
      return trValidation("Domain lookup failed");
    case 2:
      return trValidation("Invalid username or password.");
    case 3: {
      const QString address = authorityOf(server);
      if (address.isEmpty()) return trValidation("Connection failed.");
      return trValidation("Connection to %1 failed.").arg(address);
    }
    case 4:
      return trValidation("Connection timeout.");
    case 5:
      return trValidation("Server certificate verification failed.");
    default:
      return trValidation("Unknown error.");
  }
}

QString ParvelLoginValidationThread::authorityOf(const QString& address) {
  const QUrl url = QUrl::fromUserInput(address.trimmed());
  if (!url.isValid() || url.host().isEmpty()) return QString();
  const QString host = url.host(QUrl::FullyDecoded);
  // QUrl returns -1 when the address names no port, and then the host stands alone.
  return url.port() < 0 ? host : host + QLatin1Char(':') + QString::number(url.port());
}

// Drops scheme, port and path, because the controller files an accepted certificate under the host
// name.
QString ParvelLoginValidationThread::hostOf(const QString& address) {
  const QUrl url = QUrl::fromUserInput(address);
  return url.host(QUrl::FullyDecoded);
}

// Returns an empty text for a usable address. The address must parse, use http or https, and have
// a host that passes QUrl's strict check, so a host containing a space is refused before a
// connection is tried.
QString ParvelLoginValidationThread::addressProblem(const QString& server) {
  ov::OVURI uri;
  bool valid = !server.trimmed().isEmpty() && PVServerAddress::parse(server.toStdString(), uri);
  if (valid) {
    const QString scheme = QString::fromStdString(uri.getScheme()).toLower();
    QUrl host;
    host.setHost(QString::fromStdString(uri.getHost()), QUrl::StrictMode);
    valid = (scheme == QLatin1String("https") || scheme == QLatin1String("http")) &&
            !uri.getHost().empty() && host.isValid() && !host.host().isEmpty();
  }
  if (valid) return QString();
  return trValidation(
             "\u201c%1\u201d is not a valid server address. Enter it as "
             "https://server.example.com, with a port when it needs one "
             "(https://server.example.com:8443).")
      .arg(server);
}

// Goes from address to client setup to authentication to version, and the first failure ends the
// run with its own signal. The server version is queried only after the account was accepted.
void ParvelLoginValidationThread::run() {
  try {
    const QString problem = addressProblem(server);
    if (!problem.isEmpty()) {
      OV_LOG_ERROR_LINE("Sign-in: not a server address: {0}\n", server.toStdString());
      Q_EMIT startupFailed(problem);
      return;
    }
    PVWebdavClient client;
    client.setPlainHttpAccepted(plainHttpAccepted);
    if (!client.init(server.toStdString(), user.toStdString(), password.toStdString())) {
      Q_EMIT startupFailed(trValidation("Couldn't initialize webdav client"));
      return;
    }
    PVWebdavClient::AuthState state = PVWebdavClient::AuthStateOk;
    if (client.isAuthenticated(state, std::string())) {
      const std::string sealed =
          ov::crypto::encryptString(password.toStdString(), "Turnips Velocities");
      const ov::OVVersion version = pv::PVWebDavMetadata::version(
          server.toStdString(), user.toStdString(), sealed, plainHttpAccepted);
      // 12.0.0 passes and 11.9.9 does not. The failure signal carries the minimum first and the
      // server's version second, the order the controller's slot expects.
      if (version >= minimumVersion()) {
        Q_EMIT loginSuccess();
      } else {
        Q_EMIT versionValidationFailed(
            QString::fromStdString(minimumVersion().toString("{0}.{1}.{2}")),
            QString::fromStdString(version.toString("{0}.{1}.{2}")));
      }
      return;
    }
    // Handled apart from the other states, because the user may accept the certificate and try
    // again; the signal therefore carries the certificate and the reason.
    if (state == PVWebdavClient::AuthStateCertificateFailed) {
      Q_EMIT serverCertificateFailure(hostOf(server), client.getLastServerCertificate(),
                                      client.getLastServerCertificateFailure());
      return;
    }
    Q_EMIT loginFailed(authStateText(state, server), static_cast<int>(state));
  } catch (const ov::OVNetworkException&) {
    Q_EMIT startupFailed(trValidation("Couldn't connect to WebDav."));
  } catch (const ov::OVInvalidCredentialsException& error) {
    // The account service refused the account after the WebDAV check passed: the same
    // text as a rejected password, with the service's message for the log.
    OV_LOG_ERROR_LINE("Version query refused the account: {0}\n", error.what());
    Q_EMIT loginFailed(authStateText(2), 2);
  } catch (const ov::OVPlatformSpecificException&) {
    Q_EMIT startupFailed(trValidation("Couldn't access user credentials."));
  } catch (...) {
    Q_EMIT startupFailed(trValidation("Unknown startup error."));
  }
}

}  // namespace ui
}  // namespace pv
