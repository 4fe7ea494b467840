#include "tray/PVUISystemTrayWidget.h"

#include <QApplication>
#include <QCursor>
#include <QDateTime>
#include <QDesktopServices>
#include <QGuiApplication>
#include <QIcon>
#include <QMetaMethod>
#include <QPixmapCache>
#include <QQmlApplicationEngine>
#include <QQmlContext>
#include <QScreen>
#include <QUrl>
#include <QWindow>
#include <QtConcurrent>
#include <algorithm>
#include <exception>
#include <iterator>

#include "hub/PVQmlTypes.h"
#include "hub/PVUIHelper.h"
#include "models/PVParvelUserProfileModel.h"
#include "modules/core/src/PVContextInstance.h"
#include "modules/core/src/PVSettings.h"
#include "platform/PVDesktopNotifier.h"
#include "platform/PVTrayHostWatch.h"
#include "runtime/base/OVException.h"
#include "runtime/base/OVLog.h"
#include "runtime/base/OVLogIgnored.h"
#include "runtime/fs/OVPath.h"
#include "services/PVItemActions.h"
#include "services/PVSyncIndex.h"
#include "tray/PVTrayNativeMenu.h"
#include "tray/PVTrayPlacement.h"
#include "tray/PVTrayTexts.h"
#include "tray/PVTrayViewModelAdapter.h"
#include "ui/PVWindowPlacement.h"

namespace pv {
namespace ui {

namespace {

using Event = PVUISystemTrayWidget::Event;
using State = PVITrayViewModel::SyncState;

constexpr const char* kContext = "pv::ui::PVUISystemTrayWidget";
constexpr int kKeep = -1;
constexpr const char* kWidgetUrl = "qrc:/qml/Widget.qml";

// What the second line says: unchanged, nothing, when the last sync completed (now or
// never), or why the sync is offline.
enum class TimeText { Keep, Empty, LastSyncNow, LastSyncNever, Unreachable };

// The tray states: what each event sets (nullptr and kKeep leave a value unchanged).
struct StateRow {
  Event event;
  const char* status;
  int syncState;
  bool statusAsProgressText;
  TimeText time;
  bool zeroProgress;
  const char* icon;
  bool tooltip;
};

// clang-format off
constexpr StateRow kTrayStates[] = {
  {Event::SignedIn,          QT_TRANSLATE_NOOP("pv::ui::PVUISystemTrayWidget", "Initializing..."),
                             kKeep,                false, TimeText::Keep,          false, nullptr,          true},
  {Event::SignedOut,         QT_TRANSLATE_NOOP("pv::ui::PVUISystemTrayWidget", "Waiting for user login..."),
                             State::SignedOut,     true,  TimeText::Empty,         true,  kTrayIconOff,     true},
  {Event::NetworkUp,         nullptr, kKeep,       false, TimeText::Keep,          false, kTrayIcon,        false},
  {Event::NetworkDown,       QT_TRANSLATE_NOOP("pv::ui::PVUISystemTrayWidget", "Offline"),
                             State::Offline,       true,  TimeText::Unreachable,   true,  kTrayIconOff,     true},
  {Event::RuntimeStarting,   QT_TRANSLATE_NOOP("pv::ui::PVUISystemTrayWidget", "Starting..."),
                             State::Starting,      true,  TimeText::Keep,          false, kTraySyncing,     true},
  {Event::RuntimeStarted,    nullptr, kKeep,       false, TimeText::Keep,          false, nullptr,          false},
  {Event::RuntimeSuspending, nullptr, State::Pausing, false, TimeText::Keep,       false, kTraySyncing,     false},
  {Event::RuntimeSuspended,  QT_TRANSLATE_NOOP("pv::ui::PVUISystemTrayWidget", "Paused"),
                             State::Paused,        true,  TimeText::Empty,         true,  kTrayPause,       true},
  {Event::ProgressStart,     QT_TRANSLATE_NOOP("pv::ui::PVUISystemTrayWidget", "Syncing..."),
                             State::Syncing,       true,  TimeText::Empty,         true,  kTraySyncing,     true},
  {Event::ProgressEnd,       QT_TRANSLATE_NOOP("pv::ui::PVUISystemTrayWidget", "Synced"),
                             State::Synced,        true,  TimeText::LastSyncNow,   true,  kTrayIcon,        true},
  {Event::Uninitialized,     QT_TRANSLATE_NOOP("pv::ui::PVUISystemTrayWidget", "Starting..."),
                             State::Uninitialized, true,  TimeText::LastSyncNever, true,  kTrayIconOff,     true},
};
// clang-format on

const StateRow& rowOf(Event event) {
  for (const StateRow& row : kTrayStates) {
    if (row.event == event) return row;
  }
  return kTrayStates[0];
}

// The changes that wait to be tried again, in place of "Synced" (a count).
constexpr const char* kChangesWaitSource =
    QT_TRANSLATE_N_NOOP("pv::ui::PVUISystemTrayWidget", "%n changes wait to be synced");

// A status text in the user's language; `count` fills the count of a text that has one.
QString translated(const QString& source, int count = -1) {
  const QByteArray text = source.toUtf8();
  return QCoreApplication::translate(kContext, text.constData(), nullptr,
                                     source == QLatin1String(kChangesWaitSource) ? count : -1);
}

void logIgnored(const char* doing, const std::exception& error) {
  OV_LOG_ERROR_LINE("Ignored exception while {0}: {1}\n", doing, error.what());
}

qint64 nowMs() { return QDateTime::currentMSecsSinceEpoch(); }

// An open question (a modal dialog: a certificate, a password) stays above the widget
// that was just raised: it waits for the user's answer, the widget only tells.
void raiseOpenQuestions(const QWindow* raised) {
  for (QWindow* other : QGuiApplication::topLevelWindows()) {
    if (other != raised && other->isVisible() && other->modality() != Qt::NonModal) {
      other->raise();
    }
  }
}

// The theme name of a tray image: "TrayIcon" -> "parvelfs-trayicon".
QString themeName(const char* name) {
  return QStringLiteral("parvelfs-") + QString::fromLatin1(name).toLower();
}

}  // namespace

PVUISystemTrayWidget::PVUISystemTrayWidget(QObject* parent, RuntimeProvider runtimeProvider,
                                           bool createIcon, PVItemActions* itemActions)
    : QObject(parent),
      runtime(runtimeProvider
                  ? std::move(runtimeProvider)
                  : RuntimeProvider([]() -> ov::OVAutoPtr<pv::PVRuntimeInstance> {
                      throw ov::OVException("Getting uninitilized runtime from AppDelegate!", 0);
                    })),
      actions(itemActions),
      engine(std::make_unique<QQmlApplicationEngine>()),
      model(std::make_unique<PVTrayViewModelAdapter>(this)),
      clickTimer(new QTimer(this)),
      wantIcon(createIcon) {
  if (!actions) {
    ownActions = std::make_unique<PVItemActions>(runtime);
    actions = ownActions.get();
  }
  clickTimer->setSingleShot(true);

  registerAllTypes();
  prepareEngine(*engine);
  engine->setInitialProperties(
      {{QStringLiteral("viewModel"), QVariant::fromValue(model->widgetModel())}});
  // What the widget page asks for.
  using M = PVUIWidgetModel;
  M* page = model->widgetModel();
  connect(page, &M::openFoldwiseClicked, this, &PVUISystemTrayWidget::onOpenFoldwiseClicked,
          Qt::QueuedConnection);
  connect(page, &M::openSyncFolderClicked, this, &PVUISystemTrayWidget::onOpenSyncFolderClicked,
          Qt::QueuedConnection);
  connect(page, &M::toggleSyncStateClicked, this, &PVUISystemTrayWidget::onToggleSyncStateClicked);
  connect(page, &M::fileSelected, this, &PVUISystemTrayWidget::onFileSelected);
  connect(page, &M::fileShared, this, &PVUISystemTrayWidget::onFileShared);
  connect(page, &M::fileRevealFinder, this, &PVUISystemTrayWidget::onFileRevealFinder);
  connect(page, &M::folderRevealFinder, this, &PVUISystemTrayWidget::onFolderRevealFinder);
  connect(page, &M::folderShared, this, &PVUISystemTrayWidget::onFolderShared);
  connect(page, &M::searchChanged, this, &PVUISystemTrayWidget::onSearchChanged);
  connect(page, &M::loadMoreRequested, this, &PVUISystemTrayWidget::onLoadMoreRequested);
  connect(page, &M::windowClosing, this, &PVUISystemTrayWidget::onWidgetClosed);

  notifier = new PVDesktopNotifier(this);
  if (wantIcon) {
    hostWatch = new PVTrayHostWatch(this);
    // A watcher that comes later gets an icon of its own: the one made before went to
    // a host that is gone, or there was none.
    connect(hostWatch, &PVTrayHostWatch::statusNotifierHostAppeared, this,
            &PVUISystemTrayWidget::createTrayIcon);
    connect(hostWatch, &PVTrayHostWatch::xembedTrayAppeared, this, [this]() {
      if (!icon) createTrayIcon();
    });
    // Asking Qt about the tray fixes its choice of protocol for the process: it is
    // only asked once there is a notification area to choose.
    if (PVTrayHostWatch::anyHostAvailable()) {
      createTrayIcon();
    } else {
      OV_LOG_INFO_LINE("Tray: no notification area yet; waiting for one\n");
    }
  }
  model->widgetModel()->setStandalone(wantIcon && !icon);
  setIcon(kTrayIconOff);
  setToolTipStatus(QString());

  buildSignedOutMenu();
  if (QScreen* screen = QGuiApplication::primaryScreen()) {
    connect(screen, &QScreen::availableGeometryChanged, this,
            &PVUISystemTrayWidget::onDesktopResized);
  }

  if (auto rt = runtimeOrNull()) {
    model->setWidgetPinned(commonFlag(rt->getSettings(), "widgetPinned", false));
    pinMenuCaption();
    if (model->widgetPinned()) onTrayIconActivated(QSystemTrayIcon::Trigger);
  }
  onUninitialized();
}

PVUISystemTrayWidget::~PVUISystemTrayWidget() {
  // The icon goes before its menu: the platform's tray holds the menu's export.
  if (icon) {
    icon->hide();
    delete icon;
    icon = nullptr;
  }
  nativeMenu.reset();
  if (widgetObject) {
    disconnect(widgetObject, nullptr, this, nullptr);
    disconnect(this, nullptr, widgetObject, nullptr);
  }
  widgetObject = nullptr;
  clickTimer->stop();
  disconnect(clickTimer, nullptr, nullptr, nullptr);
  engine.reset();
}

PVITrayViewModel* PVUISystemTrayWidget::viewModel() const { return model.get(); }

PVUIWidgetModel* PVUISystemTrayWidget::widgetModel() const { return model->widgetModel(); }

bool PVUISystemTrayWidget::commonFlag(const pv::PVSettings& settings, const char* key,
                                      bool fallback) {
  try {
    const auto& section = settings.getSection("Common");
    auto found = section.find(key);
    if (found == section.end()) return fallback;
    const bool* flag = found->second.get<bool>();
    return flag ? *flag : fallback;
  } catch (const std::exception&) {
    return fallback;  // no "Common" section
  }
}

ov::OVAutoPtr<pv::PVRuntimeInstance> PVUISystemTrayWidget::runtimeOrNull() const {
  try {
    return runtime();
  } catch (const std::exception&) {
    return ov::OVAutoPtr<pv::PVRuntimeInstance>();
  }
}

// --- Icon --------------------------------------------------------------------------------

void PVUISystemTrayWidget::createTrayIcon() {
  if (!wantIcon) return;
  // The old icon and its menu go first and at once: the platform's tray unexports the
  // menu with the icon, and a menu is exported by one icon only.
  if (icon) {
    icon->hide();
    delete icon;
    icon = nullptr;
  }
  nativeMenu = std::make_unique<PVTrayNativeMenu>(model->widgetModel()->settingsMenuModel());
  icon = new QSystemTrayIcon(this);
  icon->setObjectName(QStringLiteral("pvfstrayicon"));
  icon->setContextMenu(nativeMenu->menu());
  connect(icon, &QSystemTrayIcon::activated, this, &PVUISystemTrayWidget::onTrayIconActivated);
  const QString name = currentIcon.isEmpty() ? QString::fromLatin1(kTrayIconOff) : currentIcon;
  currentIcon.clear();
  setIcon(name.toLatin1().constData());
  icon->setToolTip(currentToolTip.isEmpty() ? PVTrayTexts::tr("Parvel Foldwise") : currentToolTip);
  icon->show();
  // Qt chooses the protocol once per process, at its first icon, by the same question.
  static const bool overDBus = PVTrayHostWatch::statusNotifierHostAvailable();
  iconIsStatusNotifier = overDBus;
  model->widgetModel()->setStandalone(false);
  OV_LOG_INFO_LINE("Tray: icon shown ({0})\n",
                   iconIsStatusNotifier ? "StatusNotifierItem" : "XEmbed");
}

void PVUISystemTrayWidget::setIcon(const char* name) {
  QPixmapCache::clear();
  currentIcon = QString::fromLatin1(name);
  if (!icon) return;
  // By theme name first, so a host that loads icons itself finds them in the icon theme
  // (with the "-symbolic" variants beside them); the built-in picture otherwise.
  const QString path = trayIconPath(name);
  QIcon image = QIcon::fromTheme(themeName(name), QIcon(path));
  icon->setIcon(image);
  icon->setProperty("pv_lastIconType", currentIcon);
  icon->setProperty("pv_lastIconPath", path);
}

void PVUISystemTrayWidget::setToolTipStatus(const QString& status) {
  QString tip = QStringLiteral("Parvel Foldwise Oriel");
  if (!status.isEmpty()) tip += QLatin1Char('\n') + status;
  currentToolTip = tip;
  if (icon) icon->setToolTip(tip);
}

// --- States ------------------------------------------------------------------------------

void PVUISystemTrayWidget::applyState(Event event) {
  const StateRow& row = rowOf(event);
  const int state = row.syncState != kKeep ? row.syncState : int(model->syncState());
  const QString wait = waitShownIn(state);
  const bool waiting = !wait.isEmpty();
  if (row.status) setStatusSource(waiting ? wait : QString::fromLatin1(row.status));
  if (row.syncState != kKeep) setSyncState(row.syncState);
  const QString status = statusText();
  if (row.statusAsProgressText) model->setSyncProgressText(status);
  switch (row.time) {
    case TimeText::Keep:
      break;
    case TimeText::Empty:
      model->setSyncTimeText(QString());
      break;
    case TimeText::LastSyncNow:
      // A batch that leaves changes waiting did not sync them: the last sync stays.
      if (wait != QLatin1String(kChangesWaitSource)) {
        lastSyncTime_ = QDateTime::currentSecsSinceEpoch();
      }
      model->setSyncTimeText(PVTrayTexts::lastSyncText(lastSyncTime_));
      break;
    case TimeText::LastSyncNever:
      model->setSyncTimeText(PVTrayTexts::lastSyncText(-1));
      break;
    case TimeText::Unreachable:
      model->setSyncTimeText(PVTrayTexts::tr("The server cannot be reached"));
      break;
  }
  if (row.zeroProgress) model->setSyncProgress(0);
  if (row.icon) setIcon(waiting ? kTrayError : row.icon);
  if (row.tooltip) {
    const bool withTime = row.time == TimeText::LastSyncNow || row.time == TimeText::Unreachable;
    setToolTipStatus(withTime ? status + QLatin1Char(' ') + model->syncTimeText() : status);
  }
}

void PVUISystemTrayWidget::setSyncState(int state) {
  // The state drives the widget's button ("pause", "resume", "pausing"...); the log
  // tells it beside the status.
  static const char* const kNames[] = {"synced",   "syncing", "paused",        "pausing",
                                       "starting", "offline", "uninitialized", "signed out"};
  if (state != int(model->syncState()) && state >= 0 && state < int(std::size(kNames))) {
    OV_LOG_INFO_LINE("Tray: state {0}\n", kNames[state]);
  }
  model->setSyncState(state);
}

void PVUISystemTrayWidget::onSignedIn() {
  applyState(Event::SignedIn);
  signedIn = true;
  buildSignedInMenu();
  auto rt = runtimeOrNull();
  if (auto* helper = PVUIHelper::instance(); helper && helper->profile()) {
    if (rt) helper->profile()->setEmail(QString::fromStdString(rt->getSettings().userName()));
    helper->profile()->setIsSignedIn(true);
    helper->profile()->load();
  }
  const PVSyncIndex index(rt.get());
  if (!index.available()) return;
  try {
    std::vector<pv::PVFile> files = index.lastUpdated(kPageSize);
    model->setRecentFiles(files);
  } catch (const std::exception& error) {
    logIgnored("listing the recent files", error);
  }
}

void PVUISystemTrayWidget::onSignedOut() {
  applyState(Event::SignedOut);
  signedIn = false;
  model->clearRecent();
  buildSignedOutMenu();
}

void PVUISystemTrayWidget::onNetworkChanged(bool connected) {
  applyState(connected ? Event::NetworkUp : Event::NetworkDown);
}

const char* const PVUISystemTrayWidget::kCertificateChangedReason =
    QT_TRANSLATE_NOOP("pv::ui::PVUISystemTrayWidget", "Stopped: the server's certificate changed");

const char* const PVUISystemTrayWidget::kPasswordRefusedReason =
    QT_TRANSLATE_NOOP("pv::ui::PVUISystemTrayWidget", "Stopped: password refused");

const char* const PVUISystemTrayWidget::kFreeSpaceWaitReason = QT_TRANSLATE_NOOP(
    "pv::ui::PVUISystemTrayWidget", "Downloads wait for free space in the sync folder");

void PVUISystemTrayWidget::setWaitReason(const char* reason) {
  const QString next = reason != nullptr ? QString::fromLatin1(reason) : QString();
  if (next == waitReason_) return;
  waitReason_ = next;
  showWaitReason();
}

void PVUISystemTrayWidget::onFreeSpaceWait(bool waiting) {
  setWaitReason(waiting ? kFreeSpaceWaitReason : nullptr);
}

void PVUISystemTrayWidget::onChangesWaiting(int count) {
  const int next = std::max(0, count);
  if (next == changesWaiting_) return;
  changesWaiting_ = next;
  // The last change that waited went through: that completes the sync.
  if (next == 0 && stopReason_.isEmpty() && model->syncState() == State::Synced) {
    lastSyncTime_ = QDateTime::currentSecsSinceEpoch();
    model->setSyncTimeText(PVTrayTexts::lastSyncText(lastSyncTime_));
  }
  showWaitReason();
}

QString PVUISystemTrayWidget::waitShownIn(int state) const {
  if (!stopReason_.isEmpty()) return QString();
  if (!waitReason_.isEmpty() && (state == State::Syncing || state == State::Synced)) {
    return waitReason_;
  }
  // A running batch shows its progress; at its end what still waits is no sync.
  if (changesWaiting_ > 0 && state == State::Synced) return QString::fromLatin1(kChangesWaitSource);
  return QString();
}

void PVUISystemTrayWidget::setStatusSource(const QString& source) {
  if (statusSource_ == source) return;
  statusSource_ = source;
  // The log keeps the program's own words, with the count filled in.
  QString logged = statusSource_;
  if (logged == QLatin1String(kChangesWaitSource)) {
    logged.replace(QLatin1String("%n"), QString::number(changesWaiting_));
  }
  OV_LOG_INFO_LINE("Tray: {0}\n", logged.toStdString());
}

QString PVUISystemTrayWidget::statusText() const {
  return translated(statusSource_, changesWaiting_);
}

void PVUISystemTrayWidget::showWaitReason() {
  const int state = model->syncState();
  // Other states say what they are; the reason shows once the sync runs.
  if (!stopReason_.isEmpty() || (state != State::Syncing && state != State::Synced)) return;
  const QString wait = waitShownIn(state);
  const bool waiting = !wait.isEmpty();
  setStatusSource(waiting ? wait
                          : QString::fromLatin1(state == State::Synced ? "Synced" : "Syncing..."));
  const QString status = statusText();
  model->setSyncProgressText(status);
  setIcon(waiting ? kTrayError : state == State::Synced ? kTrayIcon : kTraySyncing);
  const QString time = model->syncTimeText();
  setToolTipStatus(time.isEmpty() ? status : status + QLatin1Char(' ') + time);
}

void PVUISystemTrayWidget::setStopReason(const char* reason) {
  const QString before = stopReason_;
  stopReason_ = reason != nullptr ? QString::fromLatin1(reason) : QString();
  if (!stopReason_.isEmpty()) showStopReason();
  // The signed-out menu offers the password while the server refuses it.
  if (!signedIn && before != stopReason_) buildSignedOutMenu();
}

bool PVUISystemTrayWidget::waitsForPassword() const {
  return stopReason_ == QLatin1String(kPasswordRefusedReason);
}

void PVUISystemTrayWidget::showStopReason() {
  setStatusSource(stopReason_);
  setSyncState(State::Paused);
  const QString status = statusText();
  model->setSyncProgressText(status);
  model->setSyncTimeText(QString());
  model->setSyncProgress(0);
  setIcon(kTrayError);
  setToolTipStatus(status);
}

void PVUISystemTrayWidget::onRuntimeStarting() {
  // A new start tells again what it finds.
  const bool menuChanges = !signedIn && waitsForPassword();
  stopReason_.clear();
  waitReason_.clear();
  changesWaiting_ = 0;
  if (menuChanges) buildSignedOutMenu();
  applyState(Event::RuntimeStarting);
}

void PVUISystemTrayWidget::onRuntimeStarted() {
  applyState(Event::RuntimeStarted);
  if (auto* helper = PVUIHelper::instance(); helper && helper->profile()) helper->profile()->load();
  if (model->menuCount() > 0) model->setMenuEntryText(0, PVTrayTexts::tr("Pause syncing"));
}

void PVUISystemTrayWidget::onRuntimeSuspending() {
  // A stop for a reason is told as stopped from the start: "pausing" would read as the
  // user's pause under way, with a button that does nothing.
  if (!stopReason_.isEmpty()) {
    showStopReason();
    return;
  }
  applyState(Event::RuntimeSuspending);
}

void PVUISystemTrayWidget::onRuntimeSuspended() {
  if (!stopReason_.isEmpty()) {
    showStopReason();
  } else {
    applyState(Event::RuntimeSuspended);
  }
  if (model->menuCount() > 0) model->setMenuEntryText(0, PVTrayTexts::tr("Resume syncing"));
}

void PVUISystemTrayWidget::onProgressStart() {
  // Progress of a stopped engine is the last of its batch, not a sync going on; offline
  // the engine is stopped until the connection is back and it starts again.
  if (!stopReason_.isEmpty() || model->syncState() == State::Offline) return;
  applyState(Event::ProgressStart);
}

void PVUISystemTrayWidget::onProgressEnd() {
  // A batch that ends while pausing is not a completed sync, nor is one that the loss of
  // the connection ended.
  if (model->syncState() == State::Pausing || model->syncState() == State::Offline ||
      !stopReason_.isEmpty()) {
    return;
  }
  applyState(Event::ProgressEnd);
  loadRecent(model->recentFilterText(), 0, false);
}

void PVUISystemTrayWidget::onUninitialized() { applyState(Event::Uninitialized); }

// --- Items and progress ------------------------------------------------------------------

void PVUISystemTrayWidget::onItemChanged(pv::ui::PVDataModelItemPtr item) {
  model->upsertRecent(item);
  updateProgress(false);
}

void PVUISystemTrayWidget::onItemChangedEnd(pv::ui::PVDataModelItemPtr item) {
  onItemChanged(item);
}

void PVUISystemTrayWidget::onItemChangedProgress(pv::ui::PVDataModelItemPtr item) {
  if (item) model->setRecentProgress(item, item->syncPercent());
  updateProgress(false);
}

void PVUISystemTrayWidget::onItemDeleted(pv::ui::PVDataModelItemPtr item) {
  model->removeRecent(item);
  updateProgress(false);
}

void PVUISystemTrayWidget::onTotalProgress(double, qlonglong) {
  if (model->syncState() == State::Synced) {
    const QString wait = waitShownIn(State::Synced);
    setStatusSource(wait.isEmpty() ? QStringLiteral("Synced") : wait);
    model->setSyncTimeText(PVTrayTexts::lastSyncText(lastSyncTime_));
    setToolTipStatus(statusText() + QLatin1Char(' ') + model->syncTimeText());
  } else if (model->syncState() == State::Syncing && stopReason_.isEmpty()) {
    // The engine's report comes every few seconds: a transfer that stopped moving shows
    // so even when no item tells anything.
    updateProgress(false);
  }
  model->refreshRecentTimes();
}

void PVUISystemTrayWidget::updateProgress(bool retranslateOnly) {
  if (!stopReason_.isEmpty()) {
    showStopReason();
    return;
  }
  const bool compute = !retranslateOnly || (model->syncState() == State::Syncing &&
                                            statusSource_ != QLatin1String("Syncing..."));
  if (compute) {
    auto rt = runtimeOrNull();
    pv::PVContextInstance* context = rt ? rt->context() : nullptr;
    if (context) {
      try {
        const double p = context->getQueueProcessingProgress();
        double up = 0;
        double down = 0;
        if (auto module = rt->getModuleByName("Parvel")) {
          up = module->getUploadSpeed();
          down = module->getDownloadSpeed();
        }
        const qint64 r = context->getQueueProcessingRemainTime(up, down);
        const QString wait = waitShownIn(model->syncState());
        model->setSyncProgressText(wait.isEmpty() ? PVTrayTexts::progressText(p)
                                                  : translated(wait, changesWaiting_));
        model->setSyncProgress(float(p));
        // A transfer that moves nothing has no time left to tell: it waits.
        model->setSyncTimeText(context->isQueueProcessingStalled()
                                   ? PVTrayTexts::tr("Waiting for the server")
                                   : PVTrayTexts::timeLeftText(r));
        setToolTipStatus(model->syncProgressText() + QLatin1Char(' ') + model->syncTimeText());
        return;
      } catch (const std::exception& error) {
        logIgnored("showing the progress", error);
      }
    }
    if (!retranslateOnly) return;
  }
  const QString status = statusText();
  model->setSyncProgressText(status);
  QString time;
  if (!model->syncTimeText().isEmpty() && lastSyncTime_ >= 0) {
    time = PVTrayTexts::lastSyncText(lastSyncTime_);
    model->setSyncTimeText(time);
  }
  setToolTipStatus(status + QLatin1Char(' ') + time);
}

// --- Recent files ------------------------------------------------------------------------

void PVUISystemTrayWidget::loadRecent(const QString& search, int page, bool append) {
  auto rt = runtimeOrNull();
  const PVSyncIndex index(rt.get());
  if (!index.available()) return;
  try {
    std::vector<pv::PVFile> files = index.search(search.toStdString(), kPageSize, page * kPageSize);
    if (append) {
      model->appendRecentFiles(files);
    } else {
      model->setRecentFiles(files);
    }
  } catch (const std::exception& error) {
    logIgnored("listing more recent files", error);
  }
}

void PVUISystemTrayWidget::onSearchChanged(QString search) { loadRecent(search, 0, false); }

void PVUISystemTrayWidget::onLoadMoreRequested(int page, QString search) {
  if (page < 0) return;
  loadRecent(search, page, true);
}

// --- Click logic and placement -----------------------------------------------------------

void PVUISystemTrayWidget::onWidgetClosed() { lastWidgetClose = nowMs(); }

void PVUISystemTrayWidget::onTrayIconReason() {
  if (pendingWindow &&
      (lastReason == QSystemTrayIcon::Context || lastReason == QSystemTrayIcon::Trigger)) {
    pendingWindow->show();
  }
  pendingWindow = nullptr;
  clickTimer->stop();
}

QObject* PVUISystemTrayWidget::ensureWidget(bool& created) {
  created = false;
  if (widgetObject) return widgetObject;
  const int before = engine->rootObjects().size();
  engine->load(QUrl(QString::fromLatin1(kWidgetUrl)));
  const auto roots = engine->rootObjects();
  if (roots.size() <= before || !roots.last()) {
    OV_LOG_ERROR_LINE("Tray: {0} did not load\n", kWidgetUrl);
    return nullptr;
  }
  widgetObject = roots.last();
  created = true;
  return widgetObject;
}

QWindow* PVUISystemTrayWidget::widgetWindow() const {
  return qobject_cast<QWindow*>(widgetObject.data());
}

void PVUISystemTrayWidget::onTrayIconActivated(QSystemTrayIcon::ActivationReason reason) {
  if (!activationEnabled) return;
  lastReason = reason;
  pendingWindow = nullptr;
  while (QGuiApplication::overrideCursor()) QGuiApplication::restoreOverrideCursor();
  if (reason == QSystemTrayIcon::DoubleClick) {
    QMetaObject::invokeMethod(this, &PVUISystemTrayWidget::onOpenFoldwiseClicked,
                              Qt::QueuedConnection);
    return;
  }
  if (reason != QSystemTrayIcon::Context && reason != QSystemTrayIcon::Trigger) return;
  // A right click on an XEmbed icon pops its menu up (Qt does): that is the answer. A
  // StatusNotifierItem host shows the menu itself and asks for the context only when it
  // cannot, and then the widget opens.
  if (reason == QSystemTrayIcon::Context && icon && !iconIsStatusNotifier && icon->contextMenu()) {
    return;
  }
  clickTimer->start(QApplication::doubleClickInterval());
  const bool pinned = model->widgetPinned();
  // The click that deactivated (and so closed) the open widget must not open it again.
  if (!pinned && nowMs() - lastWidgetClose < kReopenGuardMs) return;
  if (signedIn && model->recentCount() == 0) loadRecent(model->recentFilterText(), 0, false);
  bool created = false;
  if (widgetObject) {
    model->refreshRecentTimes();
  } else if (!ensureWidget(created)) {
    return;
  }
  QWindow* window = widgetWindow();
  pendingWindow = window;
  if (!pinned && window && window->isVisible() && !created) {
    window->close();
    return;
  }
  // The activation that creates the widget shows it as well.
  pendingWindow = placeWidget();
}

QWindow* PVUISystemTrayWidget::placeWidget() {
  QWindow* window = widgetWindow();
  if (!window) return nullptr;
  const QPoint cursor = QCursor::pos();
  const QPoint anchor = PVTrayPlacement::anchor(icon ? icon->geometry() : QRect(), cursor);
  QScreen* screen = QGuiApplication::screenAt(anchor);
  if (!screen) screen = QGuiApplication::primaryScreen();
  if (!screen) return nullptr;
  const QRect area = screen->availableGeometry();
  PVWindowPlacement::place(window, PVTrayPlacement::place(anchor, area, window->size()));
  window->show();
  window->raise();
  window->requestActivate();
  raiseOpenQuestions(window);
  return window;
}

void PVUISystemTrayWidget::showWidgetWithoutTray() {
  bool created = false;
  if (!ensureWidget(created)) return;
  if (signedIn && model->recentCount() == 0) loadRecent(model->recentFilterText(), 0, false);
  QWindow* window = widgetWindow();
  if (!window) return;
  // No icon to stand beside: an ordinary window, in the middle of the screen when it
  // opens, where the user left it afterwards.
  // It is fitted into the work area like every other window of the program.
  if (!window->isVisible()) PVWindowPlacement::centre(window);
  PVWindowPlacement::keepOnScreen(window);
  window->show();
  window->raise();
  window->requestActivate();
  raiseOpenQuestions(window);
}

void PVUISystemTrayWidget::onDesktopResized(const QRect&) {
  QWindow* window = widgetWindow();
  if (!window || !window->isVisible()) return;
  // Beside the icon it follows the icon; without one it is an ordinary window, which
  // stays where the user put it as long as it is on the screen.
  if (icon) {
    placeWidget();
  } else {
    PVWindowPlacement::keepOnScreen(window);
  }
}

// --- Actions -----------------------------------------------------------------------------

void PVUISystemTrayWidget::onOpenFoldwiseClicked() {
  if (model->syncState() == State::Uninitialized) return;
  if (signedIn) {
    Q_EMIT mainWindowRequested();
  } else {
    Q_EMIT loginRequested(-1);
  }
}

void PVUISystemTrayWidget::onOpenSyncFolderClicked() {
  if (signedIn) openSyncFolder();
}

void PVUISystemTrayWidget::openSyncFolder() {
  auto rt = runtimeOrNull();
  if (!rt) return;
  const pv::PVSettings& settings = rt->getSettings();
  const std::string folder =
      settings.shouldMountDir() ? settings.mountPoint() : settings.syncPath();
  QDesktopServices::openUrl(QUrl::fromLocalFile(
      QString::fromStdString(ov::fs::OVPath(folder).toString(ov::fs::OVPath::Unix))));
}

void PVUISystemTrayWidget::onToggleSyncStateClicked() {
  if (waitsForPassword()) {
    Q_EMIT passwordRequested();
    return;
  }
  auto rt = runtimeOrNull();
  if (!rt) return;
  if (rt->isRunning()) {
    rt->setState(pv::PVRuntimeInstance::PVRuntimeStatePausing);
    setSyncState(State::Pausing);
    (void)QtConcurrent::run([rt]() mutable {
      try {
        rt->getSettingsWritable().isRuntimePaused(true);
        rt->getSettingsWritable().serialize();
        rt->pause(true, true);
      } catch (...) {
        OV_LOG_IGNORED(::ov::OV_LOG_ERROR, "pausing the sync");
      }
    });
  } else if (rt->isNotRunning()) {
    rt->setState(pv::PVRuntimeInstance::PVRuntimeStateStarting);
    setSyncState(State::Starting);
    (void)QtConcurrent::run([rt]() mutable {
      try {
        rt->getSettingsWritable().isRuntimePaused(false);
        rt->getSettingsWritable().serialize();
        rt->start();
      } catch (...) {
        OV_LOG_IGNORED(::ov::OV_LOG_ERROR, "resuming the sync");
      }
    });
  }
}

void PVUISystemTrayWidget::pinMenuCaption() {
  const QString caption =
      model->widgetPinned() ? PVTrayTexts::tr("Unpin widget") : PVTrayTexts::tr("Pin widget");
  for (int row = 0; row < model->menuCount(); ++row) {
    const QString text = model->menuText(row);
    if (text == PVTrayTexts::tr("Pin widget") || text == PVTrayTexts::tr("Unpin widget")) {
      model->setMenuEntryText(row, caption);
      return;
    }
  }
}

void PVUISystemTrayWidget::onToggleWidgetPinClicked() {
  const bool pinned = !model->widgetPinned();
  if (auto rt = runtimeOrNull()) {
    // The runtime's own settings take the value too: the pause and resume tasks write
    // them to the file, and must not write the old pin back.
    rt->getSettingsWritable().setFlag("Common", "widgetPinned", pinned);
    if (!rt->getSettingsWritable().serialize()) {
      OV_LOG_ERROR_LINE("Tray: the pin could not be stored\n");
    }
  }
  model->setWidgetPinned(pinned);
  pinMenuCaption();
  if (pinned) onTrayIconActivated(QSystemTrayIcon::Trigger);
}

std::optional<pv::PVRecordPath> PVUISystemTrayWidget::recordOf(
    int index, pv::ui::PVDataModelItemPtr* out) const {
  pv::ui::PVDataModelItemPtr item = model->recentItem(index);
  if (!item) return std::nullopt;
  if (out) *out = item;
  return pv::PVRecordPath::fromRecord(item->filePath().toStdString(), "tray item");
}

void PVUISystemTrayWidget::onFileSelected(int index) {
  if (const auto item = recordOf(index)) actions->open(*item);
}

void PVUISystemTrayWidget::onFileRevealFinder(int index) {
  if (const auto item = recordOf(index)) {
    actions->reveal(*item, PVItemActions::RevealWait::OnCaller);
  }
}

void PVUISystemTrayWidget::onFolderRevealFinder(int index) {
  if (const auto item = recordOf(index)) actions->open(item->parent());
}

void PVUISystemTrayWidget::onFolderShared(int index) {
  const auto item = recordOf(index);
  if (item && !item->parent().isRoot()) Q_EMIT shareFolderRequested(item->parent());
}

void PVUISystemTrayWidget::onFileShared(int index) {
  pv::ui::PVDataModelItemPtr item;
  const auto record = recordOf(index, &item);
  if (!record || !item) return;
  // The tray shares only with the server's API and the store at hand, and its share
  // heads the recent files.
  PVItemActions::LinkOptions options;
  options.needsServer = true;
  options.stampUpdated = true;
  actions->share(*record, options, [item](const QString& link) { item->setShareUrl(link); });
}

// --- Menus -------------------------------------------------------------------------------

void PVUISystemTrayWidget::buildSignedInMenu() {
  model->clearMenu();
  model->appendMenuEntry(model->syncState() == State::Paused ? PVTrayTexts::tr("Resume syncing")
                                                             : PVTrayTexts::tr("Pause syncing"),
                         [this]() { onToggleSyncStateClicked(); });
  model->appendMenuEntry(
      model->widgetPinned() ? PVTrayTexts::tr("Unpin widget") : PVTrayTexts::tr("Pin widget"),
      [this]() { onToggleWidgetPinClicked(); });
  model->appendMenuEntry(PVTrayTexts::tr("Open folder"), [this]() { openSyncFolder(); });
  model->appendMenuSeparator();
  model->appendMenuEntry(PVTrayTexts::tr("Preferences"),
                         [this]() { Q_EMIT preferencesRequested(); });
  model->appendMenuEntry(PVTrayTexts::tr("Help center"),
                         []() { QDesktopServices::openUrl(QUrl(PVUIHelper::helpCenterUrl())); });
  model->appendMenuSeparator();
  model->appendMenuEntry(PVTrayTexts::tr("Log out"), [this]() { Q_EMIT logoutRequested(); });
  model->appendMenuEntry(PVTrayTexts::tr("Quit Parvel Foldwise"),
                         []() { QCoreApplication::quit(); });
}

void PVUISystemTrayWidget::buildSignedOutMenu() {
  model->clearMenu();
  if (waitsForPassword()) {
    model->appendMenuEntry(PVTrayTexts::tr("Enter password"),
                           [this]() { Q_EMIT passwordRequested(); });
  } else if (model->syncState() != State::Uninitialized) {
    model->appendMenuEntry(PVTrayTexts::tr("Sign in"), [this]() { Q_EMIT loginRequested(-1); });
  }
  model->appendMenuEntry(
      model->widgetPinned() ? PVTrayTexts::tr("Unpin widget") : PVTrayTexts::tr("Pin widget"),
      [this]() { onToggleWidgetPinClicked(); });
  model->appendMenuSeparator();
  model->appendMenuEntry(PVTrayTexts::tr("Help center"), []() {
    // A translation may name the help pages of its own language.
    QDesktopServices::openUrl(
        QUrl(PVTrayTexts::tr(PVUIHelper::helpCenterUrl().toUtf8().constData())));
  });
  model->appendMenuSeparator();
  model->appendMenuEntry(PVTrayTexts::tr("Quit Parvel Foldwise"),
                         []() { QCoreApplication::quit(); });
}

// --- Balloons ----------------------------------------------------------------------------

bool PVUISystemTrayWidget::balloonAllowed(const pv::PVSettings* settings, bool force) {
  return force || !settings || commonFlag(*settings, "notifications", true);
}

void PVUISystemTrayWidget::showMessage(const QString& title, const QString& msg,
                                       QSystemTrayIcon::MessageIcon messageIcon, int msecs,
                                       bool force) {
  auto rt = runtimeOrNull();
  if (!balloonAllowed(rt ? &rt->getSettings() : nullptr, force)) return;
  const QString shownTitle = title.isEmpty() ? PVTrayTexts::tr("Parvel Foldwise") : title;
  Q_EMIT balloonShown(shownTitle, msg);
  QPointer<PVUISystemTrayWidget> self(this);
  notifier->notify(PVTrayTexts::tr("Parvel Foldwise"), shownTitle, msg, messageIcon, msecs,
                   [self, shownTitle, msg, messageIcon, msecs]() {
                     if (self) self->showUndelivered(shownTitle, msg, messageIcon, msecs);
                   });
}

void PVUISystemTrayWidget::showUndelivered(const QString& title, const QString& message,
                                           QSystemTrayIcon::MessageIcon messageIcon, int msecs) {
  // Qt's balloon over D-Bus would go to the same missing server; an XEmbed tray draws
  // its own.
  if (icon && !iconIsStatusNotifier) {
    icon->showMessage(title, message, messageIcon, msecs);
    return;
  }
  model->widgetModel()->setNotice(title, message);
  if (!icon && wantIcon) showWidgetWithoutTray();
}

}  // namespace ui
}  // namespace pv
