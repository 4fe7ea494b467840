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

std::atomic<int> g_logFile{-1};

// The log line goes to the file as it stands apart from "%", which is doubled.
const std::map<char, std::string>& percentEscapes() {
  static const std::map<char, std::string> escapes{{'%', "%%"}};
  return escapes;
}

}  // namespace

void OVLogWin::setFile(const std::string& path) {
  int fd = -1;
  if (!path.empty()) fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  int previous = g_logFile.exchange(fd);
  if (previous >= 0) ::close(previous);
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
