/*
 * Holds the commands' destructors, the server-only path deletion and the stream release shared by
 * content commands.
 */
#include "modules/core/src/common/commands/PVCommands.h"

namespace pv {
namespace cmd {
namespace internal {
void finishContentCommand(PVInputStream*& stream) {
  if (!stream) return;
  PVInputStream* held = stream;
  // The caller's pointer is cleared before the release, so a second call stops at the null check
  // and the reference is given back once.
  stream = nullptr;
  held->release();
}

}  // namespace internal

PVCMoveFile::~PVCMoveFile() = default;
PVCMovePath::~PVCMovePath() = default;
PVCDeleteFile::~PVCDeleteFile() = default;
PVCUpdateFile::~PVCUpdateFile() = default;
PVCCreateFile::~PVCCreateFile() = default;
PVCDeleteDir::~PVCDeleteDir() = default;
PVCUpdateDir::~PVCUpdateDir() = default;
PVCCreateDir::~PVCCreateDir() = default;

PVCDeletePath::PVCDeletePath(const PVFile& file) : file(file) {}
PVCDeletePath::PVCDeletePath(const PVCDeletePath& other) : PVICommand(other), file(other.file) {}
PVCDeletePath::~PVCDeletePath() = default;

void PVCDeletePath::accept(PVICommandVisitor* visitor, PVToken /*token*/) {
  visitor->process(*this);
}

}  // namespace cmd
}  // namespace pv
