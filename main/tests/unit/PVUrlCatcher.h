#pragma once

#include <QDesktopServices>
#include <QObject>
#include <QStringList>
#include <QUrl>

// While it lives, the addresses the program hands to the desktop (QDesktopServices, and
// so Qt.openUrlExternally) for `scheme` land in `opened` instead of a browser.
class PVUrlCatcher : public QObject {
  Q_OBJECT

 public:
  explicit PVUrlCatcher(const QString& scheme = QStringLiteral("https")) : _scheme(scheme) {
    QDesktopServices::setUrlHandler(_scheme, this, "open");
  }
  ~PVUrlCatcher() override { QDesktopServices::unsetUrlHandler(_scheme); }

  QStringList opened;

 public Q_SLOTS:
  void open(const QUrl& url) { opened.append(url.toString()); }

 private:
  QString _scheme;
};
