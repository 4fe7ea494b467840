/*
 * Turns log calls into finished text and passes it to the platform sink. The two logging functions
 * return early when the sink is off, format their text, and fall back to the raw text if
 * formatting throws, so a bad pattern still produces a log entry. The result then goes through
 * OVLogWin::log, which escapes "%" before writing. The remaining functions are helpers that supply
 * the time, the line prefix and a description of the exception being handled.
 */
#include "runtime/base/OVLog.h"

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>

#include <unicode/utf8.h>

#include "runtime/base/OVException.h"
#include "runtime/base/OVLogIgnored.h"
#include "runtime/platform/OVLogSink.h"
#include "runtime/utils/OVString.h"

namespace ov {

struct tm OVDateTimeNow() {
  std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
  struct tm local {};
  // localtime_r fills the caller's structure, whereas localtime would share one static buffer
  // between threads.
  localtime_r(&now, &local);
  return local;
}

// Rethrows the exception being handled to find out its type, so it gives a useful answer only when
// called from inside a catch block.
std::string currentExceptionText() {
  const std::exception_ptr current = std::current_exception();
  if (!current) return "no exception";
  try {
    std::rethrow_exception(current);
  } catch (const OVException& error) {
    const std::string message = error.message();
    return message.empty() ? std::string(error.what()) : message;
  } catch (const std::exception& error) {
    return error.what();
  } catch (...) {
    return "an exception of unknown type";
  }
}

namespace internal {
namespace {

// The log line goes to the file as it stands apart from "%", which is doubled. The
// map is never destroyed: objects logging from their own static destructors at
// process exit still find it.
const std::map<char, std::string>& percentEscapes() {
  static const auto* escapes = new std::map<char, std::string>{{'%', "%%"}};
  return *escapes;
}

}  // namespace

void OVLogWin::setFile(const std::string& path) { platform::OVLogSink::setFile(path); }

bool OVLogWin::isOn() { return platform::OVLogSink::isOn(); }

void OVLogWin::setRotation(uint64_t limitBytes, int keptFiles) {
  platform::OVLogSink::setRotation(limitBytes, keptFiles);
}

std::string OVLogWin::rotatedName(const std::string& path, int index) {
  return platform::OVLogSink::rotatedName(path, index);
}

void OVLogWin::log(OVLogType, const std::string&, int32_t, const std::string& text) {
  if (!platform::OVLogSink::isOn()) return;
  // "50%" reaches the sink as "50%%".
  platform::OVLogSink::write(OVString::escape(text, percentEscapes()));
}

uint64_t currentThreadId() { return platform::OVLogSink::currentThreadId(); }

// Scans once and returns the line unchanged if it is plain; otherwise a second pass rebuilds it
// with the offending bytes as hex. A tab between a and b gives a\x09b. One final newline is set
// aside first and survives as the line's end.
std::string keepOnOneLine(std::string line) {
  const bool endsLine = !line.empty() && line.back() == '\n';
  size_t end = endsLine ? line.size() - 1 : line.size();
  // A log line is far shorter; what lies past this is not written.
  if (end > static_cast<size_t>(INT32_MAX)) {
    // The offsets below are int32_t, so a longer line is cut here and its final newline is put
    // back.
    end = static_cast<size_t>(INT32_MAX);
    line.resize(end);
    if (endsLine) line.push_back('\n');
  }
  const auto* bytes = reinterpret_cast<const uint8_t*>(line.data());
  const auto length = static_cast<int32_t>(end);
  const auto isControl = [](uint8_t byte) { return byte < 0x20 || byte == 0x7F; };
  // Where the next character of `bytes` from `at` ends; negative `c` for bytes that
  // are not a character.
  const auto nextAt = [&](int32_t at, UChar32& c) {
    if (bytes[at] < 0x80) {
      c = bytes[at];
      return at + 1;
    }
    // U8_NEXT moves at least one byte forward even on malformed input and then sets c negative, so
    // both loops are sure to end.
    U8_NEXT(bytes, at, length, c);
    return at;
  };
  bool plain = true;
  for (int32_t at = 0; plain && at < length;) {
    UChar32 c;
    at = nextAt(at, c);
    // Only bytes below 0x20 and 0x7F count as control characters; well-formed characters from
    // U+0080 up are kept.
    plain = c >= 0 && (c >= 0x80 || !isControl(static_cast<uint8_t>(c)));
  }
  if (plain) return line;
  static const char kHex[] = "0123456789abcdef";
  std::string kept;
  // An escape turns one byte into four, so the extra 16 bytes hold five escapes before the string
  // has to grow.
  kept.reserve(line.size() + 16);
  for (int32_t at = 0; at < length;) {
    UChar32 c;
    const int32_t next = nextAt(at, c);
    if (c >= 0 && (c >= 0x80 || !isControl(static_cast<uint8_t>(c)))) {
      kept.append(line, static_cast<size_t>(at), static_cast<size_t>(next - at));
    } else {
      // A control byte, or each byte of a sequence that is no character.
      for (int32_t i = at; i < next; ++i) {
        kept += "\\x";
        // The high half of the byte comes first: 0x1B becomes \x1b.
        kept.push_back(kHex[bytes[i] >> 4]);
        kept.push_back(kHex[bytes[i] & 0x0F]);
      }
    }
    at = next;
  }
  // The newline was left out of length, so neither pass has seen it.
  if (endsLine) kept.push_back('\n');
  return kept;
}

std::string formatLogPrefix(uint64_t threadId, const struct tm& time) {
  return fmt::format("| [{0}] ({1:%Y-%m-%d %H:%M:%S}) :> ", threadId, time);
}

void logText(const std::string& text, const char* file, int32_t line) {
  if (!OVLogWin::isOn()) return;
  std::string formatted;
  try {
    // The text itself is the pattern, with no arguments: "{{" becomes "{", while "{0}" throws and
    // is logged as it stands.
    formatted = fmt::format(fmt::runtime(text));
  } catch (const std::exception&) {
    formatted = text;
  }
  OVLogWin::log(OV_LOG_INFO, file, line, keepOnOneLine(formatted));
}

void logFormatted(const std::string& pattern, int64_t value, const char* file, int32_t line) {
  if (!OVLogWin::isOn()) return;
  std::string formatted;
  try {
    // fmt::runtime is needed because the pattern is known only at run time; the value is its sole
    // argument, {0}.
    formatted = fmt::format(fmt::runtime(pattern), value);
  } catch (const std::exception&) {
    formatted = pattern;
  }
  OVLogWin::log(OV_LOG_INFO, file, line, formatted);
}

}  // namespace internal
}  // namespace ov
