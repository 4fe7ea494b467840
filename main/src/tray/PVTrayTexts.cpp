/*
 * Turns sync times and progress into the short translated texts of the tray. Day boundaries are
 * taken in local time, and the wording is chosen by comparing numbers, not by any stored state.
 * The literal strings double as translation keys, so a changed text loses its translations until
 * the catalogues follow.
 */
#include "tray/PVTrayTexts.h"

#include <QCoreApplication>
#include <QLocale>
#include <algorithm>

namespace pv {
namespace ui {

namespace {

// Whole units of `unit` seconds, rounded up.
int unitsUp(qint64 seconds, qint64 unit) { return int((seconds + unit - 1) / unit); }

}  // namespace

QString PVTrayTexts::tr(const char* source, int n) {
  return QCoreApplication::translate("pv::ui::PVUISystemTrayWidget", source, "", n);
}

QString PVTrayTexts::lastSyncText(qint64 seconds, const QDateTime& now) {
  if (seconds < 0)
    return QCoreApplication::translate("pv::ui::PVUISystemTrayWidget", "Not synced yet");
  const QDateTime time = QDateTime::fromSecsSinceEpoch(seconds).toLocalTime();
  // Counts calendar days, not spans of 24 hours: a sync at 23:50 seen at 00:10 gives -1 and so
  // "Yesterday". A day later than `now` gives a positive count and falls through to the full date.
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
  struct Unit {
    qint64 below;  // the first time in seconds the next unit takes
    qint64 size;   // seconds, counted rounded up
    const char* text;
  };
  // Ordered by `below`, because the first match wins: 61 gives (61 + 59) / 60 = 2 minutes, and
  // 3599 gives 60 minutes, not 1 hour. From 864000 on no row matches.
  static const Unit units[] = {
      {60, 1, QT_TRANSLATE_N_NOOP("pv::ui::PVUISystemTrayWidget", "%n second(s) left")},
      {3600, 60, QT_TRANSLATE_N_NOOP("pv::ui::PVUISystemTrayWidget", "%n minutes left")},
      {86400, 3600, QT_TRANSLATE_N_NOOP("pv::ui::PVUISystemTrayWidget", "%n hours left")},
      {864000, 86400, QT_TRANSLATE_N_NOOP("pv::ui::PVUISystemTrayWidget", "%n days left")},
  };
  for (const Unit& unit : units) {
    if (s < unit.below) {
      return QCoreApplication::translate("pv::ui::PVUISystemTrayWidget", unit.text, "",
                                         unitsUp(s, unit.size));
    }
  }
  return QCoreApplication::translate("pv::ui::PVUISystemTrayWidget", "\u221e days left");
}

QString PVTrayTexts::progressText(double progress) {
  const double clamped = std::min(1.0, std::max(progress, 0.0));
  // The percent is cut, not rounded: 0.999 gives 99, so the text does not claim 100 early.
  return QCoreApplication::translate("pv::ui::PVUISystemTrayWidget", "Syncing %1%")
      .arg(int(clamped * 100), 0, 10);
}

}  // namespace ui
}  // namespace pv
