#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QSet>
#include <QTemporaryDir>

#include "app/PVCommandLine.h"
#include "app/PVSyncItemLookup.h"

namespace {

using pv::ui::PVCommandLine;
using Request = PVCommandLine::Request;

QStringList line(std::initializer_list<const char*> words) {
  QStringList list{QStringLiteral("/usr/bin/parvelfs")};
  for (const char* word : words) list.append(QString::fromUtf8(word));
  return list;
}

}  // namespace

// The table of command lines: which request wins, which values are taken, and which
// lines do nothing at all.
TEST(PVCommandLine, Table) {
  struct Case {
    const char* name;
    QStringList arguments;
    bool valid;
    Request request;
    QStringList moveFiles;
    QString share;
    QString placeholder;  // null: not set
    QString offline;      // null: not set
    bool uninstall;
    bool quit;
  };
  const QString none;
  const Case cases[] = {
      {"program path alone", line({}), true, Request::None, {}, none, none, none, false, false},
      {"show", line({"-show"}), true, Request::Show, {}, none, none, none, false, false},
      {"widget", line({"-widget"}), true, Request::Widget, {}, none, none, none, false, false},
      {"move with two positional names",
       line({"-move", "/a/one.txt", "/b/two", "/c/three name"}),
       true,
       Request::Move,
       {"/a/one.txt", "/b/two", "/c/three name"},
       none,
       none,
       none,
       false,
       false},
      {"share",
       line({"-share", "/s/f.txt"}),
       true,
       Request::Share,
       {},
       "/s/f.txt",
       none,
       none,
       false,
       false},
      {"show wins over share and quit",
       line({"-share", "/x", "-quit", "-show"}),
       true,
       Request::Show,
       {},
       none,
       none,
       none,
       false,
       false},
      {"widget wins over move",
       line({"-move", "/x", "-widget"}),
       true,
       Request::Widget,
       {},
       none,
       none,
       none,
       false,
       false},
      {"move wins over share",
       line({"-share", "/s", "-move", "/m"}),
       true,
       Request::Move,
       {"/m"},
       none,
       none,
       none,
       false,
       false},
      {"placeholder and offline together",
       line({"-offline", "/o.txt", "-placeholder", "/p.txt"}),
       true,
       Request::None,
       {},
       none,
       "/p.txt",
       "/o.txt",
       false,
       false},
      {"uninstall", line({"-uninstall"}), true, Request::None, {}, none, none, none, true, false},
      {"quit", line({"-quit"}), true, Request::None, {}, none, none, none, false, true},
      {"uninstall with quit",
       line({"-uninstall", "-quit"}),
       true,
       Request::None,
       {},
       none,
       none,
       none,
       true,
       true},
      {"a name with spaces and a dash inside",
       line({"-placeholder", "/d/a -quit b.txt"}),
       true,
       Request::None,
       {},
       none,
       "/d/a -quit b.txt",
       none,
       false,
       false},
      {"single dash words are whole words",
       line({"-s"}),
       false,
       Request::None,
       {},
       none,
       none,
       none,
       false,
       false},
      {"unknown option",
       line({"-show", "-bogus"}),
       false,
       Request::None,
       {},
       none,
       none,
       none,
       false,
       false},
      {"missing value", line({"-share"}), false, Request::None, {}, none, none, none, false, false},
      {"missing value of placeholder",
       line({"-quit", "-placeholder"}),
       false,
       Request::None,
       {},
       none,
       none,
       none,
       false,
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const PVCommandLine parsed = PVCommandLine::parse(c.arguments);
    EXPECT_EQ(parsed.valid, c.valid);
    EXPECT_EQ(parsed.request, c.request);
    EXPECT_EQ(parsed.moveFiles, c.moveFiles);
    EXPECT_EQ(parsed.shareFile, c.share.isNull() ? QString() : c.share);
    EXPECT_EQ(parsed.placeholder, !c.placeholder.isNull());
    EXPECT_EQ(parsed.placeholderFile, c.placeholder.isNull() ? QString() : c.placeholder);
    EXPECT_EQ(parsed.offline, !c.offline.isNull());
    EXPECT_EQ(parsed.offlineFile, c.offline.isNull() ? QString() : c.offline);
    EXPECT_EQ(parsed.uninstall, c.uninstall);
    EXPECT_EQ(parsed.quit, c.quit);
  }
  EXPECT_FALSE(PVCommandLine::parse(QStringList()).valid);
}

// Paths given from outside reach the placeholder layer only when they name an item of
// the sync folder that the state database knows.
TEST(PVSyncItemLookup, OnlyKnownItemsInsideTheSyncFolder) {
  QTemporaryDir temp;
  ASSERT_TRUE(temp.isValid());
  const QString root = temp.path() + QStringLiteral("/Parvel");
  const QString outside = temp.path() + QStringLiteral("/Elsewhere");
  ASSERT_TRUE(QDir().mkpath(root + QStringLiteral("/Docs")));
  ASSERT_TRUE(QDir().mkpath(outside));
  // A folder beside the sync folder whose name begins with the sync folder's.
  ASSERT_TRUE(QDir().mkpath(temp.path() + QStringLiteral("/ParvelX")));
  for (const QString& file :
       {root + QStringLiteral("/Docs/known.txt"), root + QStringLiteral("/Docs/new.txt"),
        outside + QStringLiteral("/secret.txt"), temp.path() + QStringLiteral("/ParvelX/a.txt")}) {
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  }
  ASSERT_TRUE(QFile::link(outside + QStringLiteral("/secret.txt"),
                          root + QStringLiteral("/Docs/link.txt")));
  ASSERT_TRUE(QFile::link(outside, root + QStringLiteral("/Out")));

  // What the state database holds, in its record form.
  const QSet<QString> records{QStringLiteral("Docs\\"), QStringLiteral("Docs\\known.txt"),
                              QStringLiteral("Docs\\link.txt"), QStringLiteral("Out\\secret.txt")};
  QStringList asked;
  const pv::ui::PVSyncItemLookup::Known known = [&](const pv::PVRecordPath& record) {
    asked.append(QString::fromStdString(record.text()));
    return records.contains(QString::fromStdString(record.text()));
  };
  const std::string syncRoot = (root + QLatin1Char('/')).toStdString();

  struct Case {
    const char* name;
    QString given;
    QString expected;  // empty: refused
  };
  const Case cases[] = {
      {"a known file", root + QStringLiteral("/Docs/known.txt"),
       root + QStringLiteral("/Docs/known.txt")},
      {"a known folder", root + QStringLiteral("/Docs"), root + QStringLiteral("/Docs")},
      {"a known file through ..", root + QStringLiteral("/Docs/../Docs/known.txt"),
       root + QStringLiteral("/Docs/known.txt")},
      {"a file the database does not know", root + QStringLiteral("/Docs/new.txt"), QString()},
      {"a file that does not exist", root + QStringLiteral("/Docs/gone.txt"), QString()},
      {"the sync folder itself", root, QString()},
      {"a file outside", outside + QStringLiteral("/secret.txt"), QString()},
      {"climbing out with ..", root + QStringLiteral("/../Elsewhere/secret.txt"), QString()},
      {"a link inside pointing outside", root + QStringLiteral("/Docs/link.txt"), QString()},
      {"a linked folder pointing outside", root + QStringLiteral("/Out/secret.txt"), QString()},
      {"a sibling folder with the same prefix", temp.path() + QStringLiteral("/ParvelX/a.txt"),
       QString()},
      {"an empty path", QString(), QString()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(pv::ui::PVSyncItemLookup::knownItem(c.given, syncRoot, known, "test"), c.expected);
  }
  // Only locations inside the sync folder were ever looked up, in the database's form.
  EXPECT_EQ(asked,
            (QStringList{QStringLiteral("Docs\\known.txt"), QStringLiteral("Docs\\"),
                         QStringLiteral("Docs\\known.txt"), QStringLiteral("Docs\\new.txt")}));
  // Without a sync folder nothing is accepted.
  EXPECT_TRUE(pv::ui::PVSyncItemLookup::knownItem(root + QStringLiteral("/Docs/known.txt"), "",
                                                  known, "test")
                  .isEmpty());
}
