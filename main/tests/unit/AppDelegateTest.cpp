/*
 * Checks the helpers of AppDelegate that work out the program's per-user paths, word its log and
 * scale texts, keep its data folder private and decide which sync folder an uninstall may remove.
 * The path tests point environment variables at temporary folders through ScopedEnv, call the
 * static helpers, then compare the returned paths or the real mode bits on disk. The environment
 * has to be set before the helper is called, and it comes back when the guard leaves its scope.
 * The cases sit in tables, so a new rule is usually a new row.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <sys/stat.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <functional>

#include "app/AppDelegate.h"

namespace {

// Sets an environment variable for the scope, restoring the earlier value.
class ScopedEnv {
 public:
  // The initialisers save the earlier state before the body changes the variable. A null value
  // unsets it, whereas an empty but non-null one sets it to an empty string.
  ScopedEnv(const char* name, const QByteArray& value)
      : _name(name), _had(qEnvironmentVariableIsSet(name)), _old(qgetenv(name)) {
    if (value.isNull()) {
      qunsetenv(name);
    } else {
      qputenv(name, value);
    }
  }
  // The flag decides, not the saved value, so a variable that was set but empty comes back set
  // rather than missing.
  ~ScopedEnv() {
    if (_had) {
      qputenv(_name, _old);
    } else {
      qunsetenv(_name);
    }
  }

 private:
  // Only the pointer is kept, so the name must outlive the guard; the string literals used here
  // do.
  const char* _name;
  bool _had;
  QByteArray _old;
};

}  // namespace

// Walks the order of choice for the lock: the runtime folder if it exists and is short enough,
// then the data folder if short enough, then a private folder in the temporary folder.
TEST(AppDelegate, PerUserLocations) {
  QTemporaryDir folder;
  ASSERT_TRUE(folder.isValid());
  const QString shortData = folder.path() + QStringLiteral("/data");
  // The 120-character name alone is over the 107-byte limit checked below, however short the
  // temporary folder's path is.
  const QString longData = folder.path() + QLatin1Char('/') + QString(120, QLatin1Char('d'));
  const QString runtime = folder.path() + QStringLiteral("/run");
  QDir().mkpath(runtime);
  // TMPDIR is left alone in this test, so this lies in the real temporary folder and not under
  // `folder`.
  const QString privateTemp =
      QDir::tempPath() + QStringLiteral("/parvelfs-") + QString::number(getuid());
  struct Case {
    const char* name;
    QString dataHome;
    QString runtimeDir;  // null: unset
    QString lockFolder;
  };
  const Case cases[] = {
      {"runtime folder", shortData, runtime, runtime},
      {"no runtime folder, short data folder", shortData, QString(),
       shortData + QStringLiteral("/Parvel/Foldwise")},
      {"no runtime folder, long data folder", longData, QString(), privateTemp},
      {"runtime folder that does not exist", shortData, runtime + QStringLiteral("/gone"),
       shortData + QStringLiteral("/Parvel/Foldwise")},
      {"runtime folder too long for a socket", shortData, longData,
       shortData + QStringLiteral("/Parvel/Foldwise")},
  };
  for (const Case& c : cases) {
    ScopedEnv data("XDG_DATA_HOME", c.dataHome.toLocal8Bit());
    ScopedEnv run("XDG_RUNTIME_DIR",
                  c.runtimeDir.isNull() ? QByteArray() : c.runtimeDir.toLocal8Bit());
    // Data folder and settings stay under XDG_DATA_HOME in every case; only the lock moves when
    // the path is too long.
    EXPECT_EQ(AppDelegate::dataFolder(), c.dataHome + QStringLiteral("/Parvel/Foldwise")) << c.name;
    EXPECT_EQ(AppDelegate::settingsFile(),
              c.dataHome + QStringLiteral("/Parvel/Foldwise/settings.ini"))
        << c.name;
    EXPECT_EQ(AppDelegate::lockFile(), c.lockFolder + QStringLiteral("/halden.orvane.parvel.lock"))
        << c.name;
    // A Unix socket path on Linux has 108 bytes including the closing zero. The lock's name with
    // its slash takes 26 bytes and ".socket" 7, which leaves 74 for the folder. It is counted in
    // encoded bytes, not characters.
    EXPECT_LE((AppDelegate::lockFile() + QStringLiteral(".socket")).toLocal8Bit().size(), 107)
        << c.name;
  }
  // The private folder is the user's alone.
  EXPECT_EQ(QFileInfo(privateTemp).permissions() &
                (QFileDevice::ReadGroup | QFileDevice::ReadOther | QFileDevice::WriteOther),
            QFileDevice::Permissions());
}

// Without a runtime folder and with a data folder too deep for a socket, the lock goes
// to a private folder of the temporary folder: one made fresh, or one of the user's that
// nobody else may write to. Anything else there is left as it is, and there is no lock
// (the program does not start).
TEST(AppDelegate, PrivateTemporaryFolderIsCheckedWithoutFollowingLinks) {
  QTemporaryDir folder;
  ASSERT_TRUE(folder.isValid());
  const QString longData = folder.path() + QLatin1Char('/') + QString(120, QLatin1Char('d'));
  const QString target = folder.path() + QStringLiteral("/target");
  ASSERT_TRUE(QDir().mkpath(target));
  // Set explicitly because the umask shapes what mkpath makes; the end of the test compares
  // against exactly this mode.
  ASSERT_EQ(::chmod(QFile::encodeName(target).constData(), 0755), 0);
  struct Case {
    const char* name;
    // Makes what lies at `path` before the start.
    std::function<void(const QString& path)> plant;
    const char* problem;  // null: the folder is taken
  };
  const Case cases[] = {
      {"nothing there", [](const QString&) {}, nullptr},
      {"a private folder of the user's",
       [](const QString& path) {
         ASSERT_TRUE(QDir().mkpath(path));
         // Readable by others but writable only by the user: such a folder is accepted, and the
         // check below expects it tightened to 0700.
         ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), 0755), 0);
       },
       nullptr},
      {"a link to a folder", [&](const QString& path) { ASSERT_TRUE(QFile::link(target, path)); },
       "symbolic link"},
      {"a folder others may write to",
       [](const QString& path) {
         ASSERT_TRUE(QDir().mkpath(path));
         // Needs chmod, as a usual umask would strip the write bits that this case is about.
         ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), 0777), 0);
       },
       "others may write to it"},
      {"a file", [](const QString& path) { ASSERT_TRUE(QFile(path).open(QIODevice::WriteOnly)); },
       "not a folder"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The private folder's name depends only on the user id, so each case gets its own temporary
    // folder to keep what one plants away from the next.
    QTemporaryDir temp;
    ASSERT_TRUE(temp.isValid());
    ScopedEnv tmp("TMPDIR", QFile::encodeName(temp.path()));
    ScopedEnv data("XDG_DATA_HOME", longData.toLocal8Bit());
    ScopedEnv run("XDG_RUNTIME_DIR", QByteArray());
    const QString path = temp.path() + QStringLiteral("/parvelfs-") + QString::number(getuid());
    // A failing ASSERT inside plant leaves only that lambda; the checks below still run.
    c.plant(path);
    QString problem;
    const QString lock = AppDelegate::lockFile(&problem);
    if (c.problem == nullptr) {
      EXPECT_EQ(lock, path + QStringLiteral("/halden.orvane.parvel.lock"));
      struct stat info {};
      // lstat does not follow links, so a link put in the folder's place would not pass as a
      // folder.
      ASSERT_EQ(::lstat(QFile::encodeName(path).constData(), &info), 0);
      EXPECT_TRUE(S_ISDIR(info.st_mode));
      EXPECT_EQ(info.st_mode & 07777, 0700u);
    } else {
      EXPECT_TRUE(lock.isEmpty()) << lock.toStdString();
      EXPECT_TRUE(problem.contains(path)) << problem.toStdString();
      EXPECT_TRUE(problem.contains(QString::fromLatin1(c.problem))) << problem.toStdString();
    }
  }
  // The link's target was not touched.
  struct stat info {};
  ASSERT_EQ(::stat(QFile::encodeName(target).constData(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0755u);
  EXPECT_TRUE(QDir(target).isEmpty());
}

TEST(AppDelegate, LogNameStartLineAndScaleFactors) {
  // tm_year counts from 1900 and tm_mon from 0, so 126 and 11 give 2026-12. The one-digit fields
  // show the padding with zeros.
  struct tm time {};
  time.tm_year = 126;
  time.tm_mon = 11;
  time.tm_mday = 4;
  time.tm_hour = 9;
  time.tm_min = 8;
  time.tm_sec = 7;
  EXPECT_TRUE(
      AppDelegate::logFile(time).endsWith(QStringLiteral("/Parvel/Foldwise/log-2026-12-04.ovlog")));
  EXPECT_EQ(AppDelegate::startLine(42, time, "GNOME on X11 (composited)"),
            "= [42] (2026-12-04 09:08:07) :> Running application 14.3.0 (x64) on GNOME on X11 "
            "(composited)\n");
  // A desktop name from outside cannot add a line of its own.
  EXPECT_EQ(AppDelegate::startLine(1, time, "X\n= forged").find("\n= forged"), std::string::npos);
  // The factor is the DPI over 96 with two decimals: 144 / 96 gives 1.50.
  EXPECT_EQ(AppDelegate::screenScaleFactorsText({144, 96}), QStringLiteral("1.50;1.00"));
  EXPECT_EQ(AppDelegate::screenScaleFactorsText({96}), QStringLiteral("1.00"));
  EXPECT_EQ(AppDelegate::screenScaleFactorsText({}), QString());
}

// Relies on no AppDelegate object existing in the test process. The message is compared letter by
// letter, so its spelling must stay in step.
TEST(AppDelegate, AccessorsWithoutAnApplicationObject) {
  for (const auto& call : std::initializer_list<std::function<void()>>{
           [] { AppDelegate::runtime(); }, [] { AppDelegate::mainUi(); },
           [] { AppDelegate::showTrayBalloon("t", "m"); }}) {
    try {
      call();
      ADD_FAILURE() << "no exception";
    } catch (const std::exception& e) {
      EXPECT_STREQ(e.what(), "Getting uninitilized runtime from AppDelegate!");
    }
  }
}

// The data folder holds the settings, the state database and the log: only its owner
// reads it, also when it was made earlier with wider rights.
TEST(AppDelegate, DataFolderIsPrivate) {
  QTemporaryDir folder;
  ASSERT_TRUE(folder.isValid());
  const ScopedEnv data("XDG_DATA_HOME", QFile::encodeName(folder.path()));
  const QString made = AppDelegate::dataFolder();
  ASSERT_TRUE(made.startsWith(folder.path()));
  // A failed stat gives 0, so a missing folder fails the comparison with 0700 too.
  const auto mode = [&made]() {
    struct stat st {};
    return ::stat(QFile::encodeName(made).constData(), &st) == 0 ? (st.st_mode & 07777) : 0u;
  };
  ASSERT_TRUE(AppDelegate::makeDataFolder());
  EXPECT_EQ(mode(), 0700u);
  ASSERT_EQ(::chmod(QFile::encodeName(made).constData(), 0755), 0);
  ASSERT_TRUE(AppDelegate::makeDataFolder());
  EXPECT_EQ(mode(), 0700u);
}

// Uninstall removes the sync folder only when this program made it: never "/", the home
// folder or a folder above it (also when reached through a link), never a symbolic link,
// never a folder without the marker.
TEST(AppDelegate, UninstallGuardsTheSyncFolder) {
  QTemporaryDir temp;
  ASSERT_TRUE(temp.isValid());
  // Resolved first, so that a link in the temporary folder's own path cannot influence the link
  // cases.
  const QString root = QFileInfo(temp.path()).canonicalFilePath();
  const QString home = root + QStringLiteral("/home/user");
  const ScopedEnv homeEnv("HOME", QFile::encodeName(home));
  const auto mark = [](const QString& folder) {
    QFile marker(folder + QStringLiteral("/.parvel"));
    return marker.open(QIODevice::WriteOnly) && marker.write("parvel\n") > 0;
  };
  for (const QString& folder : {home + QStringLiteral("/Parvel"), home + QStringLiteral("/Plain"),
                                root + QStringLiteral("/elsewhere/Parvel")}) {
    ASSERT_TRUE(QDir().mkpath(folder));
  }
  // Every folder on the way holds a marker, so that only the guard in question refuses.
  for (const QString& folder :
       {root, root + QStringLiteral("/home"), home, home + QStringLiteral("/Parvel"),
        root + QStringLiteral("/elsewhere/Parvel")}) {
    ASSERT_TRUE(mark(folder));
  }
  // The marker can be seen through this link, so a check for the marker alone would accept it.
  ASSERT_TRUE(QFile::link(home + QStringLiteral("/Parvel"), home + QStringLiteral("/Linked")));
  // Makes homes/user the home folder under another spelling. Its last part is a real folder, so
  // only resolving the whole path reveals it.
  ASSERT_TRUE(QFile::link(root + QStringLiteral("/home"), root + QStringLiteral("/homes")));

  struct Case {
    const char* name;
    QString syncPath;
    bool removed;
  };
  const Case cases[] = {
      {"the program's folder in the home folder", home + QStringLiteral("/Parvel/"), true},
      {"the program's folder elsewhere", root + QStringLiteral("/elsewhere/Parvel"), true},
      {"no folder named", QString(), false},
      {"the root folder", QStringLiteral("/"), false},
      {"the home folder", home + QStringLiteral("/"), false},
      {"the home folder written with dots", home + QStringLiteral("/Parvel/.."), false},
      {"a folder above the home folder", root + QStringLiteral("/home"), false},
      {"a folder above the home folder through a link", root + QStringLiteral("/homes"), false},
      {"the home folder through a linked folder above it", root + QStringLiteral("/homes/user"),
       false},
      {"a symbolic link to the program's folder", home + QStringLiteral("/Linked"), false},
      {"a folder without the marker", home + QStringLiteral("/Plain"), false},
      {"a folder that does not exist", home + QStringLiteral("/Gone"), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Nothing is deleted here: the helper returns the folder to remove, or an empty string as
    // refusal.
    const std::string kept = AppDelegate::ownSyncFolder(c.syncPath.toStdString());
    EXPECT_EQ(!kept.empty(), c.removed) << kept;
    if (c.removed) {
      // The accepted path comes back cleaned, so "/Parvel/" loses its trailing slash.
      EXPECT_EQ(kept, QDir::cleanPath(c.syncPath).toStdString());
    }
  }
}
