/*
 * Turns a folder that cannot be listed into a log line and a notice to the user, each held back
 * once it has been given. The path is first brought to its shown form, and from it and the side
 * comes one key that both the log and the notice build on.
 */
#include "modules/core/src/engine/PVFolderFaults.h"

#include "modules/core/src/common/PVIContextNotificationListener.h"
#include "runtime/base/OVLog.h"
#include "runtime/base/OVLogOnce.h"

namespace pv {

namespace {

// A folder as the person reading the log or the notice knows it: "/" between names, as
// the file manager shows it (the store keeps its paths with backslashes).
std::string shownPath(std::string folder) {
  for (char& c : folder) {
    if (c == '\\') c = '/';
  }
  return folder;
}

}  // namespace

void PVFolderFaults::report(PVContextInstance& context, Side side, const std::string& storedFolder,
                            const std::string& cause) {
  const std::string folder = shownPath(storedFolder);
  const bool server = side == Side::Server;
  const std::string key = std::string(server ? "server" : "local") + " folder " + folder;
  // The cause is part of this key, so the same folder failing with a new message is logged again.
  if (ov::OVLogOnce::first("Listing fault: " + key + ": " + cause)) {
    if (server) {
      OV_LOG(ov::OV_LOG_ERROR, "Error listing folder {0} from the server: {1}\n", folder, cause);
    } else {
      OV_LOG(ov::OV_LOG_ERROR, "Error listing local folder {0}: {1}\n", folder, cause);
    }
  }
  // Without the cause in the key, a second kind of failure on the same folder and side ends here,
  // logged but not shown.
  if (!ov::OVLogOnce::first("Listing notice: " + key)) return;
  ov::OVAutoPtr<PVIContextNotificationListener> listener = context.notification();
  if (!listener) return;
  const std::string shown = folder.empty() ? std::string("/") : folder;
  listener->notify(2, server ? "The folder " + shown +
                                   " cannot be synchronized here: the server's listing of it "
                                   "cannot be read. The other folders go on."
                             : "The folder " + shown +
                                   " cannot be synchronized here: it cannot be read on this "
                                   "disk. The other folders go on.");
}

}  // namespace pv
