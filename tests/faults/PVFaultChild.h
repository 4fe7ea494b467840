#pragma once

// The synchronising process of a fault run: the real runtime, engine and both real
// modules (the local one behind `makeLocalModule`), the sync folder registered as a sync
// root and mounted where the machine can mount, signed in from a settings file the
// parent wrote. It is the same program started again with "--fault-child", so that the
// parent can end it with SIGKILL at any moment.
//
// Talk over its standard input, one line per request:
//   "rows"  one JSON line on standard output: every file row of the state database
//           (display path with "/", local and remote state, size, etag, hash), and how
//           many requests its own threads sent to its mount ("ownRequests")
//   "open <relative path>"  answers "{}" at once; a thread of its own opens that file
//           of the sync folder through the mount and reads a byte: the one way this
//           process goes through its own mount, for the harness's check that a kill
//           during such a wait still ends in a failed test, not a hang
//   "device <path>"  the FUSE device later mounts use (a missing one: mounting fails);
//           "device" alone goes back to the default; answers "{}"
//   "resume"  starts the runtime as the user's "resume" does; answers whether it went
//           through and the runtime's state
//   "online <relative path>"  makes that file of the sync folder online-only, as the
//           user's verb does; answers {"ok": true} or, while a program still has the
//           file open or its changes are not in sync, {"ok": false}
//   end of input  stops the runtime and ends the process with 0.
// Log lines go to standard error.

#include <string>

namespace pvtest {
namespace faults {

// Runs the child: argv after "--fault-child" is the settings file, the sync folder and
// the key file of the data protection. Returns the exit status.
int runFaultChild(const std::string& settingsFile, const std::string& syncRoot,
                  const std::string& keyFile);

}  // namespace faults
}  // namespace pvtest
