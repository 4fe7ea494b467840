/*
 * Holds the process's single helper and answers QML's questions from Qt's screen, cursor and
 * clipboard objects and from PVDesktopEnvironment. instance() creates the helper and hooks it into
 * the event dispatcher; shutdown() only unhooks it, so the object stays usable until
 * destroyInstance() deletes it. Notifications are handed to a separately installed function, which
 * may be absent.
 */
#include "hub/PVUIHelper.h"

#include <QAbstractEventDispatcher>
#include <QClipboard>
#include <QCursor>
#include <QDate>
#include <QGuiApplication>
#include <QLocale>
#include <QScreen>

#include "models/PVParvelUserProfileModel.h"
#include "platform/PVDesktopEnvironment.h"
#include "runtime/base/OVLog.h"
#include "runtime/base/OVLogIgnored.h"

namespace pv {
namespace ui {

namespace {
PVUIHelper* gInstance = nullptr;
}

PVUIHelper* PVUIHelper::instance() {
  if (!gInstance) {
    gInstance = new PVUIHelper();
    // Without an event dispatcher the helper is still created, but unfiltered. The filter is
    // installed only at creation, so later calls do not make up for it, nor do they reinstall it
    // after shutdown().
    if (auto* dispatcher = QAbstractEventDispatcher::instance()) {
      dispatcher->installNativeEventFilter(gInstance);
      gInstance->_filterInstalled = true;
    }
  }
  return gInstance;
}

void PVUIHelper::shutdown() {
  if (!gInstance || !gInstance->_filterInstalled) return;
  if (auto* dispatcher = QAbstractEventDispatcher::instance()) {
    dispatcher->removeNativeEventFilter(gInstance);
  }
  gInstance->_filterInstalled = false;
}

void PVUIHelper::destroyInstance() {
  shutdown();
  delete gInstance;
  gInstance = nullptr;
}

PVUIHelper::PVUIHelper() : _profile(new pv::PVParvelUserProfileModel(this)) {}

// Clears the global even when the helper is deleted by some other route than destroyInstance(), so
// instance() cannot return a dangling pointer.
PVUIHelper::~PVUIHelper() {
  if (gInstance == this) gInstance = nullptr;
}

bool PVUIHelper::compositingEnabled() const {
  return pv::platform::PVDesktopEnvironment::compositingEnabled();
}

double PVUIHelper::screenScale() const {
  QScreen* screen = QGuiApplication::primaryScreen();
  return screen ? screen->devicePixelRatio() : 1.0;
}

void PVUIHelper::setInternetConnected(bool connected) {
  // exchange() stores the new value and returns the old one in one atomic step. If two threads
  // report `true` at once after `false`, only the one that got `false` back emits the signal.
  if (_internetConnected.exchange(connected) != connected) {
    Q_EMIT internetConnectedChanged(connected);
  }
}

// The input is in kilobytes and each unit is 1024 of the one before: 12 gives "12 kB", and 1536 /
// 1024.0 gives "1.50 MB". Negative input gives "- B". Zero is "0 kB", or the infinity sign with
// `zeroToInf`. From 1099511627776 kB, which is 1024 TB, the result is the infinity sign too.
QString PVUIHelper::numToCapacityString(qlonglong capacity, bool zeroToInf) {
  if (capacity < 0) return tr("- B");
  if (zeroToInf && capacity == 0) return QString(QChar(0x221E));
  const auto twoDecimals = [](double value) {
    return QString::number(value, 'f', 2).rightJustified(4, QLatin1Char('0'));
  };
  if (capacity < 1024LL) return tr("%1 kB").arg(capacity);
  if (capacity < 1048576LL) return tr("%1 MB").arg(twoDecimals(capacity / 1024.0));
  if (capacity < 1073741824LL) return tr("%1 GB").arg(twoDecimals(capacity / 1048576.0));
  if (capacity < 1099511627776LL) return tr("%1 TB").arg(twoDecimals(capacity / 1073741824.0));
  return tr("\u221E");
}

QString PVUIHelper::formatCompilerDate(const QString& compilerDate, const QString& format) {
  // Compilers pad a one-digit day with a second space; simplified() reduces "Dec  4 2026" to "Dec
  // 4 2026", which the pattern matches. The locale is fixed to English because the month names in
  // __DATE__ do not follow the user's language.
  const QDate date =
      QLocale(QLocale::English).toDate(compilerDate.simplified(), QStringLiteral("MMM d yyyy"));
  return date.isValid() ? date.toString(format) : QString();
}

QString PVUIHelper::getBuildDate(const QString& format) {
  // __DATE__ is the day this source file was compiled, so a partial rebuild that does not touch it
  // keeps the earlier date.
  return formatCompilerDate(QStringLiteral(__DATE__), format);
}

bool PVUIHelper::nativeEventFilter(const QByteArray&, void*, qintptr*) {
  // Terminal-session notifications do not exist on this desktop (no-op); composition is
  // asked afresh on every read of compositingEnabled, so no event needs catching.
  return false;
}

void PVUIHelper::copyToClipboard(const QString& text) {
  if (QClipboard* clipboard = QGuiApplication::clipboard()) clipboard->setText(text);
}

namespace {

PVUIHelper::Notifier& notifier() {
  static PVUIHelper::Notifier installed;
  return installed;
}

}  // namespace

void PVUIHelper::setNotifier(Notifier given) { notifier() = std::move(given); }

void PVUIHelper::notify(const QString& title, const QString& message) {
  // The installed function may throw anything, and an exception must not escape through Qt's
  // signal delivery or a QML call. A failed notification is logged and dropped.
  try {
    if (notifier()) notifier()(title.toStdString(), message.toStdString());
  } catch (...) {
    OV_LOG_IGNORED(::ov::OV_LOG_INFO, "showing a notification");
  }
}

QString PVUIHelper::helpCenterUrl() { return QString::fromUtf8(PARVELFS_HELP_CENTER_URL); }

QString PVUIHelper::getFileManagerName() const {
  // Asked once and kept for the rest of the run; a file manager changed meanwhile is not noticed.
  static const QString name = pv::platform::PVDesktopEnvironment::fileManagerName();
  return name;
}

QRect PVUIHelper::screenRect(const QPoint& p) const {
  // screenAt() gives null for a point outside every screen, such as a gap beside a smaller
  // monitor; the primary screen is used then. The available geometry leaves out panels and docks,
  // and with no screen the result is a null rectangle.
  QScreen* screen = QGuiApplication::screenAt(p);
  if (!screen) screen = QGuiApplication::primaryScreen();
  return screen ? screen->availableGeometry() : QRect();
}

QVariant PVUIHelper::getCursorPos() const { return QVariant(QCursor::pos()); }

}  // namespace ui
}  // namespace pv
