/*
 * Renders a window into a PNG file, creating the folder first because saving an image does not
 * make missing folders.
 */
#include "PVDialogDriver.h"

#include <QDir>
#include <QImage>

void PVDialogDriver::screenshot(QQuickWindow* window, const QString& name) {
  QString folder = QString::fromLocal8Bit(qgetenv("PARVELFS_SCREENSHOTS"));
  if (folder.isEmpty()) folder = QStringLiteral(PARVELFS_SCREENSHOT_DIR);
  QDir().mkpath(folder);
  window->grabWindow().save(folder + QLatin1Char('/') + name + QStringLiteral(".png"));
}
