/*
 * Checks how a later start hands its command line to the first instance and gets an answer back.
 * The encoding is tested on byte arrays within this process. The other tests run the
 * PARVELFS_INSTANCE_DEMO program as separate processes that share one lock path, and follow them
 * through the lines they print. The first instance must have printed "listening 1" before another
 * process is started, or the roles would not be settled.
 */
#include <gtest/gtest.h>

#include <QDataStream>
#include <QElapsedTimer>
#include <QIODevice>
#include <QProcess>
#include <QTemporaryDir>

#include "app/SingleApplication.h"

// A list with no argument beyond the program path gets "-show" appended by the encoder, so the
// receiver always has something to act on: one entry becomes two, none becomes one, and three stay
// three.
TEST(SingleApplication, WireFormatOfAForwardedCommandLine) {
  struct Case {
    const char* name;
    QStringList arguments;
    QStringList received;
  };
  const Case cases[] = {
      {"lone program path",
       {QStringLiteral("/usr/bin/parvelfs")},
       {QStringLiteral("/usr/bin/parvelfs"), QStringLiteral("-show")}},
      {"nothing at all", {}, {QStringLiteral("-show")}},
      {"share",
       {QStringLiteral("/usr/bin/parvelfs"), QStringLiteral("-share"), QStringLiteral("/tmp/x")},
       {QStringLiteral("/usr/bin/parvelfs"), QStringLiteral("-share"), QStringLiteral("/tmp/x")}},
      {"non-Latin names",
       {QStringLiteral("p"), QStringLiteral("-share"), QStringLiteral("/tmp/Åsa – 日本")},
       {QStringLiteral("p"), QStringLiteral("-share"), QStringLiteral("/tmp/Åsa – 日本")}},
  };
  for (const Case& c : cases) {
    const QByteArray bytes = SingleApplication::encodeCommandLine(c.arguments);
    EXPECT_EQ(SingleApplication::decodeCommandLine(bytes), c.received) << c.name;
    // A quint32 count, then QDataStream's QString form (UTF-16, length-prefixed).
    QDataStream in(bytes);
    // QDataStream writes big-endian by default, so the lone program path, sent as two strings,
    // starts with the bytes 00 00 00 02.
    quint32 count = 0;
    in >> count;
    EXPECT_EQ(count, quint32(c.received.size())) << c.name;
  }
}

TEST(SingleApplication, IncompleteOrForeignBytesGiveNothing) {
  const QByteArray whole = SingleApplication::encodeCommandLine(
      {QStringLiteral("/usr/bin/parvelfs"), QStringLiteral("-share"), QStringLiteral("/tmp/x")});
  // 0 and 2 end before the four-byte count is complete, 4 leaves the count with no strings, 10
  // stops after one character of the first string (4 + 4 + 2 bytes), and the last length lacks a
  // single byte.
  for (int length : {0, 2, 4, 10, int(whole.size()) - 1}) {
    EXPECT_TRUE(SingleApplication::decodeCommandLine(whole.left(length)).isEmpty()) << length;
  }
  QByteArray huge;
  QDataStream out(&huge, QIODevice::WriteOnly);
  // Announces 4294967295 strings and delivers none; the decoder must not take the count at its
  // word.
  out << quint32(0xFFFFFFFFu);
  EXPECT_TRUE(SingleApplication::decodeCommandLine(huge).isEmpty());
  // Read as a count, the four bytes "GET " mean 1195725856 strings, far more than the remaining
  // bytes can hold.
  EXPECT_TRUE(SingleApplication::decodeCommandLine("GET / HTTP/1.1\r\n\r\n").isEmpty());
}

namespace {

// Reads `process`'s output until a line equal to `line` arrives (true) or 60 s pass.
bool waitForLine(QProcess& process, const QByteArray& line, QByteArray& seen) {
  // Lines before the match are used up and those after it stay buffered in the process, so calls
  // must ask for lines in the order they are printed.
  QElapsedTimer timer;
  timer.start();
  while (timer.elapsed() < 60000) {
    // Buffered lines are drained first, since waitForReadyRead() reports only newly arriving data.
    while (process.canReadLine()) {
      // trimmed() also cuts spaces at the end of a line, so an expected line must not end in one.
      // All lines read are added to seen, which the tests print on failure.
      const QByteArray read = process.readLine().trimmed();
      seen += read + '\n';
      if (read == line) return true;
    }
    // A false result may just mean that 200 ms passed quietly; the search is given up early only
    // when the process has ended as well.
    if (!process.waitForReadyRead(200) && process.state() == QProcess::NotRunning) return false;
  }
  return false;
}

}  // namespace

// A later start while the first instance restarts in its own process (a log out): its
// command line reaches the restarted instance, and "-quit" waits until that one has
// ended, never taking the moment between the two application objects for the end of the
// program.
TEST(SingleApplication, ALaterStartDuringARestartReachesTheRestartedInstance) {
  QTemporaryDir folder;
  ASSERT_TRUE(folder.isValid());
  const QString lock = folder.filePath(QStringLiteral("instance.lock"));
  QProcess first;
  first.start(QStringLiteral(PARVELFS_INSTANCE_DEMO), {QStringLiteral("first"), lock});
  QByteArray firstSaid;
  ASSERT_TRUE(waitForLine(first, "listening 1", firstSaid)) << firstSaid.constData();
  first.write("restart\n");
  ASSERT_TRUE(waitForLine(first, "restarting", firstSaid)) << firstSaid.constData();

  // Started after "restarting" has been read and before "listening 2" is waited for, to hit the
  // gap between the two application objects.
  QProcess later;
  later.start(QStringLiteral(PARVELFS_INSTANCE_DEMO),
              {QStringLiteral("later"), lock, QStringLiteral("-quit")});
  QByteArray laterSaid;
  // From here on the checks are EXPECTs, so a failure still reaches the clean-up at the end.
  EXPECT_TRUE(waitForLine(later, "forwarded", laterSaid)) << laterSaid.constData();
  EXPECT_TRUE(waitForLine(first, "listening 2", firstSaid)) << firstSaid.constData();
  EXPECT_TRUE(waitForLine(first, "received -quit", firstSaid)) << firstSaid.constData();
  // waitForFinished() returns false for a process that has already ended, hence the look at its
  // state first.
  EXPECT_TRUE(first.state() == QProcess::NotRunning || first.waitForFinished(60000))
      << "the restarted instance never got -quit";
  EXPECT_EQ(first.exitCode(), 0);
  EXPECT_TRUE(waitForLine(later, "gone", laterSaid)) << laterSaid.constData();
  EXPECT_TRUE(later.state() == QProcess::NotRunning || later.waitForFinished(60000));
  // A process is still alive here only if a wait above failed.
  if (first.state() != QProcess::NotRunning) first.kill();
  if (later.state() != QProcess::NotRunning) later.kill();
  first.waitForFinished(5000);
  later.waitForFinished(5000);
}

// The first instance's answer reaches the later start: its status and message, also
// when given after the delivery (a line put off); a line nobody answers ends with 0.
TEST(SingleApplication, ALaterStartEndsWithTheFirstInstancesAnswer) {
  int code = -1;
  QString message;
  EXPECT_TRUE(
      SingleApplication::decodeAnswer(SingleApplication::encodeAnswer(1, "why"), code, message));
  EXPECT_EQ(code, 1);
  EXPECT_EQ(message, QStringLiteral("why"));
  // Six bytes cut the encoded answer short, and it must be refused as a whole.
  EXPECT_FALSE(SingleApplication::decodeAnswer(SingleApplication::encodeAnswer(1, "why").left(6),
                                               code, message));

  QTemporaryDir folder;
  ASSERT_TRUE(folder.isValid());
  const QString lock = folder.filePath(QStringLiteral("instance.lock"));
  QProcess first;
  first.start(QStringLiteral(PARVELFS_INSTANCE_DEMO), {QStringLiteral("first"), lock});
  QByteArray firstSaid;
  ASSERT_TRUE(waitForLine(first, "listening 1", firstSaid)) << firstSaid.constData();
  struct Case {
    QStringList arguments;
    QByteArray answered;
    int status;
  };
  // The printed line is the status followed by the message, so an empty message leaves "answered 0
  // " with a space at its end.
  const Case cases[] = {
      {{QStringLiteral("-show")}, "answered 0 ", 0},
      {{QStringLiteral("-refuse"), QStringLiteral("/a b.txt")}, "answered 3 refused /a b.txt", 3},
      {{QStringLiteral("-postpone"), QStringLiteral("/later.txt")},
       "answered 3 refused /later.txt",
       3},
  };
  // All cases talk to the same first instance, so it must survive a refused and a postponed line.
  for (const Case& c : cases) {
    QProcess later;
    later.start(QStringLiteral(PARVELFS_INSTANCE_DEMO),
                QStringList{QStringLiteral("ask"), lock} + c.arguments);
    QByteArray laterSaid;
    EXPECT_TRUE(waitForLine(later, "forwarded", laterSaid)) << laterSaid.constData();
    // The expected text is trimmed because waitForLine() trims what it reads.
    EXPECT_TRUE(waitForLine(later, c.answered.trimmed(), laterSaid)) << laterSaid.constData();
    EXPECT_TRUE(later.state() == QProcess::NotRunning || later.waitForFinished(60000));
    // exitCode() means something only after a normal exit, so this is checked before it.
    EXPECT_EQ(later.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(later.exitCode(), c.status) << c.answered.constData();
  }
  // "-quit" comes last because it ends the first instance that the cases above depend on.
  QProcess quit;
  quit.start(QStringLiteral(PARVELFS_INSTANCE_DEMO),
             {QStringLiteral("ask"), lock, QStringLiteral("-quit")});
  EXPECT_TRUE(quit.waitForFinished(60000));
  EXPECT_TRUE(first.state() == QProcess::NotRunning || first.waitForFinished(60000));
  if (first.state() != QProcess::NotRunning) first.kill();
  first.waitForFinished(5000);
}
