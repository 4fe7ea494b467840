#pragma once

#include <QStringList>
#include <QVariantMap>
#include <string>
#include <vector>

namespace pv {
namespace ui {

// The uninstall question ("qrc:/qml/UninstallDialog.qml", through PVUIDialog): whether to
// delete the user's settings and files on this computer. Files of the sync folders that
// only this computer may hold are counted per folder, named under "Show Details", and
// kept unless the user also ticks the box to delete them. Its texts are in the context
// "ov"; those that count files take the count, so a translation gives the singular.
// GUI thread only.
class PVUninstallQuestion {
 public:
  enum class Answer { Yes, No, Cancel };

  // The files of one sync folder that only this computer may hold (paths relative to it).
  struct Folder {
    std::string folder;
    QStringList files;
  };

  // The dialog's properties: title, text, and with files the note, the details and the
  // box's caption.
  static QVariantMap properties(const std::vector<Folder>& folders);

  // Asks and waits. A window closed without a button, or a dialog that cannot be shown,
  // is Cancel. `deleteLocalOnly` is true only for Yes with the box ticked.
  static Answer ask(const std::vector<Folder>& folders, bool& deleteLocalOnly);
};

}  // namespace ui
}  // namespace pv
