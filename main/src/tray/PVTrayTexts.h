#pragma once

#include <QDateTime>
#include <QString>

namespace pv {
namespace ui {

// The tray's status texts, translated in the context "pv::ui::PVUISystemTrayWidget".
// Pure functions of their arguments (and the system locale); any thread.
class PVTrayTexts {
 public:
  // The translation of `source` in the tray's context; `n` >= 0 picks a plural form.
  static QString tr(const char* source, int n = -1);

  // When the last sync completed, `seconds` since the epoch, seen at `now`: "Not synced
  // yet" for a negative time, "Today 14:05" and "Yesterday 09:30" by calendar day, else
  // the date and time, all in the system locale's short formats.
  static QString lastSyncText(qint64 seconds, const QDateTime& now);
  static QString lastSyncText(qint64 seconds) {
    return lastSyncText(seconds, QDateTime::currentDateTime());
  }
  // The time left of `seconds`: seconds under a minute, then minutes, hours and days
  // each rounded up, "∞ days left" from 10 days on. A negative time counts as none left.
  static QString timeLeftText(qint64 seconds);
  // "Syncing 42%": the whole percent of `progress`, kept within 0..100.
  static QString progressText(double progress);
};

}  // namespace ui
}  // namespace pv
