/*
 * Serves the window requests of the command line in the order given, through the hub's main
 * window; when nobody is signed in, the first request brings up the login dialog instead and ends
 * the scan.
 */
#include <QFileInfo>

#include "app/AppDelegate.h"
#include "app/PVUIMain.h"
#include "mainwindow/PVUIMainWindow.h"
#include "runtime/base/OVLog.h"

void AppDelegate::openWindowsFromCommandLine(const QStringList& arguments) {
  for (int i = 1; i < arguments.size(); ++i) {
    const QString& argument = arguments.at(i);
    const bool show = argument == QLatin1String("-show");
    // As the last argument "-share" has no path to take and is passed over.
    const bool share = argument == QLatin1String("-share") && i + 1 < arguments.size();
    if (!show && !share) continue;
    try {
      PVUIMain* hub = mainUi();
      if (!runtime()->isLoggedIn()) {
        Q_EMIT hub->showLoginDialog(-1);
        return;
      }
      if (show) {
        hub->mainWindow()->onOpenFoldwiseClicked();
      } else {
        Q_EMIT hub->mainWindow()->showShareDialog(QFileInfo(arguments.at(++i)).absoluteFilePath());
      }
    } catch (const std::exception& error) {
      OV_LOG_ERROR_LINE("Command line {0}: {1}\n", argument.toStdString(), error.what());
    }
  }
}
