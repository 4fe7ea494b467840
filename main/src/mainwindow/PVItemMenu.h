#pragma once

#include <QString>
#include <vector>

#include "runtime/fs/OVPlaceholder.h"

namespace pv {
namespace ui {

// The main window's own menu for one item of the shown folder, where the desktop offers
// no menu of the file manager's to embed: the program's verbs, the same that the file
// managers' context menus carry for the sync folder, with opening and showing the item
// in the file manager before them.
//
// A plain table, no state.
class PVItemMenu {
 public:
  enum class Verb {
    Open,            // with the desktop's program for it (a folder in the file manager)
    Reveal,          // selected in its folder in the file manager
    Share,           // the share dialog (a file's short link first)
    CopyLink,        // the short link, on the clipboard
    MakeOnlineOnly,  // its content back to the server only
    KeepOffline,     // its content fetched and kept on this device
    Separator,
  };

  // The verbs for an item, in the order shown. A folder: open, reveal, share. A file:
  // open, reveal, share; then link copy and online-only while its content is on this
  // device (an available placeholder), else offline available.
  static std::vector<Verb> verbsFor(bool directory, ov::fs::OVPlaceholder::Content content);
  // The entry's caption, translated; `fileManager` names the file manager for Reveal.
  static QString caption(Verb verb, bool directory, const QString& fileManager);
};

}  // namespace ui
}  // namespace pv
