#pragma once

#include <QApplication>
#include <QByteArray>
#include <QString>
#include <QStringList>

class QLocalServer;
class QLocalSocket;

// The program's Qt application object, which also keeps one instance per user.
//
// The first instance listens on a local socket that only this user may open; a later
// instance hands its command line to it and ends. A lock file serialises the handshake
// between processes, so two starts never both decide to listen. The socket's name is the
// lock file's path followed by ".socket"; a path longer than a local socket address
// allows (107 bytes) cannot listen, so the caller puts the lock file in a short folder
// ($XDG_RUNTIME_DIR).
//
// Wire format of one forwarded command line (QDataStream, default version and order):
// a quint32 count n, then n QStrings, the program path first. One connection carries
// one command line; the receiver reads once and closes.
//
// Everything runs on the GUI thread. The waits of a later instance (5 s to connect, 30 s
// to write, 500 ms between probes) block it; the first instance reads each connection
// as its bytes arrive and drops it when its command line is not complete within 1 s or
// grows beyond 8 MiB, so clients that send slowly or nothing never hold it.
class SingleApplication : public QApplication {
  Q_OBJECT

 public:
  // Constructs the QApplication, then forwards or listens (connectOrListen).
  SingleApplication(int& argc, char** argv, const QString& lockFilePath);
  // Closes and deletes the listening server.
  ~SingleApplication() override;
  SingleApplication(const SingleApplication&) = delete;
  SingleApplication& operator=(const SingleApplication&) = delete;

  // True when a running instance was found and this command line was handed to it.
  bool isOtherInstanceRunning() const { return otherInstanceRunning; }
  // Whether this process listens for later instances.
  bool isListening() const;
  const QString& socketPath() const { return socketName; }

  // Returns at once unless another instance runs; otherwise waits (blocking the GUI
  // thread) until it is gone, then listens itself. A first instance that restarts in
  // its own process meanwhile is still running.
  void waitForFirstInstanceExit();

  // Before this application object goes for a restart in the same process: later
  // instances wait until the next application object listens, rather than hand their
  // command line to this one as it ends or find nobody and take themselves for the
  // first (a "-quit" would end with success while the program goes on). The next
  // application object of this process takes the lock over.
  void holdUntilNextStart();

  // The wire form of a command line; a lone program path gains "-show".
  static QByteArray encodeCommandLine(QStringList arguments);
  // The strings of a wire form; empty when the bytes are incomplete or malformed.
  static QStringList decodeCommandLine(const QByteArray& bytes);

 Q_SIGNALS:
  // A later instance's command line (program path and at least one argument).
  void commandlineParamsReceived(const QStringList& arguments);

 private Q_SLOTS:
  void _newLocalConnection();

 private:
  void connectOrListen();
  void listen();
  void readCommandLine(QLocalSocket* socket);

  bool otherInstanceRunning = false;
  QLocalServer* server = nullptr;  // owned (Qt child); null in a later instance
  QString lockFilePath;
  QString socketName;
};
