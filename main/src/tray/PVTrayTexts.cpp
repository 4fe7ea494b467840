#include "tray/PVTrayTexts.h"

#include <QCoreApplication>
#include <QLocale>
#include <algorithm>

namespace pv {
namespace ui {

QString PVTrayTexts::tr(const char* source, int n) {
  return QCoreApplication::translate("pv::ui::PVUISystemTrayWidget", source, "", n);
}

QString PVTrayTexts::lastSyncText(qint64 seconds, const QDateTime& now) {
  if (seconds < 0)
    return QCoreApplication::translate("pv::ui::PVUISystemTrayWidget", "Not synced yet");
  const QDateTime time = QDateTime::fromSecsSinceEpoch(seconds).toLocalTime();
  const qint64 days = now.toLocalTime().daysTo(time);
  const QLocale locale = QLocale::system();
  if (days == 0) {
    return QCoreApplication::translate("pv::ui::PVUISystemTrayWidget", "Today %1")
        .arg(locale.toString(time.time(), QLocale::ShortFormat));
  }
  if (days == -1) {
    return QCoreApplication::translate("pv::ui::PVUISystemTrayWidget", "Yesterday %1")
        .arg(locale.toString(time.time(), QLocale::ShortFormat));
  }
  return locale.toString(time, QLocale::ShortFormat);
}

QString PVTrayTexts::timeLeftText(qint64 seconds) {
  // The queues report an unknown time as a negative one; nothing is shown as less.
  const qint64 s = std::max<qint64>(seconds, 0);
  const auto up = [s](qint64 unit) { return int((s + unit - 1) / unit); };
  if (s < 60) {
    return QCoreApplication::translate("pv::ui::PVUISystemTrayWidget", "%n second(s) left", "",
                                       int(s));
  }
  if (s < 3600) {
    return QCoreApplication::translate("pv::ui::PVUISystemTrayWidget", "%n minutes left", "",
                                       up(60));
  }
  if (s < 86400) {
    return QCoreApplication::translate("pv::ui::PVUISystemTrayWidget", "%n hours left", "",
                                       up(3600));
  }
  if (s < 864000) {
    return QCoreApplication::translate("pv::ui::PVUISystemTrayWidget", "%n days left", "",
                                       up(86400));
  }
  return QCoreApplication::translate("pv::ui::PVUISystemTrayWidget", "\u221e days left");
}

QString PVTrayTexts::progressText(double progress) {
  const double clamped = std::min(1.0, std::max(progress, 0.0));
  return QCoreApplication::translate("pv::ui::PVUISystemTrayWidget", "Syncing %1%")
      .arg(int(clamped * 100), 0, 10);
}

}  // namespace ui
}  // namespace pv
