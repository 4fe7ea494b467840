// The program's tray widget on its own (no account, no runtime), for the runs under Xvfb.
// Reads commands from standard input, one a line:
//   <slot>                  a state slot: signedIn, progressStart, progressEnd, ...
//   network up|down         the connection came or went
//   waiting <count>         that many changes wait to be tried again
//   item <path> <percent>   a reported file (percent 0..1)
//   balloon <title>|<text>  a balloon
//   open                    a click on the icon
//   quit
// and prints what happens: "icon shown", "widget visible X Y W H", "widget hidden",
// "status <text>" (the state the widget shows, at each change),
// "notice <title>|<text>" (a balloon the widget shows), and what the tray asks of the
// program: "requested preferences", "requested main window", "requested login". Ends
// when its input ends.
#include <unistd.h>

#include <QApplication>
#include <QQuickStyle>
#include <QSocketNotifier>
#include <QTimer>
#include <QWindow>
#include <cstdio>
#include <string>

#include "hub/PVQmlTypes.h"
#include "hub/PVUIHelper.h"
#include "models/PVUIWidgetModel.h"
#include "modules/core/src/common/PVFile.h"
#include "runtime/base/OVException.h"
#include "tray/PVUISystemTrayWidget.h"
#include "ui/PVUIPalette.h"
#include "ui/PVUIStyle.h"

namespace {

void say(const QString& line) {
  std::printf("%s\n", qPrintable(line));
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QGuiApplication::setQuitOnLastWindowClosed(false);
  QQuickStyle::setStyle(QStringLiteral("Basic"));
  pv::ui::PVUIPalette::apply();
  pv::ui::registerAllTypes();
  pv::ui::PVUIStyle style;
  style.applyWindowManagerType(4);
  pv::ui::PVUIHelper::instance()->setStyle(&style);

  auto* tray =
      new pv::ui::PVUISystemTrayWidget(nullptr, []() -> ov::OVAutoPtr<pv::PVRuntimeInstance> {
        throw ov::OVException("Getting uninitilized runtime from AppDelegate!", 0);
      });

  using T = pv::ui::PVUISystemTrayWidget;
  QObject::connect(tray, &T::preferencesRequested,
                   [] { say(QStringLiteral("requested preferences")); });
  QObject::connect(tray, &T::mainWindowRequested,
                   [] { say(QStringLiteral("requested main window")); });
  QObject::connect(tray, &T::loginRequested, [] { say(QStringLiteral("requested login")); });
  pv::ui::PVUIWidgetModel* page = tray->widgetModel();
  QObject::connect(page, &pv::ui::PVUIWidgetModel::noticeChanged, [page] {
    say(QStringLiteral("notice ") + page->noticeTitle() + QLatin1Char('|') + page->noticeText());
  });
  QObject::connect(page, &pv::ui::PVUIWidgetModel::syncProgressTextChanged,
                   [page] { say(QStringLiteral("status ") + page->syncProgressText()); });

  // The tray widget has looked for a notification area (and listens for one).
  say(QStringLiteral("ready"));

  // What the script waits for.
  QTimer watch;
  bool iconSeen = false;
  QString lastWidget;
  QObject::connect(&watch, &QTimer::timeout, [&]() {
    if (!iconSeen && tray->trayIcon()) {
      iconSeen = true;
      say(QStringLiteral("icon shown"));
    }
    auto* window = qobject_cast<QWindow*>(tray->widget());
    QString now = QStringLiteral("widget hidden");
    if (window && window->isVisible() && window->isExposed()) {
      const QRect g = window->geometry();
      now = QStringLiteral("widget visible %1 %2 %3 %4")
                .arg(g.x())
                .arg(g.y())
                .arg(g.width())
                .arg(g.height());
    }
    if (now != lastWidget && (window || lastWidget.size())) say(now);
    lastWidget = now;
  });
  watch.start(50);

  QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
  std::string pending;
  QObject::connect(&input, &QSocketNotifier::activated, [&]() {
    char buffer[4096];
    const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
    if (n <= 0) {  // the script is done with us
      input.setEnabled(false);
      QCoreApplication::quit();
      return;
    }
    pending.append(buffer, size_t(n));
    size_t end;
    while ((end = pending.find('\n')) != std::string::npos) {
      const QString line = QString::fromStdString(pending.substr(0, end)).trimmed();
      pending.erase(0, end + 1);
      if (line.isEmpty()) continue;
      const QString word = line.section(QLatin1Char(' '), 0, 0);
      const QString rest = line.section(QLatin1Char(' '), 1);
      if (word == QLatin1String("item")) {
        pv::PVFile file;
        // The percent is the last word; the path (which may hold blanks) comes before.
        file.path = rest.section(QLatin1Char(' '), 0, -2).toStdString();
        file.modified = QDateTime::currentDateTimeUtc()
                            .addSecs(-90)
                            .toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"))
                            .toStdString();
        pv::ui::PVDataModelItemPtr item(
            new PVDataModelItem(file, true, 1.0, PVDataModelItem::PVSyncStateSynced));
        item->setSyncPercent(rest.section(QLatin1Char(' '), -1).toDouble());
        tray->onItemChanged(item);
      } else if (word == QLatin1String("network")) {
        tray->onNetworkChanged(rest == QLatin1String("up"));
      } else if (word == QLatin1String("waiting")) {
        tray->onChangesWaiting(rest.toInt());
      } else if (word == QLatin1String("balloon")) {
        tray->showMessage(rest.section(QLatin1Char('|'), 0, 0), rest.section(QLatin1Char('|'), 1));
      } else if (word == QLatin1String("quit")) {
        QCoreApplication::quit();
      } else if (word == QLatin1String("open")) {
        tray->onTrayIconActivated(QSystemTrayIcon::Trigger);
      } else {
        const QByteArray slot = "on" + word.left(1).toUpper().toLatin1() + word.mid(1).toLatin1();
        if (!QMetaObject::invokeMethod(tray, slot.constData())) say("unknown " + line);
      }
      say("done " + line);
    }
  });

  const int code = app.exec();
  delete tray;
  pv::ui::PVUIHelper::destroyInstance();
  return code;
}
