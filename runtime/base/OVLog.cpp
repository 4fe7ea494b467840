#include "runtime/base/OVLog.h"

#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <map>

#include "runtime/utils/OVString.h"

namespace ov {

struct tm OVDateTimeNow() {
  std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
  struct tm local {};
  localtime_r(&now, &local);
  return local;
}

namespace internal {
namespace {

// The descriptor lines are written to, or -1 when logging is off.
std::atomic<int> g_logFile{-1};
// The one descriptor number the sink ever owns. It is never closed, only pointed at
// another file (or at /dev/null while logging is off), so a thread that loaded it
// just before a setFile cannot write into a file someone else opened under a
// reused number. Only setFile touches it.
int g_sinkFd = -1;

// The log line goes to the file as it stands apart from "%", which is doubled. The
// map is never destroyed: objects logging from their own static destructors at
// process exit still find it.
const std::map<char, std::string>& percentEscapes() {
  static const auto* escapes = new std::map<char, std::string>{{'%', "%%"}};
  return *escapes;
}

// Points the sink descriptor at `fd`'s file and closes `fd`. False when the
// descriptor could not be replaced (`fd` is then left open).
bool redirectSink(int fd) {
  if (g_sinkFd < 0) {
    g_sinkFd = fd;
    return true;
  }
  if (::dup3(fd, g_sinkFd, O_CLOEXEC) < 0) return false;
  ::close(fd);
  return true;
}

}  // namespace

void OVLogWin::setFile(const std::string& path) {
  int fd = -1;
  // A new log file is its owner's alone, as the per-user data folder it belongs in is:
  // its lines carry the names of the user's files and folders.
  if (!path.empty()) fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) {
    g_logFile.store(-1);
    if (g_sinkFd >= 0) {
      // Closes the previous file; a line racing with this call goes nowhere.
      int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
      if (null >= 0 && !redirectSink(null)) ::close(null);
    }
    return;
  }
  if (redirectSink(fd)) {
    g_logFile.store(g_sinkFd);
  } else {
    g_logFile.store(fd);
  }
}

void OVLogWin::log(OVLogType, const std::string&, int32_t, const std::string& text) {
  int fd = g_logFile.load();
  if (fd < 0) return;
  std::string line = OVString::escape(text, percentEscapes());
  // One write per line: O_APPEND places it whole at the end of the file.
  ssize_t written = ::write(fd, line.data(), line.size());
  (void)written;
}

uint64_t currentThreadId() { return static_cast<uint64_t>(::syscall(SYS_gettid)); }

std::string keepOnOneLine(std::string line) {
  const size_t end = !line.empty() && line.back() == '\n' ? line.size() - 1 : line.size();
  if (line.find_first_of("\r\n") >= end) return line;
  std::string kept;
  kept.reserve(line.size() + 8);
  for (size_t i = 0; i < end; ++i) {
    if (line[i] == '\n') {
      kept += "\\n";
    } else if (line[i] == '\r') {
      kept += "\\r";
    } else {
      kept.push_back(line[i]);
    }
  }
  if (end < line.size()) kept.push_back('\n');
  return kept;
}

std::string formatLogPrefix(uint64_t threadId, const struct tm& time) {
  return fmt::format("| [{0}] ({1:%Y-%m-%d %H:%M:%S}) :> ", threadId, time);
}

void logText(const std::string& text, const char* file, int32_t line) {
  std::string formatted;
  try {
    formatted = fmt::format(fmt::runtime(text));
  } catch (const std::exception&) {
    formatted = text;
  }
  OVLogWin::log(OV_LOG_INFO, file, line, formatted);
}

void logFormatted(const std::string& pattern, int64_t value, const char* file, int32_t line) {
  std::string formatted;
  try {
    formatted = fmt::format(fmt::runtime(pattern), value);
  } catch (const std::exception&) {
    formatted = pattern;
  }
  OVLogWin::log(OV_LOG_INFO, file, line, formatted);
}

}  // namespace internal
}  // namespace ov
