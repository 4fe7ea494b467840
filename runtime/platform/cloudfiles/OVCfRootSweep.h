#pragma once

#include <string>

namespace ov {
namespace platform {
namespace cloudfiles {

// The looks over a sync root's real files when it is connected (before it is mounted)
// and when its last connection has ended (after its mount went): what a placeholder
// whose content is not on the disk is while no program of ours serves the folder.
//
// - Held back: while no connection serves the root, such a placeholder is kept
//   unreadable on the disk (mode 0), its own mode kept in its record
//   (OVCfEntryRecord::heldMode). A program of the user that opens it then gets
//   "Permission denied" instead of an empty document. Root passes over modes and still
//   reads it as an empty file. Files with content on the disk keep their modes.
// - Given back at the next connection: the file takes its own mode again, and its stamp
//   is renewed when it matched as it was held and nothing but the hold changed it since.
//   A file whose mode the user changed meanwhile keeps the user's mode.
// - A placeholder whose record still holds the mark of a fetch (kStateFetching) when
//   the root is connected was being fetched when its process ended: no fetch of this
//   process runs for a root not yet connected. It loses the mark (the file managers no
//   longer show it as syncing) and is online-only as before (clearCutFetch). One cut off
//   while its content was copied into it is held as well: it gets its mode back and its
//   part goes.
//
// Symbolic links are not followed and other file systems mounted below the root are
// not entered. Stateless; safe on any thread; nothing throws.
class OVCfRootSweep {
 public:
  OVCfRootSweep() = delete;

  // At a connection of the resolved root `root`: clears the marks of cut fetches and
  // gives held placeholders their modes back. How many files it changed.
  static int settle(const std::string& root);

  // When the last connection of `root` has ended: holds back its placeholders whose
  // content is not on the disk. How many it held.
  static int holdBack(const std::string& root);
};

}  // namespace cloudfiles
}  // namespace platform
}  // namespace ov
