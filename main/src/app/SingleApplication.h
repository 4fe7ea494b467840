#pragma once

#include <QApplication>
#include <QByteArray>
#include <QLocalSocket>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <memory>

class QLocalServer;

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
// one command line. The receiver may answer on it, once the line is acted on, with a
// qint32 exit status and a QString message for the later instance to print; then it
// closes. A connection closed without an answer stands for status 0 and no message.
//
// Everything runs on the GUI thread. The waits of a later instance (5 s to connect, 30 s
// to write, 60 s for the answer unless told otherwise, 500 ms between probes) block it; the first
// instance reads each connection as its bytes arrive and drops it when its command line is not
// complete within 1 s or grows beyond 8 MiB, so clients that send slowly or nothing never hold it.
class SingleApplication : public QApplication {
  Q_OBJECT

 public:
  // The first instance's answer to one forwarded command line. Copies share it; the
  // connection is answered (with what `answer` gave, if anything) and closed when the
  // last copy goes. GUI thread.
  class ForwardedAnswer {
   public:
    explicit ForwardedAnswer(QLocalSocket* socket);
    ~ForwardedAnswer();
    ForwardedAnswer(const ForwardedAnswer&) = delete;
    ForwardedAnswer& operator=(const ForwardedAnswer&) = delete;
    // The exit status and message of the later instance; the last call counts.
    void answer(int exitCode, const QString& message);
    // Sends what `answer` gave (if anything) and closes the connection now: the later
    // instance need not wait for what is still to come. Later calls do nothing.
    void close();

   private:
    QPointer<QLocalSocket> socket;  // closed and deleted once the answer is sent
    bool given = false;
    int exitCode = 0;
    QString message;
  };

  // How long a later instance waits for the answer to its command line by default; a
  // first instance that is still starting puts the line off until it has started.
  static constexpr int kAnswerTimeoutMs = 60000;

  // Constructs the QApplication, then forwards or listens (connectOrListen). A later
  // instance waits `answerTimeoutMs` for the answer, without limit when negative (a line
  // the running instance answers only once the user has, such as its question).
  SingleApplication(int& argc, char** argv, const QString& lockFilePath,
                    int answerTimeoutMs = kAnswerTimeoutMs);
  // Closes and deletes the listening server.
  ~SingleApplication() override;
  SingleApplication(const SingleApplication&) = delete;
  SingleApplication& operator=(const SingleApplication&) = delete;

  // True when a running instance was found and this command line was handed to it.
  bool isOtherInstanceRunning() const { return otherInstanceRunning; }
  // What the running instance answered to the command line handed to it: the exit
  // status (0 when it closed without an answer, 1 when it did not act on the line in
  // time) and the message (empty without one).
  int forwardedExitCode() const { return answeredCode; }
  const QString& forwardedMessage() const { return answeredMessage; }

  // While commandlineParamsReceived is delivered: the answer to that command line
  // (null for the program's own). A receiver keeps a copy to answer later.
  std::shared_ptr<ForwardedAnswer> currentAnswer() const { return delivering; }
  // Delivers `arguments` again (commandlineParamsReceived), with `answer` as the answer
  // to them: a command line put off.
  void redeliver(const QStringList& arguments, std::shared_ptr<ForwardedAnswer> answer);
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
  // The wire form of an answer, and its reading: false while the bytes are incomplete.
  static QByteArray encodeAnswer(int exitCode, const QString& message);
  static bool decodeAnswer(const QByteArray& bytes, int& exitCode, QString& message);

 Q_SIGNALS:
  // A later instance's command line (program path and at least one argument).
  void commandlineParamsReceived(const QStringList& arguments);

 private Q_SLOTS:
  void _newLocalConnection();

 private:
  void connectOrListen();
  void listen();
  void readCommandLine(QLocalSocket* socket);

  // Waits for the running instance's answer on `socket` (see forwardedExitCode).
  void readAnswer(QLocalSocket& socket);

  bool otherInstanceRunning = false;
  int answerTimeoutMs = kAnswerTimeoutMs;
  int answeredCode = 0;
  QString answeredMessage;
  std::shared_ptr<ForwardedAnswer> delivering;
  QLocalServer* server = nullptr;  // owned (Qt child); null in a later instance
  QString lockFilePath;
  QString socketName;
};
