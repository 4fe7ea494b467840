#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>
#include <cstdlib>

#include "platform/PVDesktopEnvironment.h"

using pv::platform::PVDesktopEnvironment;

namespace {

void write(const QString& path, const QByteArray& text) {
  QDir().mkpath(QFileInfo(path).path());
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write(text);
}

// A private X server (Xvfb, the display it picked itself) for the life of a test.
// Started with -noreset: a server that resets when its last client leaves refuses the
// next connection for a moment, and the test connects and leaves several times.
class PrivateXServer {
 public:
  PrivateXServer() {
    server.start(QStringLiteral("Xvfb"),
                 {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-noreset"),
                  QStringLiteral("-nolisten"), QStringLiteral("tcp"), QStringLiteral("-screen"),
                  QStringLiteral("0"), QStringLiteral("320x240x24")});
    if (!server.waitForStarted(30000)) return;
    QElapsedTimer clock;
    clock.start();
    QByteArray out;
    while (!out.contains('\n') && clock.elapsed() < 60000 && server.state() == QProcess::Running) {
      server.waitForReadyRead(1000);
      out += server.readAllStandardOutput();
    }
    if (out.contains('\n')) display = ":" + out.trimmed();
  }
  ~PrivateXServer() {
    server.terminate();
    if (!server.waitForFinished(30000)) server.kill();
    server.waitForFinished(30000);
  }
  QByteArray display;  // empty when the server did not start

 private:
  QProcess server;
};

// Restores DISPLAY when it goes.
class DisplayOverride {
 public:
  explicit DisplayOverride(const QByteArray& display)
      : had(qEnvironmentVariableIsSet("DISPLAY")), old(qgetenv("DISPLAY")) {
    qputenv("DISPLAY", display);
  }
  ~DisplayOverride() {
    if (had) {
      qputenv("DISPLAY", old);
    } else {
      qunsetenv("DISPLAY");
    }
  }

 private:
  bool had;
  QByteArray old;
};

}  // namespace

TEST(PVDesktopEnvironment, FileManagerIsTheDefaultFolderHandler) {
  QTemporaryDir root;
  ASSERT_TRUE(root.isValid());
  const QByteArray config = (root.path() + QStringLiteral("/config")).toLocal8Bit();
  const QByteArray data = (root.path() + QStringLiteral("/data")).toLocal8Bit();
  write(root.path() + QStringLiteral("/config/mimeapps.list"),
        "[Default Applications]\ninode/directory=org.example.Files.desktop\n");
  write(root.path() + QStringLiteral("/data/applications/org.example.Files.desktop"),
        // xdg-mime takes a handler only when its program exists.
        "[Desktop Entry]\nType=Application\nName=Example Files\nExec=true %U\n"
        "[Desktop Action Window]\nName=New Window\n");
  const QByteArray oldConfig = qgetenv("XDG_CONFIG_HOME");
  const QByteArray oldData = qgetenv("XDG_DATA_HOME");
  const QByteArray oldDirs = qgetenv("XDG_DATA_DIRS");
  qputenv("XDG_CONFIG_HOME", config);
  qputenv("XDG_DATA_HOME", data);
  qputenv("XDG_DATA_DIRS", data);

  EXPECT_EQ(PVDesktopEnvironment::desktopEntryName(QStringLiteral("org.example.Files.desktop")),
            QStringLiteral("Example Files"));
  EXPECT_TRUE(PVDesktopEnvironment::desktopEntryName(QStringLiteral("missing.desktop")).isEmpty());
  EXPECT_TRUE(PVDesktopEnvironment::desktopEntryName(QStringLiteral("../x.desktop")).isEmpty());
  EXPECT_EQ(PVDesktopEnvironment::fileManagerName(), QStringLiteral("Example Files"));

  // No default handler: a plain word rather than another system's file manager.
  QFile::remove(root.path() + QStringLiteral("/config/mimeapps.list"));
  EXPECT_EQ(PVDesktopEnvironment::fileManagerName(), QStringLiteral("Files"));

  qputenv("XDG_CONFIG_HOME", oldConfig);
  qputenv("XDG_DATA_HOME", oldData);
  qputenv("XDG_DATA_DIRS", oldDirs);
}

TEST(PVDesktopEnvironment, OffscreenIsNoDesktop) {
  QString name;
  EXPECT_EQ(PVDesktopEnvironment::windowManagerType(name), 0);
  EXPECT_TRUE(name.contains(QLatin1String("offscreen"))) << name.toStdString();
  EXPECT_TRUE(name.endsWith(QLatin1String("(not composited)"))) << name.toStdString();
  EXPECT_FALSE(PVDesktopEnvironment::compositingEnabled());
}

// The selection query asks the X server itself: nobody owns a fresh selection, a client
// that takes it makes it owned, and no reachable server means not owned.
TEST(PVDesktopEnvironment, X11SelectionOwnerIsAskedOfTheServer) {
  PrivateXServer x;
  if (x.display.isEmpty()) GTEST_SKIP() << "Xvfb did not start";
  DisplayOverride useIt(x.display);
  const char* prefix = "_PARVELFS_TEST_S";
  EXPECT_FALSE(PVDesktopEnvironment::x11SelectionOwned(prefix));
  EXPECT_FALSE(PVDesktopEnvironment::x11SelectionOwned("_NET_SYSTEM_TRAY_S"))
      << "a bare X server has no tray";

  // Another client takes "<prefix><screen>", as a tray or a compositor would.
  int screenNumber = 0;
  xcb_connection_t* owner = xcb_connect(x.display.constData(), &screenNumber);
  ASSERT_FALSE(xcb_connection_has_error(owner));
  xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(owner));
  for (int i = 0; i < screenNumber; ++i) xcb_screen_next(&screens);
  const xcb_window_t window = xcb_generate_id(owner);
  xcb_create_window(owner, XCB_COPY_FROM_PARENT, window, screens.data->root, 0, 0, 1, 1, 0,
                    XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, 0, nullptr);
  const QByteArray name = QByteArray(prefix) + QByteArray::number(screenNumber);
  xcb_intern_atom_reply_t* atom = xcb_intern_atom_reply(
      owner, xcb_intern_atom(owner, 0, name.size(), name.constData()), nullptr);
  ASSERT_NE(atom, nullptr);
  xcb_set_selection_owner(owner, window, atom->atom, XCB_CURRENT_TIME);
  free(atom);
  xcb_flush(owner);
  // The request is done once a round trip after it has come back.
  free(xcb_get_input_focus_reply(owner, xcb_get_input_focus(owner), nullptr));
  EXPECT_TRUE(PVDesktopEnvironment::x11SelectionOwned(prefix));
  EXPECT_FALSE(PVDesktopEnvironment::x11SelectionOwned("_PARVELFS_OTHER_S"));

  // The owner leaves: the selection is free again once the server has seen it go.
  xcb_disconnect(owner);
  QElapsedTimer clock;
  clock.start();
  while (PVDesktopEnvironment::x11SelectionOwned(prefix) && clock.elapsed() < 30000) {
    QThread::msleep(20);
  }
  EXPECT_FALSE(PVDesktopEnvironment::x11SelectionOwned(prefix));

  DisplayOverride nowhere(QByteArray("/nonexistent/parvelfs-no-x:0"));
  EXPECT_FALSE(PVDesktopEnvironment::x11SelectionOwned(prefix));
}
