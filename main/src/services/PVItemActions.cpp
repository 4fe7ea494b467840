/*
 * Carries out what the user asks of one synchronised item: open it, show it in its folder, link to
 * it, free its space or fetch its content. Two forms of path run through it: localPath() for what
 * is shown or handed to the desktop, and realPath() for the placeholder calls. The runtime is
 * asked for anew in each action through runtimeOrNull(). Failures are logged, and those meant for
 * the user go out through the refused signal.
 */
#include "services/PVItemActions.h"

#include <QClipboard>
#include <QCoreApplication>
#include <QDesktopServices>
#include <QGuiApplication>
#include <QPointer>
#include <QUrl>
#include <QtConcurrent/QtConcurrentRun>

#include "modules/core/src/PVSettings.h"
#include "modules/core/src/modules/parvel/PVAccountServices.h"
#include "platform/PVRealFiles.h"
#include "runtime/base/OVLog.h"
#include "runtime/base/OVLogIgnored.h"
#include "runtime/fs/OVPath.h"
#include "runtime/fs/OVPlaceholder.h"
#include "runtime/platform/desktops/OVDesktops.h"
#include "services/PVSyncIndex.h"
#include "webdav/PVRudidoVer.h"

namespace pv {
namespace ui {

PVItemActions::PVItemActions(PVUIServices::RuntimeProvider runtime, QObject* parent)
    : QObject(parent) {
  services.runtimeProvider = std::move(runtime);
  // Lets a record path travel as an argument of a queued signal.
  qRegisterMetaType<pv::PVRecordPath>("pv::PVRecordPath");
}

// Turns the provider's exception into a null pointer; `what` only names the action in the log.
ov::OVAutoPtr<pv::PVRuntimeInstance> PVItemActions::runtimeOrNull(const char* what) const {
  try {
    return services.runtime();
  } catch (const std::exception& error) {
    OV_LOG_ERROR_LINE("{0} without runtime: {1}\n", what, error.what());
    return ov::OVAutoPtr<pv::PVRuntimeInstance>();
  }
}

// With the sync folder "/home/u/Sync", the item "a/b.txt" gives "/home/u/Sync/a/b.txt". Empty
// without a runtime, which open() and reveal() take as nothing to do.
QString PVItemActions::localPath(const pv::PVRecordPath& item) const {
  auto runtime = runtimeOrNull("Item path");
  if (!runtime) return QString();
  return QString::fromStdString(
      ov::fs::OVPath::join(ov::fs::OVPath(runtime->getSettings().syncPath()), item.toRelative())
          .toString(ov::fs::OVPath::Unix));
}

QString PVItemActions::realPath(const pv::PVRecordPath& item) const {
  auto runtime = runtimeOrNull("Item path");
  if (!runtime) return QString();
  using pv::platform::PVRealFiles;
  QString path = PVRealFiles::canonical(QString::fromStdString(
      ov::fs::OVPath(runtime->getSettings().syncPath()).toString(ov::fs::OVPath::Unix)));
  // Only the sync folder has its links resolved; the item's names are added as they stand, so an
  // item that is itself a link is named and not followed. If "/home/u/Sync" links to "/data/Sync",
  // the item "a/b.txt" gives "/data/Sync/a/b.txt".
  for (const std::string& name : item.names()) {
    path += QLatin1Char('/') + QString::fromStdString(name);
  }
  return path;
}

void PVItemActions::open(const pv::PVRecordPath& item) const {
  const QString path = localPath(item);
  if (!path.isEmpty()) QDesktopServices::openUrl(QUrl::fromLocalFile(path));
}

void PVItemActions::reveal(const pv::PVRecordPath& item, RevealWait wait) const {
  const QString path = localPath(item);
  if (path.isEmpty()) return;
  const ov::fs::OVPath local(path.toStdString());
  // Holds its own copy of the path and nothing of this object, which may be gone before the pool
  // runs it. Exceptions are caught inside because nobody looks at the future.
  const auto show = [local]() {
    try {
      ov::platform::desktops::OVDesktops::openItemInFolder(local);
    } catch (const std::exception& error) {
      OV_LOG_IGNORED(::ov::OV_LOG_ERROR, "showing the item in its folder");
      OV_LOG_ERROR_LINE("{0}\n", error.what());
    }
  };
  if (wait == RevealWait::OnCaller) {
    show();
  } else {
    (void)QtConcurrent::run(show);
  }
}

// There are two ways to have no link: nullopt when the options need the server and the service or
// the index is missing, and an empty string when there was no service to ask or the attempt threw.
std::optional<QString> PVItemActions::shortLink(const pv::PVRecordPath& item,
                                                const LinkOptions& options) const {
  // The index works on a raw pointer, so this owner is declared before it and outlives it.
  const ov::OVAutoPtr<pv::PVRuntimeInstance> runtime = runtimeOrNull("Short link");
  const PVSyncIndex index(runtime.get());
  const std::shared_ptr<PVRudidoVer> api = pv::PVAccountServices::pvApi();
  if (options.needsServer && (!api || !index.available())) return std::nullopt;
  try {
    const pv::PVFile record = index.fileView(item.toRelative());
    std::string link;
    if (api) {
      std::string id = record.etag.value;
      link = api->getShortLink(id);
    }
    if (!record.path.empty()) index.storeShareLink(record, link, options.stampUpdated);
    return QString::fromStdString(link);
  } catch (const std::exception& error) {
    // Without a link the dialog still opens, with an empty link.
    OV_LOG_ERROR_LINE("Short link failed: {0}\n", error.what());
    return QString();
  }
}

bool PVItemActions::share(const pv::PVRecordPath& item, const LinkOptions& options,
                          const std::function<void(const QString& link)>& showLink) {
  const std::optional<QString> link = shortLink(item, options);
  // Only nullopt stops the sharing. An empty link is still passed to showLink, which runs before
  // the dialog is requested.
  if (!link) return false;
  if (showLink) showLink(*link);
  showShareDialog(item);
  return true;
}

bool PVItemActions::copyLink(const pv::PVRecordPath& item) {
  const std::optional<QString> link = shortLink(item, LinkOptions());
  // Stricter than share(): an empty link is a failure as well, so it does not wipe what the
  // clipboard holds.
  if (!link || link->isEmpty()) return false;
  if (QClipboard* clipboard = QGuiApplication::clipboard()) clipboard->setText(*link);
  return true;
}

void PVItemActions::showShareDialog(const pv::PVRecordPath& item) { Q_EMIT shareRequested(item); }

ov::fs::OVPlaceholder::FreeUp PVItemActions::makeOnlineOnly(const pv::PVRecordPath& item,
                                                            Told told) const {
  using FreeUp = ov::fs::OVPlaceholder::FreeUp;
  // The work and the log use the real path, while the message to the user names the path as the
  // user knows it.
  const QString path = realPath(item);
  const FreeUp outcome =
      path.isEmpty() ? FreeUp::Failed
                     : ov::fs::OVPlaceholder::instance().freeUpPlaceholderFile(path.toStdString());
  if (outcome != FreeUp::Done) {
    OV_LOG_ERROR_LINE("Cannot make {0} online-only\n", path.toStdString());
    if (told == Told::ToUser) Q_EMIT refused(onlineOnlyRefusal(outcome, localPath(item)));
  }
  return outcome;
}

void PVItemActions::tell(const QString& message) const { Q_EMIT refused(message); }

QString PVItemActions::onlineOnlyRefusal(ov::fs::OVPlaceholder::FreeUp outcome,
                                         const QString& path) {
  using FreeUp = ov::fs::OVPlaceholder::FreeUp;
  // The message arrives here as a variable, which the translation tools cannot collect; that is
  // why each literal below is marked with QT_TRANSLATE_NOOP in the same "ov" context.
  const auto text = [&path](const char* message) {
    return QCoreApplication::translate("ov", message).arg(path);
  };
  // Without a default, a compiler can warn when an outcome is added and not handled. Failed breaks
  // out to the general text after the switch.
  switch (outcome) {
    case FreeUp::Done:
      return QString();
    case FreeUp::Off:
      return text(
          QT_TRANSLATE_NOOP("ov", "On-demand files are off: %1 stays whole on this computer"));
    case FreeUp::InUse:
      return text(QT_TRANSLATE_NOOP("ov", "Cannot make %1 online-only: a program has it open"));
    case FreeUp::NotInSync:
      return text(QT_TRANSLATE_NOOP(
          "ov", "Cannot make %1 online-only: the server does not hold its content yet"));
    case FreeUp::OtherNames:
      return text(QT_TRANSLATE_NOOP(
          "ov", "Cannot make %1 online-only: the file has other names (hard links)"));
    case FreeUp::Failed:
      break;
  }
  return text(QT_TRANSLATE_NOOP("ov", "Cannot make %1 online-only"));
}

ov::fs::OVPlaceholder::Content PVItemActions::contentOf(const pv::PVRecordPath& item) const {
  const QString path = realPath(item);
  // Without a runtime the item counts as an ordinary file.
  if (path.isEmpty()) return ov::fs::OVPlaceholder::Content::NotPlaceholder;
  return ov::fs::OVPlaceholder::contentOf(path.toStdString());
}

void PVItemActions::keepOffline(const pv::PVRecordPath& item) const {
  const QString path = realPath(item);
  if (path.isEmpty()) return;
  // Worked out now, because the pool thread must not call into this object.
  const QString shown = localPath(item);
  // Opening the placeholder fetches its content; that may take a while, so it runs on
  // the pool. A failure is told on the GUI thread, while this object is still there.
  const QPointer<const PVItemActions> self(this);
  (void)QtConcurrent::run([path, shown, self]() {
    // Success is silent; only a failure goes back to the user.
    if (ov::fs::OVPlaceholder::instance().hydrate(path.toStdString())) return;
    OV_LOG_ERROR_LINE("Cannot make {0} available offline\n", path.toStdString());
    if (QCoreApplication* application = QCoreApplication::instance()) {
      // The application object is the context, so the lambda is queued to its thread. `self` is
      // tested there and not on the pool, where the object could be destroyed between the test and
      // the call.
      QMetaObject::invokeMethod(application, [self, shown]() {
        if (self) {
          self->tell(QCoreApplication::translate(
                         "ov", "Cannot make %1 available offline: its content could not be fetched")
                         .arg(shown));
        }
      });
    }
  });
}

}  // namespace ui
}  // namespace pv
