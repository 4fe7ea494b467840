#pragma once

#include <fmt/chrono.h>
#include <fmt/format.h>

#include <cstdint>
#include <ctime>
#include <string>

#include "runtime/base/OVExport.h"

namespace ov {

enum OVLogType { OV_LOG_INFO = 0, OV_LOG_ERROR = 1 };

// The current local time, to the second.
OV_API struct tm OVDateTimeNow();

namespace internal {

// The process-wide log sink. It owns the open log file and appends whole lines to
// it, one write per line, without buffering; with no file open lines are dropped.
// setFile is called by the program at start-up before other threads log.
struct OV_API OVLogWin {
  // Opens `path` for appending (created when missing), closing the previous file.
  // An empty path only closes. A failed open turns logging off until the next call.
  static void setFile(const std::string& path);
  // Appends `text` with every "%" written as "%%". Reports nothing.
  static void log(OVLogType type, const std::string& file, int32_t line, const std::string& text);
  // Whether a file is open: with none, a line is dropped, so callers may skip making it.
  static bool isOn();
  // The size bound of the log file and how many rotated files are kept beside it
  // (see OVLogSink; 16 MiB and 3 unless set). Takes effect from the next line.
  static void setRotation(uint64_t limitBytes, int keptFiles);
  // The name the `index`-th rotated file of `path` gets ("log-2024-03-05.1.ovlog").
  static std::string rotatedName(const std::string& path, int index);
};

// The kernel's id of the calling thread.
OV_API uint64_t currentThreadId();

// "| [{thread}] ({time:%Y-%m-%d %H:%M:%S}) :> "
OV_API std::string formatLogPrefix(uint64_t threadId, const struct tm& time);

// Formats a complete text with no arguments ("{{" becomes "{") and logs it as info,
// kept on one line (see keepOnOneLine).
OV_API void logText(const std::string& text, const char* file, int32_t line);

// Formats `pattern` with one integer argument and logs it as info.
OV_API void logFormatted(const std::string& pattern, int64_t value, const char* file, int32_t line);

// `line` with every byte below 0x20 and 0x7F but a final LF, and every byte that is not
// part of a UTF-8 character, written as the four characters "\xNN" (lower-case hex):
// text from outside (file names, server messages, exception texts) cannot start a line
// of its own in the log, pass for another line, or reach a terminal that shows the log
// as control sequences, and a name that is not UTF-8 reads the same in every line that
// shows it, the log staying UTF-8 text. The final LF is the line end the call site's
// pattern writes, and stays.
OV_API std::string keepOnOneLine(std::string line);

// Builds one log line: the prefix, then `pattern` formatted with `args`, kept on one
// line (see keepOnOneLine).
template <typename... Args>
std::string formatLogLine(const std::string& pattern, const Args&... args) {
  return keepOnOneLine(fmt::format(
      fmt::runtime(formatLogPrefix(currentThreadId(), OVDateTimeNow()) + pattern), args...));
}

// formatLogLine while a log file is open; otherwise an empty text, without formatting
// (a line with no file to go to is dropped). The arguments are evaluated by the caller
// either way.
template <typename... Args>
std::string formatLogLineIfOn(const std::string& pattern, const Args&... args) {
  if (!OVLogWin::isOn()) return std::string();
  return formatLogLine(pattern, args...);
}

}  // namespace internal
}  // namespace ov

// Logs one line at the call site: OV_LOG(ov::OV_LOG_ERROR, "Cannot open {0}\n", path).
// The pattern carries its own line end. A pattern that does not fit its arguments is
// logged as it stands rather than thrown from a logging call.
#define OV_LOG(TYPE, ...)                                                                 \
  do {                                                                                    \
    std::string ov_log_line__;                                                            \
    try {                                                                                 \
      ov_log_line__ = ::ov::internal::formatLogLineIfOn(__VA_ARGS__);                     \
    } catch (const std::exception& ov_log_error__) {                                      \
      ov_log_line__ = std::string("| log format error: ") + ov_log_error__.what() + "\n"; \
    }                                                                                     \
    ::ov::internal::OVLogWin::log((TYPE), __FILE__, __LINE__, ov_log_line__);             \
  } while (0)

#define OV_LOG_INFO_LINE(...) OV_LOG(::ov::OV_LOG_INFO, __VA_ARGS__)
#define OV_LOG_ERROR_LINE(...) OV_LOG(::ov::OV_LOG_ERROR, __VA_ARGS__)
