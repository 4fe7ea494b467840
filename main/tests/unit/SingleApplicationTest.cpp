#include <gtest/gtest.h>

#include <QDataStream>
#include <QIODevice>

#include "app/SingleApplication.h"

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
    quint32 count = 0;
    in >> count;
    EXPECT_EQ(count, quint32(c.received.size())) << c.name;
  }
}

TEST(SingleApplication, IncompleteOrForeignBytesGiveNothing) {
  const QByteArray whole = SingleApplication::encodeCommandLine(
      {QStringLiteral("/usr/bin/parvelfs"), QStringLiteral("-share"), QStringLiteral("/tmp/x")});
  for (int length : {0, 2, 4, 10, int(whole.size()) - 1}) {
    EXPECT_TRUE(SingleApplication::decodeCommandLine(whole.left(length)).isEmpty()) << length;
  }
  QByteArray huge;
  QDataStream out(&huge, QIODevice::WriteOnly);
  out << quint32(0xFFFFFFFFu);
  EXPECT_TRUE(SingleApplication::decodeCommandLine(huge).isEmpty());
  EXPECT_TRUE(SingleApplication::decodeCommandLine("GET / HTTP/1.1\r\n\r\n").isEmpty());
}
