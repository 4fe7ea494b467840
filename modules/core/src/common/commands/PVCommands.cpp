#include "modules/core/src/common/commands/PVCommands.h"

#include <cstring>
#include <ctime>
#include <exception>

#include "runtime/base/OVLog.h"
#include "runtime/fs/OVFile.h"

namespace pv {
namespace cmd {
namespace internal {
namespace {

// A time text that does not parse reads as the zero calendar time; that, and fields out
// of their ranges (from a damaged row), would stamp the file with some other date.
bool namesADate(const struct tm& time) {
  return time.tm_mon >= 0 && time.tm_mon <= 11 && time.tm_mday >= 1 && time.tm_mday <= 31 &&
         time.tm_hour >= 0 && time.tm_hour <= 23 && time.tm_min >= 0 && time.tm_min <= 59 &&
         time.tm_sec >= 0 && time.tm_sec <= 60;
}

}  // namespace

void finishContentCommand(PVInputStream*& stream, const PVFile& file) {
  if (stream) {
    PVInputStream* held = stream;
    stream = nullptr;
    held->release();
  }
  if (file.absolutePath.empty() || file.modified.empty()) return;
  try {
    ov::fs::OVFile entry(file.absolutePath);
    if (!entry.exists()) return;
    struct tm time = file.getModified();
    if (!namesADate(time)) return;
    entry.setModifiedDate(time);
  } catch (...) {  // a destructor path: nothing may escape
    OV_LOG(ov::OV_LOG_ERROR, "Ignored exception: {0}:{1}\n", __FILE_NAME__, __LINE__);
  }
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
