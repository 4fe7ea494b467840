#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QSet>
#include <QTemporaryDir>

#include <fcntl.h>
#include <unistd.h>

#include "app/PVCommandLine.h"
#include "runtime/fs/OVPath.h"
#include "runtime/platform/fs/OVNativePath.h"
#include "services/PVSyncItemLookup.h"

namespace {

using pv::ui::PVCommandLine;
using Request = PVCommandLine::Request;

QStringList line(std::initializer_list<const char*> words) {
  QStringList list{QStringLiteral("/usr/bin/parvelfs")};
  for (const char* word : words) list.append(QString::fromUtf8(word));
  return list;
}

}  // namespace

namespace {

// What a parsed line holds, every field that differs from an empty line's: "invalid",
// the request, "move=[a|b]", "share=", "placeholder=", "offline=", "uninstall", "quit".
std::string describe(const PVCommandLine& parsed) {
  QStringList parts;
  if (!parsed.valid) parts << "invalid";
  switch (parsed.request) {
    case Request::None:
      break;
    case Request::Show:
      parts << "show";
      break;
    case Request::Widget:
      parts << "widget";
      break;
    case Request::Move:
      parts << "move";
      break;
    case Request::Share:
      parts << "share";
      break;
  }
  if (!parsed.moveFiles.isEmpty()) parts << "move=[" + parsed.moveFiles.join('|') + "]";
  if (!parsed.shareFiles.isEmpty()) parts << "share=[" + parsed.shareFiles.join('|') + "]";
  if (parsed.placeholder || !parsed.placeholderFiles.isEmpty()) {
    parts << QString("placeholder%1=[%2]")
                 .arg(parsed.placeholder ? "" : "(unset)", parsed.placeholderFiles.join('|'));
  }
  if (parsed.offline || !parsed.offlineFiles.isEmpty()) {
    parts << QString("offline%1=[%2]")
                 .arg(parsed.offline ? "" : "(unset)", parsed.offlineFiles.join('|'));
  }
  if (parsed.uninstall) parts << "uninstall";
  if (parsed.quit) parts << "quit";
  return parts.join(' ').toStdString();
}

}  // namespace

// The table of command lines: which request wins, which values are taken, and which
// lines do nothing at all.
TEST(PVCommandLine, Table) {
  struct Case {
    const char* name;
    QStringList arguments;
    const char* expected;  // describe() of the parsed line
  };
  const Case cases[] = {
      {"program path alone", line({}), ""},
      {"no arguments at all", QStringList(), "invalid"},
      {"show", line({"-show"}), "show"},
      {"widget", line({"-widget"}), "widget"},
      {"move with two positional names", line({"-move", "/a/one.txt", "/b/two", "/c/three name"}),
       "move move=[/a/one.txt|/b/two|/c/three name]"},
      {"share", line({"-share", "/s/f.txt"}), "share share=[/s/f.txt]"},
      {"share of a selection", line({"-share", "/s/a", "/s/b"}), "share share=[/s/a|/s/b]"},
      {"show wins over share and quit", line({"-share", "/x", "-quit", "-show"}), "show"},
      {"widget wins over move", line({"-move", "/x", "-widget"}), "widget"},
      {"move wins over share", line({"-share", "/s", "-move", "/m"}), "move move=[/m]"},
      {"placeholder and offline together", line({"-offline", "/o.txt", "-placeholder", "/p.txt"}),
       "placeholder=[/p.txt] offline=[/o.txt]"},
      // A file manager's verb gives the whole selection: every name is taken.
      {"placeholder of four names",
       line({"-placeholder", "/d/1.jpg", "/d/2.jpg", "/d/3.jpg", "/d/4.jpg"}),
       "placeholder=[/d/1.jpg|/d/2.jpg|/d/3.jpg|/d/4.jpg]"},
      {"offline of two names", line({"-offline", "/d/a", "/d/b"}), "offline=[/d/a|/d/b]"},
      {"placeholder given twice", line({"-placeholder", "/a", "-placeholder", "/b"}),
       "placeholder=[/a|/b]"},
      {"names after two options that take names",
       line({"-placeholder", "/a", "-offline", "/b", "/c"}), "invalid"},
      {"names after no option that takes names", line({"-quit", "/a"}), "invalid"},
      {"uninstall", line({"-uninstall"}), "uninstall"},
      {"quit", line({"-quit"}), "quit"},
      {"uninstall with quit", line({"-uninstall", "-quit"}), "uninstall quit"},
      {"a name with spaces and a dash inside", line({"-placeholder", "/d/a -quit b.txt"}),
       "placeholder=[/d/a -quit b.txt]"},
      {"single dash words are whole words", line({"-s"}), "invalid"},
      {"unknown option", line({"-show", "-bogus"}), "invalid"},
      {"missing value", line({"-share"}), "invalid"},
      {"missing value of placeholder", line({"-quit", "-placeholder"}), "invalid"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(describe(PVCommandLine::parse(c.arguments)), c.expected);
  }
}

// What a start answers on the terminal before anything else: help and the version on
// standard output with success, a word the program does not take on standard error with
// failure; every other line goes on to start the program.
TEST(PVCommandLine, AnswersOnTheTerminal) {
  struct Case {
    const char* name;
    QStringList arguments;
    const char* expected;  // "" (starts), "help", "version" or "error: <first error line>"
  };
  const Case cases[] = {
      {"no option", line({}), ""},
      {"--help", line({"--help"}), "help"},
      {"-help", line({"-help"}), "help"},
      {"-h", line({"-h"}), "help"},
      {"help after another word", line({"-show", "--help"}), "help"},
      {"--version", line({"--version"}), "version"},
      {"-version", line({"-version"}), "version"},
      {"-silent", line({"-silent"}), ""},
      {"-move with names", line({"-move", "/a", "/b"}), ""},
      {"-share", line({"-share", "/s"}), ""},
      {"-placeholder with names", line({"-placeholder", "/a", "/b"}), ""},
      {"-offline with names", line({"-offline", "/a", "/b"}), ""},
      {"names after two options that take names",
       line({"-placeholder", "/a", "-offline", "/b", "/c"}),
       "error: parvelfs: Unexpected argument '/c'."},
      {"-uninstall", line({"-uninstall"}), ""},
      {"Qt's own options", line({"-platform", "offscreen", "-style=Fusion", "-reverse", "-show"}),
       ""},
      {"an unknown word", line({"-bogus"}), "error: parvelfs: Unknown option 'bogus'."},
      {"an unknown word after a known one", line({"-show", "--frobnicate"}),
       "error: parvelfs: Unknown option 'frobnicate'."},
      {"a missing value", line({"-share"}), "error: parvelfs: Missing value after '-share'."},
      {"a stray name", line({"-show", "extra"}), "error: parvelfs: Unexpected argument 'extra'."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const PVCommandLine::Answer answer = PVCommandLine::answer(c.arguments, "14.3.0");
    std::string got;
    if (!answer.answered) {
      EXPECT_TRUE(answer.output.isEmpty() && answer.error.isEmpty());
    } else if (answer.exitCode != 0) {
      EXPECT_TRUE(answer.output.isEmpty());
      got = "error: " + answer.error.section(QLatin1Char('\n'), 0, 0).toStdString();
    } else if (answer.output.startsWith(QStringLiteral("Usage: parvelfs"))) {
      EXPECT_TRUE(answer.error.isEmpty());
      for (const char* word : {"-move", "-share", "-placeholder", "-offline", "-show", "-widget",
                               "-silent", "-quit", "-uninstall", "--help", "--version"}) {
        EXPECT_TRUE(answer.output.contains(QString::fromLatin1(word))) << word;
      }
      // Several files may be given.
      EXPECT_TRUE(answer.output.contains(QStringLiteral("-placeholder <file> [files...]")))
          << answer.output.toStdString();
      EXPECT_TRUE(answer.output.contains(QStringLiteral("-offline <file> [files...]")))
          << answer.output.toStdString();
      // A second "-widget" hides the window the first showed.
      EXPECT_TRUE(answer.output.contains(
          QStringLiteral("-widget                     Show the status window, or hide it "
                         "when shown\n")))
          << answer.output.toStdString();
      got = "help";
    } else if (answer.output == QStringLiteral("parvelfs 14.3.0\n")) {
      got = "version";
    } else {
      got = "unexpected: " + answer.output.toStdString();
    }
    EXPECT_EQ(got, c.expected);
  }
}

// The folder "-move" copies into is the server's word: it is taken only as a plain path
// inside the sync folder.
TEST(PVSyncItemLookup, DefaultFolderForMove) {
  struct Case {
    const char* name;
    ov::fs::OVPath folder;
    QString expected;  // null: refused
  };
  const auto relative = [](std::initializer_list<const char*> names) {
    ov::fs::OVPath path;
    for (const char* name : names) path.pushDirectory(name);
    return path;
  };
  const Case cases[] = {
      {"the sync folder itself", ov::fs::OVPath(), QStringLiteral("")},
      {"a folder", relative({"Files"}), QStringLiteral("Files/")},
      {"a name with @ and a blank", relative({"me@parvel.test", "My Files"}),
       QStringLiteral("me@parvel.test/My Files/")},
      {"climbing out", relative({"..", "me%40parvel.test"}), QString()},
      {"absolute", ov::fs::OVPath("/etc/"), QString()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const QString folder = pv::ui::PVSyncItemLookup::defaultFolder(c.folder, "test");
    EXPECT_EQ(folder.isNull(), c.expected.isNull());
    EXPECT_EQ(folder, c.expected);
  }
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
  // A refused item is named, as given, with the reason, for the user.
  for (const Case& c : cases) {
    if (!c.expected.isEmpty() || c.given.isEmpty()) continue;
    SCOPED_TRACE(c.name);
    QString refusal;
    EXPECT_FALSE(pv::ui::PVSyncItemLookup::knownRecord(c.given, syncRoot, known, "test", &refusal));
    EXPECT_TRUE(refusal.startsWith(c.given + QStringLiteral(" was left alone: ")))
        << refusal.toStdString();
  }
  // Without a sync folder nothing is accepted.
  EXPECT_TRUE(pv::ui::PVSyncItemLookup::knownItem(root + QStringLiteral("/Docs/known.txt"), "",
                                                  known, "test")
                  .isEmpty());
}

namespace {

// A folder this process serves a mount over is looked at through the real files under
// it, never through the mount. Here the visible folder does not exist at all: only the
// real files can answer.
TEST(PVSyncItemLookup, ReadsTheRealFilesOfAFolderThisProcessMountsOver) {
  QTemporaryDir temp;
  ASSERT_TRUE(temp.isValid());
  const QString visible = temp.path() + QStringLiteral("/Parvel");
  const QString real = temp.path() + QStringLiteral("/real");
  ASSERT_TRUE(QDir().mkpath(real + QStringLiteral("/Docs")));
  {
    QFile f(real + QStringLiteral("/Docs/known.txt"));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  }
  const int fd = ::open(real.toLocal8Bit().constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  ov::platform::fs::OVNativePath::cover(visible.toStdString(), fd);
  const pv::ui::PVSyncItemLookup::Known known = [](const pv::PVRecordPath& record) {
    return record.text() == "Docs\\known.txt" || record.text() == "Docs\\";
  };
  const std::string root = (visible + QLatin1Char('/')).toStdString();
  EXPECT_EQ(pv::ui::PVSyncItemLookup::knownItem(visible + QStringLiteral("/Docs/known.txt"), root,
                                                known, "test"),
            visible + QStringLiteral("/Docs/known.txt"));
  EXPECT_EQ(
      pv::ui::PVSyncItemLookup::knownItem(visible + QStringLiteral("/Docs/"), root, known, "test"),
      visible + QStringLiteral("/Docs"))
      << "a folder is told from a file by its real entry";
  EXPECT_TRUE(pv::ui::PVSyncItemLookup::knownItem(visible + QStringLiteral("/Docs/gone.txt"), root,
                                                  known, "test")
                  .isEmpty());
  ov::platform::fs::OVNativePath::uncover(visible.toStdString());
  ::close(fd);
}

}  // namespace
