// The start after the event loop runs, and the command line. These are the least forms
// that let the program start and quit; the sign-in flow builds on them.
#include <QCoreApplication>
#include <QTimer>

#include "app/AppDelegate.h"
#include "app/PVUIMain.h"
#include "runtime/base/OVLog.h"

void AppDelegate::deferredStart(bool silent) {
  starting = false;
  OV_LOG_INFO_LINE("Deferred start{0}\n", silent ? " (silent)" : "");
}

void AppDelegate::parseCommandLine(const QStringList& arguments, bool startNow) {
  if (!startNow) return;
  for (int i = 1; i < arguments.size(); ++i) {
    const QString& argument = arguments.at(i);
    if (argument == QLatin1String("-quit") || argument == QLatin1String("-uninstall")) {
      QTimer::singleShot(0, QCoreApplication::instance(), &QCoreApplication::quit);
      return;
    }
  }
}
