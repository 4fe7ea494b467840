// The single-instance handshake of the program on its own, for the tests.
//   parvelfs_instance_demo first LOCK   listens; on the line "restart" on its input it
//       ends its application object for a restart in the same process (as a log out
//       does), waits 1.5 s as a slow teardown would, and listens again with a new one;
//       prints "listening <pass>", "restarting", "received <arguments>" and ends with 0
//       when a later instance hands it "-quit".
//       A line holding "-refuse" is answered with status 3 and "refused <its last
//       argument>"; one holding "-postpone" is answered so 300 ms later, from a copy of
//       the answer kept past the delivery, as a line put off while starting is.
//   parvelfs_instance_demo later LOCK ARG...   a later start with the arguments: prints
//       "forwarded" or "first", "answered <status> <message>", then, after waiting for
//       the first instance to end (as "-quit" does), "gone"; ends with the status.
//   parvelfs_instance_demo ask LOCK ARG...   the same without waiting for the end.
#include <unistd.h>

#include <QSocketNotifier>
#include <QStringList>
#include <QThread>
#include <QTimer>
#include <cstdio>
#include <cstring>
#include <string>

#include "app/SingleApplication.h"

namespace {

constexpr int kRestartCode = 77;

void say(const std::string& line) {
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

int runFirst(int argc, char** argv, const QString& lock, int pass) {
  SingleApplication application(argc, argv, lock);
  if (application.isOtherInstanceRunning()) return 2;
  say("listening " + std::to_string(pass));
  QObject::connect(&application, &SingleApplication::commandlineParamsReceived, &application,
                   [&application](const QStringList& arguments) {
                     say("received " + arguments.mid(3).join(QLatin1Char(' ')).toStdString());
                     const auto answer = application.currentAnswer();
                     const QString text = QStringLiteral("refused ") + arguments.last();
                     if (arguments.contains(QStringLiteral("-refuse")) && answer)
                       answer->answer(3, text);
                     if (arguments.contains(QStringLiteral("-postpone")) && answer) {
                       QTimer::singleShot(300, &application,
                                          [answer, text]() { answer->answer(3, text); });
                     }
                     if (arguments.contains(QStringLiteral("-quit"))) QCoreApplication::exit(0);
                   });
  QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
  QObject::connect(&input, &QSocketNotifier::activated, &application, [&input]() {
    char line[64] = {};
    const ssize_t n = ::read(STDIN_FILENO, line, sizeof line - 1);
    if (n <= 0) {
      input.setEnabled(false);
      return;
    }
    if (std::strncmp(line, "restart", 7) == 0) QCoreApplication::exit(kRestartCode);
  });
  const int code = QCoreApplication::exec();
  if (code == kRestartCode) {
    application.holdUntilNextStart();
    say("restarting");
    QThread::msleep(1500);
  }
  return code;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  const QString lock = QString::fromLocal8Bit(argv[2]);
  if (std::strcmp(argv[1], "first") == 0) {
    int pass = 1;
    int code = 0;
    while ((code = runFirst(argc, argv, lock, pass)) == kRestartCode) ++pass;
    return code;
  }
  SingleApplication application(argc, argv, lock);
  say(application.isOtherInstanceRunning() ? "forwarded" : "first");
  const int status = application.forwardedExitCode();
  say("answered " + std::to_string(status) + " " + application.forwardedMessage().toStdString());
  if (std::strcmp(argv[1], "ask") == 0) return status;
  application.waitForFirstInstanceExit();
  say("gone");
  return status;
}
