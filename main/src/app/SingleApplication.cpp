#include "app/SingleApplication.h"

#include <QDataStream>
#include <QElapsedTimer>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLockFile>
#include <QThread>
#include <QTimer>
#include <algorithm>
#include <memory>

#include "runtime/base/OVLog.h"

namespace {

constexpr int kConnectTimeoutMs = 5000;
constexpr int kWriteTimeoutMs = 30000;
constexpr int kReadTimeoutMs = 1000;
// An answer is a status and a line of text.
constexpr qint64 kMaxAnswerBytes = 64 * 1024;
constexpr int kProbeIntervalMs = 500;
// A forwarded command line is a few paths; anything larger is not ours.
constexpr quint32 kMaxForwardedArguments = 4096;
// The bytes one connection may send: 4096 paths of a few hundred characters.
constexpr qint64 kMaxForwardedBytes = 8 * 1024 * 1024;

// The handshake's lock as a restart of the program in the same process holds it, from
// the end of the old application object's event loop until the new one listens.
struct HeldLock {
  QString path;
  std::unique_ptr<QLockFile> lock;
};

HeldLock& heldForRestart() {
  static HeldLock held;
  return held;
}

// The handshake's lock on `path`, taken (waiting while another process or a restart of
// the first instance holds it). Never taken for stale while its holder lives: a restart
// under load may hold it longer than QLockFile's default 30 s, and a lock removed then
// would let a later instance in between.
std::unique_ptr<QLockFile> takeLock(const QString& path) {
  HeldLock& held = heldForRestart();
  if (held.lock) {
    std::unique_ptr<QLockFile> lock = std::move(held.lock);
    if (held.path == path) return lock;
  }
  auto lock = std::make_unique<QLockFile>(path);
  lock->setStaleLockTime(0);
  lock->lock();
  return lock;
}

// Up to `most` of the bytes `socket` holds, and no read when it holds none: once the
// peer has gone (a probe of a later instance, an instance that answered) the connection
// under the local socket is closed, and a read reaching it only earns Qt's
// "QIODevice::read (QTcpSocket): device not open" warning.
QByteArray readWhileOpen(QLocalSocket& socket, qint64 most) {
  const qint64 held = socket.bytesAvailable();
  if (held <= 0 || most <= 0) return QByteArray();
  return socket.read(std::min(most, held));
}

}  // namespace

SingleApplication::SingleApplication(int& argc, char** argv, const QString& lockFilePath,
                                     int answerTimeoutMs)
    : QApplication(argc, argv),
      answerTimeoutMs(answerTimeoutMs),
      lockFilePath(lockFilePath),
      socketName(lockFilePath + QStringLiteral(".socket")) {
  connectOrListen();
}

SingleApplication::~SingleApplication() {
  if (server) {
    server->setParent(nullptr);
    server->close();
    delete server;
    server = nullptr;
  }
}

bool SingleApplication::isListening() const { return server && server->isListening(); }

QByteArray SingleApplication::encodeCommandLine(QStringList arguments) {
  if (arguments.size() <= 1) arguments.append(QStringLiteral("-show"));
  QByteArray bytes;
  QDataStream out(&bytes, QIODevice::WriteOnly);
  out << quint32(arguments.size());
  for (const QString& argument : arguments) out << argument;
  return bytes;
}

QByteArray SingleApplication::encodeAnswer(int exitCode, const QString& message) {
  QByteArray bytes;
  QDataStream out(&bytes, QIODevice::WriteOnly);
  out << qint32(exitCode) << message;
  return bytes;
}

bool SingleApplication::decodeAnswer(const QByteArray& bytes, int& exitCode, QString& message) {
  QDataStream in(bytes);
  qint32 code = 0;
  QString text;
  in >> code >> text;
  if (in.status() != QDataStream::Ok) return false;
  exitCode = code;
  message = text;
  return true;
}

SingleApplication::ForwardedAnswer::ForwardedAnswer(QLocalSocket* socket) : socket(socket) {}

void SingleApplication::ForwardedAnswer::answer(int code, const QString& text) {
  given = true;
  exitCode = code;
  message = text;
}

SingleApplication::ForwardedAnswer::~ForwardedAnswer() { close(); }

void SingleApplication::ForwardedAnswer::close() {
  if (!socket) return;
  if (given && socket->state() == QLocalSocket::ConnectedState) {
    socket->write(encodeAnswer(exitCode, message));
    socket->flush();
    // A few bytes: written at once unless the later instance has gone.
    while (socket->bytesToWrite() > 0 && socket->waitForBytesWritten(kReadTimeoutMs)) {
    }
  }
  socket->disconnectFromServer();
  socket->abort();
  socket->deleteLater();
  socket = nullptr;
}

void SingleApplication::redeliver(const QStringList& arguments,
                                  std::shared_ptr<ForwardedAnswer> answer) {
  std::shared_ptr<ForwardedAnswer> previous = std::move(delivering);
  delivering = std::move(answer);
  Q_EMIT commandlineParamsReceived(arguments);
  delivering = std::move(previous);
}

QStringList SingleApplication::decodeCommandLine(const QByteArray& bytes) {
  QDataStream in(bytes);
  quint32 count = 0;
  in >> count;
  if (in.status() != QDataStream::Ok || count > kMaxForwardedArguments) return {};
  QStringList arguments;
  for (quint32 i = 0; i < count; ++i) {
    QString argument;
    in >> argument;
    if (in.status() != QDataStream::Ok) return {};
    arguments.append(argument);
  }
  return arguments;
}

void SingleApplication::holdUntilNextStart() {
  HeldLock& held = heldForRestart();
  held.path = lockFilePath;
  held.lock = takeLock(lockFilePath);
}

void SingleApplication::connectOrListen() {
  otherInstanceRunning = false;
  // Released when `lock` goes out of scope, on every path: a restart's lock once this
  // application object listens in its place.
  const std::unique_ptr<QLockFile> lock = takeLock(lockFilePath);

  QLocalSocket socket;
  socket.connectToServer(socketName, QIODevice::ReadWrite);
  if (socket.waitForConnected(kConnectTimeoutMs)) {
    socket.write(encodeCommandLine(arguments()));
    socket.flush();
    while (socket.bytesToWrite() > 0 && socket.waitForBytesWritten(kWriteTimeoutMs)) {
    }
    readAnswer(socket);
    socket.disconnectFromServer();
    otherInstanceRunning = true;
    return;
  }
  listen();
}

void SingleApplication::readAnswer(QLocalSocket& socket) {
  answeredCode = 0;
  answeredMessage.clear();
  QByteArray bytes;
  QElapsedTimer waited;
  waited.start();
  while (bytes.size() <= kMaxAnswerBytes) {
    bytes += readWhileOpen(socket, kMaxAnswerBytes + 1 - bytes.size());
    if (decodeAnswer(bytes, answeredCode, answeredMessage)) return;
    const bool limited = answerTimeoutMs >= 0;
    const qint64 left = limited ? answerTimeoutMs - waited.elapsed() : -1;
    if (socket.state() != QLocalSocket::ConnectedState || (limited && left <= 0)) break;
    socket.waitForReadyRead(static_cast<int>(left));
  }
  bytes += readWhileOpen(socket, kMaxAnswerBytes + 1 - bytes.size());
  if (decodeAnswer(bytes, answeredCode, answeredMessage)) return;
  answeredCode = 0;
  answeredMessage.clear();
  // Closed without an answer: the line was handed over, which is all the first instance
  // says to it. Still open: it did not act on the line in time.
  if (socket.state() == QLocalSocket::ConnectedState) {
    answeredCode = 1;
    answeredMessage = QStringLiteral("The running instance did not answer in time");
  }
}

void SingleApplication::listen() {
  if (!server) {
    server = new QLocalServer(this);
    server->setSocketOptions(QLocalServer::UserAccessOption);
    connect(server, &QLocalServer::newConnection, this, &SingleApplication::_newLocalConnection);
  }
  if (server->listen(socketName)) return;
  if (server->serverError() == QAbstractSocket::AddressInUseError &&
      QLocalServer::removeServer(socketName) && server->listen(socketName)) {
    return;
  }
  OV_LOG_ERROR_LINE("Cannot listen for later instances at {0}: {1}\n", socketName.toStdString(),
                    server->errorString().toStdString());
}

void SingleApplication::waitForFirstInstanceExit() {
  if (!otherInstanceRunning) return;
  // Each probe takes the lock: a first instance that restarts in its own process holds
  // it until its new application object listens, so a socket gone for that moment is
  // not taken for the end of the instance.
  for (;;) {
    const std::unique_ptr<QLockFile> lock = takeLock(lockFilePath);
    QLocalSocket socket;
    socket.connectToServer(socketName, QIODevice::ReadWrite);
    if (!socket.waitForConnected(kConnectTimeoutMs)) break;
    socket.abort();
    lock->unlock();
    QThread::msleep(kProbeIntervalMs);
  }
  otherInstanceRunning = false;
  connectOrListen();
}

void SingleApplication::_newLocalConnection() {
  // Every waiting connection is taken at once; each is read as its bytes arrive, so a
  // client that sends slowly or nothing never holds the event loop.
  while (QLocalSocket* socket = server ? server->nextPendingConnection() : nullptr) {
    readCommandLine(socket);
  }
}

void SingleApplication::readCommandLine(QLocalSocket* socket) {
  // What is not complete within a second, or is larger than a command line can be,
  // is dropped; the socket is deleted once it is read or dropped.
  auto bytes = std::make_shared<QByteArray>();
  auto done = std::make_shared<bool>(false);
  auto* deadline = new QTimer(socket);
  deadline->setSingleShot(true);
  connect(deadline, &QTimer::timeout, socket, [this, socket, done]() {
    *done = true;
    disconnect(socket, nullptr, this, nullptr);
    socket->abort();
    socket->deleteLater();
  });
  const auto read = [this, socket, deadline, bytes, done]() {
    if (*done) return;
    *bytes += readWhileOpen(*socket, kMaxForwardedBytes + 1 - bytes->size());
    const QStringList arguments = decodeCommandLine(*bytes);
    const bool tooLarge = bytes->size() > kMaxForwardedBytes;
    if (arguments.isEmpty() && !tooLarge && socket->state() == QLocalSocket::ConnectedState) {
      return;
    }
    *done = true;
    deadline->stop();
    disconnect(socket, nullptr, this, nullptr);
    if (arguments.size() <= 1) {
      socket->abort();
      socket->deleteLater();
      return;
    }
    // The connection stays open for the answer until the line is acted on.
    redeliver(arguments, std::make_shared<ForwardedAnswer>(socket));
  };
  connect(socket, &QLocalSocket::readyRead, this, read);
  connect(socket, &QLocalSocket::disconnected, this, read);
  deadline->start(kReadTimeoutMs);
  if (socket->bytesAvailable() > 0 || socket->state() != QLocalSocket::ConnectedState) read();
}
