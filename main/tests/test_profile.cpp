// Writes a signed-in profile of the program for the runs under Xvfb, the way the sign-in
// wizard leaves it: settings.ini in the data folder of the current XDG folders with the
// server, the user, the protected password, the sync folder (created), start at log-in
// and the side-pane entry on.
//   parvelfs_test_profile <server> <user> <password> <sync folder>
#include <QCoreApplication>
#include <QDir>
#include <cstdio>

#include "app/AppDelegate.h"
#include "modules/core/src/PVSettings.h"

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  if (argc != 5) {
    std::fprintf(stderr, "usage: %s <server> <user> <password> <sync folder>\n", argv[0]);
    return 2;
  }
  QDir().mkpath(AppDelegate::dataFolder());
  QDir().mkpath(QString::fromLocal8Bit(argv[4]));
  pv::PVSettings settings(ov::fs::OVPath(AppDelegate::settingsFile().toStdString()));
  const bool written = settings.setServer(argv[1]) && settings.setPlainHttpConfirmed(true) &&
                       settings.setUserName(argv[2]) && settings.setUserPass(argv[3]) &&
                       settings.setSyncPath(argv[4]);
  settings.setFlag("Common", "startup", true);
  settings.setFlag("Common", "finderIntegration", true);
  if (!written || !settings.serialize()) {
    std::fprintf(stderr, "cannot write %s\n", qPrintable(AppDelegate::settingsFile()));
    return 1;
  }
  return 0;
}
