/*
 * Answers questions about the desktop from environment variables, Qt's platform name, a short X11
 * connection and the xdg-mime tool. The platform helpers decide between Wayland and X11, and both
 * the window-manager type and the compositing answer build on them. The folder handler's name
 * takes two steps: xdg-mime prints a desktop entry's file name, and the entry is then read for its
 * Name. Nothing is cached, so each call asks again.
 */
#include "platform/PVDesktopEnvironment.h"

#include <xcb/xcb.h>

#include <QFile>
#include <QGuiApplication>
#include <QProcess>
#include <QStandardPaths>
#include <QTextStream>
#include <cstdlib>

namespace pv {
namespace platform {

namespace {

// The variable may hold a colon-separated list such as "ubuntu:GNOME", which is why the caller
// searches inside it rather than comparing the whole text.
QString currentDesktop() { return QString::fromLocal8Bit(qgetenv("XDG_CURRENT_DESKTOP")); }

// The platform Qt uses, or will use when the application object does not exist yet
// (the same order of preference as Qt's: QT_QPA_PLATFORM, then Wayland, then X11).
QString platformName() {
  if (qGuiApp) return QGuiApplication::platformName();
  const QString requested = QString::fromLocal8Bit(qgetenv("QT_QPA_PLATFORM"));
  // Keeps the first platform of a fallback list and drops its options: "wayland;xcb" gives
  // "wayland", and "offscreen:key=value" gives "offscreen".
  if (!requested.isEmpty())
    return requested.section(QLatin1Char(':'), 0, 0).section(QLatin1Char(';'), 0, 0);
  if (!qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY")) return QStringLiteral("wayland");
  if (!qEnvironmentVariableIsEmpty("DISPLAY")) return QStringLiteral("xcb");
  return QString();
}

// A prefix test, because Qt also has platform names such as "wayland-egl".
bool onWayland() { return platformName().startsWith(QLatin1String("wayland")); }
bool onX11() { return platformName() == QLatin1String("xcb"); }

}  // namespace

int PVDesktopEnvironment::windowManagerType(QString& name) {
  const QString desktop = currentDesktop();
  const bool wayland = onWayland();
  const bool x11 = onX11();
  int type = 0;
  if (wayland || x11) {
    // The tests below are independent, so the last match wins: a list naming both Unity and KDE
    // ends as 6. "ubuntu:GNOME" matches none and stays 4.
    type = 4;
    if (desktop.contains(QLatin1String("Unity"), Qt::CaseInsensitive)) type = 3;
    if (desktop.contains(QLatin1String("Pantheon"), Qt::CaseInsensitive)) type = 5;
    if (desktop.contains(QLatin1String("KDE"), Qt::CaseInsensitive)) type = 6;
  }
  QString session = wayland ? QStringLiteral("Wayland")
                    : x11   ? QStringLiteral("X11")
                            : platformName();
  if (session.isEmpty()) session = QStringLiteral("no display");
  name = (desktop.isEmpty() ? QStringLiteral("Unknown desktop") : desktop) +
         QStringLiteral(" on ") + session +
         (compositingEnabled() ? QStringLiteral(" (composited)")
                               : QStringLiteral(" (not composited)"));
  return type;
}

bool PVDesktopEnvironment::compositingEnabled() {
  if (onWayland()) return true;
  if (onX11()) return x11SelectionOwned("_NET_WM_CM_S");
  return false;
}

bool PVDesktopEnvironment::x11SelectionOwned(const char* prefix) {
  int screen = 0;
  // Fills `screen` from DISPLAY: ":0.1" gives 1, so the prefix "_NET_WM_CM_S" becomes
  // "_NET_WM_CM_S1" below.
  xcb_connection_t* connection = xcb_connect(nullptr, &screen);
  if (!connection || xcb_connection_has_error(connection)) {
    // A failed xcb_connect still returns a connection object, in an error state, that has to be
    // released.
    if (connection) xcb_disconnect(connection);
    return false;
  }
  const QByteArray atomName = QByteArray(prefix) + QByteArray::number(screen);
  bool owned = false;
  // Only an existing atom: a selection nobody ever named has no owner.
  xcb_intern_atom_reply_t* atom = xcb_intern_atom_reply(
      connection, xcb_intern_atom(connection, 1, atomName.size(), atomName.constData()), nullptr);
  if (atom && atom->atom != XCB_ATOM_NONE) {
    xcb_get_selection_owner_reply_t* owner = xcb_get_selection_owner_reply(
        connection, xcb_get_selection_owner(connection, atom->atom), nullptr);
    if (owner) {
      owned = owner->owner != XCB_WINDOW_NONE;
      // XCB replies are allocated with malloc and belong to the caller.
      free(owner);
    }
  }
  free(atom);
  xcb_disconnect(connection);
  return owned;
}

QString PVDesktopEnvironment::desktopEntryName(const QString& desktopFileId) {
  // Only a bare file name is looked up; a slash could lead the search out of the applications
  // folders.
  if (desktopFileId.isEmpty() || desktopFileId.contains(QLatin1Char('/'))) return {};
  const QString path = QStandardPaths::locate(QStandardPaths::ApplicationsLocation, desktopFileId);
  if (path.isEmpty()) return {};
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) return {};
  QTextStream in(&file);
  bool inEntry = false;
  while (!in.atEnd()) {
    const QString line = in.readLine().trimmed();
    if (line.startsWith(QLatin1Char('['))) {
      // Other groups, such as "[Desktop Action new-window]", carry a Name of their own that must
      // not be taken for the program's.
      inEntry = line == QLatin1String("[Desktop Entry]");
      continue;
    }
    // Translated keys such as "Name[de]=" do not match this prefix, so the result is the
    // untranslated name. The 5 is the length of "Name=".
    if (inEntry && line.startsWith(QLatin1String("Name="))) return line.mid(5).trimmed();
  }
  return {};
}

QString PVDesktopEnvironment::fileManagerName() {
  QProcess query;
  query.start(QStringLiteral("xdg-mime"), {QStringLiteral("query"), QStringLiteral("default"),
                                           QStringLiteral("inode/directory")});
  QString entry;
  // These waits block the calling thread: with the one after the kill, up to five seconds if the
  // tool hangs.
  if (query.waitForStarted(2000) && query.waitForFinished(2000) &&
      query.exitStatus() == QProcess::NormalExit && query.exitCode() == 0) {
    entry = QString::fromLocal8Bit(query.readAllStandardOutput()).trimmed();
  } else {
    // Also reached when the tool never started or exited with an error, where there is nothing
    // left to kill. `entry` stays empty then, and the name falls back to "Files".
    query.kill();
    query.waitForFinished(1000);
  }
  const QString name = desktopEntryName(entry);
  return name.isEmpty() ? QStringLiteral("Files") : name;
}

}  // namespace platform
}  // namespace pv
