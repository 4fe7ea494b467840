#pragma once

#include <string>

#include "modules/core/src/PVContextInstance.h"

namespace pv {

// A folder that a pass cannot list (the server's answer cannot be read, the disk
// refuses the folder) stays so for many passes: the failure is logged once per folder,
// side and cause, and the user is told once per folder and side where synchronising
// stops, for as long as the program runs. The passes go on around the folder.
class PVFolderFaults {
 public:
  enum class Side { Server, Local };

  // `folder` as the log shows it; `cause` the failure's message.
  static void report(PVContextInstance& context, Side side, const std::string& folder,
                     const std::string& cause);
};

}  // namespace pv
