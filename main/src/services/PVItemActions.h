#pragma once

#include <QObject>
#include <QString>
#include <functional>
#include <optional>

#include "modules/core/src/common/PVRecordPath.h"
#include "runtime/fs/OVPlaceholder.h"
#include "ui/PVRecordPathMetaType.h"
#include "ui/PVUIServices.h"

namespace pv {
namespace ui {

// The actions on one item of the sync folder that the tray, the main window, the
// command line and the file managers' verbs offer: open it, show it in the file
// manager, share it (a short link stored with its row, then the share dialog), make it
// online-only, keep it offline. A request names the item by its record path; where the
// callers want different things, the difference is an argument. A path from outside
// becomes a record path only through PVSyncItemLookup (links resolved, the item known).
//
// GUI thread. Made by the hub; the share dialog it asks for is the share controller's
// (shareRequested).
class PVItemActions : public QObject {
  Q_OBJECT

 public:
  explicit PVItemActions(PVUIServices::RuntimeProvider runtime, QObject* parent = nullptr);

  // The item's path in the sync folder as this system writes it ("/" between names, a
  // folder ending in "/"); empty, with a log line, without a runtime.
  QString localPath(const pv::PVRecordPath& item) const;

  // Opens the item with the desktop's program for it (a folder in the file manager).
  void open(const pv::PVRecordPath& item) const;
  // Where "show in the file manager" waits for the file manager's answer.
  enum class RevealWait {
    OnPool,    // on Qt's pool: the caller goes on at once
    OnCaller,  // on the calling thread
  };
  // Shows the item selected in its folder in the file manager.
  void reveal(const pv::PVRecordPath& item, RevealWait wait) const;

  struct LinkOptions {
    // Without the server's API or the state store nothing is asked for and no dialog
    // opens; otherwise the dialog opens with an empty link.
    bool needsServer = false;
    // The stored row is stamped updated too, so that it heads the recent files.
    bool stampUpdated = false;
  };
  // Asks the server for the item's short link and stores its answer (empty when it
  // gave none) with the item's stored row; a row the store does not hold is left alone.
  // Without the server's API the link is empty; when the store cannot be read the link
  // is empty and nothing is stored. Nothing when `options` refuse (needsServer).
  std::optional<QString> shortLink(const pv::PVRecordPath& item, const LinkOptions& options) const;
  // shortLink, then `showLink` with the link (the caller's row shows it at once), then
  // the share dialog is asked for. False, with nothing asked for, when shortLink refused.
  bool share(const pv::PVRecordPath& item, const LinkOptions& options,
             const std::function<void(const QString& link)>& showLink = {});
  // shortLink, and the link on the clipboard. False when it was refused or the server
  // gave no link (the clipboard is left as it was).
  bool copyLink(const pv::PVRecordPath& item);
  // Asks for the share dialog of the item, without a new link.
  void showShareDialog(const pv::PVRecordPath& item);

  // Who tells the user that an action was refused: the action itself (refused), or its
  // caller, which tells the refusals of several items at once (tell).
  enum class Told { ToUser, ByCaller };
  // Turns the item into an online-only placeholder. The item's path is taken below the
  // sync folder with its links resolved, as the command line checks it. A refusal is
  // logged and, unless `told` says the caller tells it, told (refused, with
  // onlineOnlyRefusal's text).
  ov::fs::OVPlaceholder::FreeUp makeOnlineOnly(const pv::PVRecordPath& item,
                                               Told told = Told::ToUser) const;
  // What the user is told when making `path` online-only came to `outcome`; empty for
  // Done.
  static QString onlineOnlyRefusal(ov::fs::OVPlaceholder::FreeUp outcome, const QString& path);
  // Where the item's content is; NotPlaceholder without a runtime.
  ov::fs::OVPlaceholder::Content contentOf(const pv::PVRecordPath& item) const;
  // Fetches the item's content on Qt's pool (opening the placeholder hydrates it);
  // a failure is logged and told (refused).
  void keepOffline(const pv::PVRecordPath& item) const;
  // Tells the user `message`, what was refused and why (refused).
  void tell(const QString& message) const;

 Q_SIGNALS:
  // The share dialog for the item, served by the share controller.
  void shareRequested(pv::PVRecordPath item);
  // An action was refused; `message` says why, for the user.
  void refused(const QString& message) const;

 private:
  // The runtime, or null (logged with `what`).
  ov::OVAutoPtr<pv::PVRuntimeInstance> runtimeOrNull(const char* what) const;
  // The item's path below the sync folder with its links resolved; empty without a
  // runtime.
  QString realPath(const pv::PVRecordPath& item) const;

  PVUIServices services;
};

}  // namespace ui
}  // namespace pv
