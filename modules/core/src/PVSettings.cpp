#include "modules/core/src/PVSettings.h"

#include <ini.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <atomic>
#include <cctype>
#include <climits>
#include <cstdlib>
#include <limits>
#include <mutex>
#include <random>
#include <stdexcept>

#include "modules/core/src/PVSyncRootMarker.h"
#include "modules/core/src/common/PVHashBytesToString.h"
#include "runtime/base/OVLog.h"
#include "runtime/base/OVLogIgnored.h"
#include "runtime/crypto/OVDigest.h"
#include "runtime/crypto/OVHash.h"
#include "runtime/crypto/OVProtectedString.h"
#include "runtime/fs/OVFile.h"
#include "runtime/io/OVInputFilesStream.h"
#include "runtime/io/OVOutputFileStream.h"
#include "runtime/utils/OVString.h"
#include "runtime/utils/OVURI.h"
#include "runtime/utils/OVVersion.h"

namespace pv {
namespace {

constexpr const char* kGeneral = "General";
constexpr const char* kParvel = "Parvel";
constexpr const char* kCommon = "Common";
constexpr const char* kUuidPattern = "%08x%04x%04x%02x%02x%02x%02x%02x%02x%02x%02x";
constexpr const char* kMarkerName = ".parvel";

// The longest line the parser reads whole, its line end included; a longer one is
// split and fails the next read, so no line of the file may be longer.
constexpr size_t kMaxLine = 1 << 20;

// inih's process-wide switches, set once before the first parse: lines as long as a
// protected password and more, and ";" inside a value kept as part of it.
void configureParser() {
  static std::once_flag once;
  std::call_once(once, [] {
    ini_allow_inline_comments = false;
    ini_use_stack = false;
    ini_allow_realloc = true;
    ini_max_line = static_cast<int>(kMaxLine);
  });
}

bool isStorable(const std::string& value) {
  return value.find_first_of(std::string("\r\n\0", 3)) == std::string::npos;
}

bool isBlank(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

// A section name the file can hold in "[" name "]" and read back as it is.
bool isSectionName(const std::string& name) {
  return !name.empty() && isStorable(name) && name.find_first_of("[]") == std::string::npos &&
         !isBlank(name.front()) && !isBlank(name.back()) && name.size() + 3 <= kMaxLine;
}

// A key the file can hold before "=" and read back as it is: the parser ends a key at
// "=" or ":", takes a line starting with "[" for a section and one starting with ";"
// or "#" for a comment, and trims blanks.
bool isKeyName(const std::string& key) {
  return !key.empty() && isStorable(key) && key.find_first_of("=:") == std::string::npos &&
         key.find_first_of("[;#") != 0 && !isBlank(key.front()) && !isBlank(key.back());
}

// The line key "=" value and its line end fit the parser's line.
bool fitsOneLine(const std::string& key, const std::string& value) {
  return key.size() + value.size() + 2 <= kMaxLine;
}

// The values of one parse: section and key names without regard to letter case, and
// of a key given more than once the last value, as INI readers take it. A value is
// one line of the file, so it never holds LF; one holding CR or NUL is not taken.
class IniValues {
 public:
  int parse(const std::string& content) {
    return ini_parse_string(content.c_str(), &IniValues::handler, this);
  }

  std::string get(const std::string& section, const std::string& key,
                  const std::string& fallback) const {
    auto found = _values.find(makeKey(section, key));
    return found == _values.end() ? fallback : found->second;
  }
  bool has(const std::string& section, const std::string& key) const {
    return _values.count(makeKey(section, key)) != 0;
  }
  // From the start of the text, with automatic base; `fallback` when no number starts it.
  long getInteger(const std::string& section, const std::string& key, long fallback) const {
    const std::string text = get(section, key, "");
    const char* start = text.c_str();
    char* end = nullptr;
    const long value = std::strtol(start, &end, 0);
    return end > start ? value : fallback;
  }
  bool getBoolean(const std::string& section, const std::string& key, bool fallback) const {
    std::string text = get(section, key, "");
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (text == "true" || text == "yes" || text == "on" || text == "1") return true;
    if (text == "false" || text == "no" || text == "off" || text == "0") return false;
    return fallback;
  }
  size_t refused() const { return _refused; }

 private:
  static std::string lower(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
  }
  static std::string makeKey(const std::string& section, const std::string& key) {
    return lower(section) + '=' + lower(key);
  }
  static int handler(void* user, const char* section, const char* name, const char* value) {
    auto* self = static_cast<IniValues*>(user);
    const std::string key = makeKey(section ? section : "", name ? name : "");
    const std::string text = value ? value : "";
    if (!isStorable(text)) {
      // Kept out, and so is an earlier value of the key: no half-known setting.
      self->_values.erase(key);
      ++self->_refused;
      return 1;
    }
    self->_values[key] = text;
    return 1;
  }

  std::map<std::string, std::string> _values;
  size_t _refused = 0;
};

// The number of the first line holding a NUL byte, 0 when there is none. The parser
// reads a C string and would silently end the file there, so a later write would lose
// everything after it: such a file counts as one with a faulty line.
int firstBinaryLine(const std::string& content) {
  const size_t nul = content.find('\0');
  if (nul == std::string::npos) return 0;
  const auto lines = std::count(content.begin(), content.begin() + nul, '\n');
  return static_cast<int>(std::min<std::ptrdiff_t>(lines + 1, INT_MAX));
}

// A name of its own for each write's temporary file beside the settings file: writers
// in other threads or processes never open, empty or move one another's file, and a
// stale entry of any kind left by a crash is not in the way.
std::string temporaryName(const std::string& fileName) {
  static std::atomic<uint64_t> sequence{0};
  static const std::string run = [] {
    std::random_device device;
    const uint64_t drawn = (static_cast<uint64_t>(device()) << 32) ^ device();
    return std::to_string(drawn);
  }();
  return fileName + "." + run + "-" + std::to_string(++sequence) + ".tmp";
}

ov::OVVersion parseVersion(const std::string& text) {
  return ov::OVVersion(text, ov::OVVersion::FormatVersion);
}

std::string printVersion(const ov::OVVersion& version) { return version.toString("{0}.{1}.{2}"); }

std::string nativeText(const ov::fs::OVPath& path) { return path.toString(ov::fs::OVPath::Unix); }

// The directory form of a local path text; "" stays "". A text the path parser refuses
// (a malformed drive such as "C:x") is returned unchanged with `parsed` false, so a bad
// stored value shows up in the state bits instead of failing the whole read.
std::string directoryForm(const std::string& text, bool* parsed = nullptr) {
  if (parsed) *parsed = true;
  if (text.empty()) return text;
  try {
    ov::fs::OVPath path(text.c_str());
    path.makeDirectory();
    return nativeText(path);
  } catch (const ov::OVException& error) {
    OV_LOG(ov::OV_LOG_ERROR, "PVSettings: Invalid path {0}\n", error.message());
    if (parsed) *parsed = false;
    return text;
  }
}

// The sync folder is an existing directory whose every component matches the disk's
// letter case; a text that is no valid path is not.
bool isExistingDirectory(const std::string& text) {
  try {
    return ov::fs::OVFile(text).directoryExists();
  } catch (const ov::OVException&) {
    return false;
  }
}

}  // namespace

const char* const PVSettings::kVersion = "14.3.0";

PVSettings::PVSettings() = default;

PVSettings::PVSettings(const ov::fs::OVPath& path) : _path(path) { read(); }

uint32_t PVSettings::deserialize() {
  read();
  return getSettingsState();
}

void PVSettings::read() {
  clear();
  ov::fs::OVPath folder = getAppWritablePath();
  if (!folder.isEmpty()) {
    ov::fs::OVFile folderFile(folder);
    if (!folderFile.directoryExists()) folderFile.mkdirs();
  }

  configureParser();
  // Read through the runtime's file stream, which knows how a path text reaches the
  // disk; a file that cannot be read reports as inih's "cannot open" (-1).
  std::string content;
  bool readable = false;
  try {
    readable = ov::OVInputFilesStream::readBounded(ov::fs::OVFile(_path), content);
  } catch (const ov::OVException& error) {  // no path at all: nothing to read
    OV_LOG(ov::OV_LOG_ERROR, "PVSettings: {0}\n", error.message());
  }
  IniValues reader;
  int error = readable ? firstBinaryLine(content) : -1;
  if (error == 0) error = reader.parse(content);
  if (error != 0) {
    OV_LOG(ov::OV_LOG_INFO, "PVSettings: Parser error {0} {1}\n", nativeText(_path), error);
    // A file the parser cannot read is the user's configuration all the same: it goes
    // aside before anything could write defaults over it.
    if (error > 0) _keepUnreadFile = !moveAside();
    return;
  }
  _keepUnreadFile = false;
  if (reader.refused() != 0) {
    OV_LOG(ov::OV_LOG_ERROR, "PVSettings: {0} values with control characters not taken from {1}\n",
           reader.refused(), nativeText(_path));
  }

  _sections.clear();
  Section& parvel = _sections[kParvel];
  parvel["server"] = reader.get(kParvel, "server", "");
  parvel["serverCertificate"] = reader.get(kParvel, "serverCertificate", "");
  parvel["userName"] = reader.get(kParvel, "userName", "");
  parvel["userPass"] = reader.get(kParvel, "userPass", "");
  long syncMode = reader.getInteger(kParvel, "syncMode", 0);
  parvel["syncMode"] =
      static_cast<int32_t>(syncMode < INT32_MIN || syncMode > INT32_MAX ? 0 : syncMode);
  const std::string newUuid = hashBytesToString(
      [](ov::crypto::OVHash& hash) { return ov::crypto::uuidfmt(hash, kUuidPattern); });
  parvel["uuid"] = reader.get(kParvel, "uuid", newUuid);
  // Kept only when the user confirmed a plain http address.
  if (reader.has(kParvel, "plainHttpConfirmed")) {
    parvel["plainHttpConfirmed"] = reader.get(kParvel, "plainHttpConfirmed", "");
  }

  Section& common = _sections[kCommon];
  common["license"] = reader.getBoolean(kCommon, "license", false);
  common["notifications"] = reader.getBoolean(kCommon, "notifications", true);
  common["finderIntegration"] = reader.getBoolean(kCommon, "finderIntegration", true);
  common["startup"] = reader.getBoolean(kCommon, "startup", true);
  common["paused"] = reader.getBoolean(kCommon, "paused", true);
  common["widgetPinned"] = reader.getBoolean(kCommon, "widgetPinned", false);
  common["appVersion"] = reader.get(kCommon, "appVersion", "");
  // Kept only when the user set one: most files never name a probe host.
  if (reader.has(kCommon, "probeHost")) {
    common["probeHost"] = reader.get(kCommon, "probeHost", "");
  }
  if (reader.has(kCommon, "fetchTimeout")) {
    common["fetchTimeout"] = reader.get(kCommon, "fetchTimeout", "");
  }

  _syncPath = directoryForm(reader.get(kGeneral, "syncPath", _syncPath));
  _mountPoint = reader.get(kGeneral, "mountPoint", _mountPoint);
  _mountDirectory = reader.getBoolean(kGeneral, "mountDirectory", _mountDirectory);
  _onDemand = reader.getBoolean(kGeneral, "onDemand", _onDemand);
  _language = reader.get(kGeneral, "language", _language);

  const ov::OVVersion builtIn = parseVersion(kVersion);
  const ov::OVVersion stored = parseVersion(getText(kCommon, "appVersion", ""));
  if (builtIn > stored) {
    OV_LOG(ov::OV_LOG_INFO, "PVSettings: Upgraded from version {0} to {1}\n", printVersion(stored),
           printVersion(builtIn));
    setText(kCommon, "appVersion", printVersion(builtIn));
    serialize();
  }
}

bool PVSettings::moveAside() {
  try {
    for (int attempt = 0; attempt < 100; ++attempt) {
      ov::fs::OVPath aside(_path);
      aside.setFileName(_path.getFileName() + ".unreadable" +
                        (attempt == 0 ? std::string() : "." + std::to_string(attempt)));
      if (ov::fs::OVFile(aside).exists()) continue;
      if (!ov::fs::OVPath::move(_path, aside)) break;
      OV_LOG(ov::OV_LOG_ERROR, "PVSettings: Kept the unreadable {0} as {1}\n", nativeText(_path),
             nativeText(aside));
      return true;
    }
  } catch (const ov::OVException& error) {
    OV_LOG(ov::OV_LOG_ERROR, "PVSettings: {0}\n", error.message());
  }
  OV_LOG(ov::OV_LOG_ERROR, "PVSettings: Cannot move the unreadable {0} aside; it is not written\n",
         nativeText(_path));
  return false;
}

// Every name and value the text would hold keeps its line: the section map can be
// changed directly, so the setters' checks are made again here.
bool PVSettings::isWritable() const {
  const std::pair<const char*, const std::string*> general[] = {
      {"syncPath", &_syncPath}, {"mountPoint", &_mountPoint}, {"language", &_language}};
  for (const auto& entry : general) {
    if (!isStorable(*entry.second) || !fitsOneLine(entry.first, *entry.second)) {
      OV_LOG(ov::OV_LOG_ERROR, "PVSettings: Refused to write {0}/{1}\n", kGeneral, entry.first);
      return false;
    }
  }
  for (const auto& section : _sections) {
    if (!isSectionName(section.first)) {
      OV_LOG(ov::OV_LOG_ERROR, "PVSettings: Refused to write a section with a bad name\n");
      return false;
    }
    for (const auto& entry : section.second) {
      const std::string text = entry.second.toString();
      if (!isKeyName(entry.first) || !isStorable(text) || !fitsOneLine(entry.first, text)) {
        OV_LOG(ov::OV_LOG_ERROR, "PVSettings: Refused to write a key of section {0}\n",
               section.first);
        return false;
      }
    }
  }
  return true;
}

std::string PVSettings::buildText() const {
  std::string text = "[General]\n";
  text += "syncPath=" + _syncPath + "\n";
  text += "mountPoint=" + _mountPoint + "\n";
  text += std::string("mountDirectory=") + (_mountDirectory ? "1" : "0") + "\n";
  text += std::string("onDemand=") + (_onDemand ? "1" : "0") + "\n";
  text += "language=" + _language + "\n";
  text += "\n";
  for (const auto& section : _sections) {
    text += "[" + section.first + "]\n";
    for (const auto& entry : section.second) {
      text += entry.first + "=" + entry.second.toString() + "\n";
    }
    text += "\n";
  }
  return text;
}

bool PVSettings::serialize() {
  if (_keepUnreadFile) {
    OV_LOG(ov::OV_LOG_ERROR, "PVSettings: {0} could not be read or moved aside; not replaced\n",
           nativeText(_path));
    return false;
  }
  if (_path.isEmpty()) {
    OV_LOG(ov::OV_LOG_ERROR, "PVSettings: No settings file to write\n");
    return false;
  }
  if (!isWritable()) return false;
  try {
    ov::fs::OVPath folder = getAppWritablePath();
    if (!folder.isEmpty()) {
      ov::fs::OVFile folderFile(folder);
      if (!folderFile.exists()) folderFile.mkdir();
    }
    const std::string text = buildText();

    // Written beside the file, put on the disk and then moved over it, so a crash, a
    // power loss or a full disk leaves the old or the new file, never a truncated one.
    ov::fs::OVPath temporary(_path);
    temporary.setFileName(temporaryName(_path.getFileName()));
    bool written = false;
    {
      ov::OVAutoPtr<ov::OVOutputFileStream> stream(
          new ov::OVOutputFileStream(ov::fs::OVFile(temporary), false, true));
      if (stream->isValid()) {
        written = stream->write(text.data(), text.size()) && stream->sync();
        written = stream->close() && written;
      }
    }
    if (!written || !ov::fs::OVPath::move(temporary, _path)) {
      ov::fs::OVFile leftover(temporary);
      if (leftover.exists()) leftover.rm();
      OV_LOG(ov::OV_LOG_ERROR, "PVSettings: Cannot write {0}\n", nativeText(_path));
      return false;
    }
    return true;
  } catch (const ov::OVException& error) {
    OV_LOG(ov::OV_LOG_ERROR, "PVSettings: Cannot write {0}: {1}\n", nativeText(_path),
           error.message());
    return false;
  }
}

void PVSettings::clear() {
  _syncPath.clear();
  _mountPoint.clear();
  _mountDirectory = false;
  _onDemand = false;
  _language = "en";
  _sections[kParvel].clear();
}

void PVSettings::clearAllData() {
  const bool onDemand = _onDemand;
  clear();
  _onDemand = onDemand;
  if (serialize() || _keepUnreadFile) return;
  try {
    ov::fs::OVFile file(_path);
    if (file.exists()) file.rm();
  } catch (const ov::OVException&) {
    OV_LOG_IGNORED(ov::OV_LOG_ERROR, "removing the settings file");
  }
}

uint32_t PVSettings::getSettingsState() const {
  uint32_t state = STATE_OK;
  bool fileExists = false;
  try {
    fileExists = !_path.isEmpty() && ov::fs::OVFile(_path).exists();
  } catch (const ov::OVException&) {
  }
  if (!fileExists) state |= STATE_NO_FILE;
  if (userName().empty()) state |= STATE_BAD_ACCOUNT | STATE_NO_USER;
  if (userPassEnc().empty()) {
    state |= STATE_BAD_ACCOUNT | STATE_NO_PASSWORD;
  } else {
    try {
      if (userPass().empty()) state |= STATE_BAD_ACCOUNT | STATE_BAD_PASSWORD;
    } catch (...) {
      state |= STATE_BAD_ACCOUNT | STATE_NO_PASSWORD;
    }
  }
  if (server().empty()) state |= STATE_BAD_ACCOUNT | STATE_NO_SERVER;

  if (_syncPath.empty()) {
    state |= STATE_BAD_SYNC_FOLDER | STATE_NO_SYNC_PATH;
  } else if (!isExistingDirectory(_syncPath)) {
    state |= STATE_BAD_SYNC_FOLDER | STATE_SYNC_PATH_MISSING;
  } else {
    ov::fs::OVPath markerPath =
        ov::fs::OVPath::join(ov::fs::OVPath::parse(_syncPath), ov::fs::OVPath(kMarkerName));
    ov::fs::OVFile marker(markerPath);
    if (marker.exists()) {
      std::string markerUser;
      std::string content;
      if (ov::OVInputFilesStream::readBounded(marker, content, PVSyncRootMarker::kMaxMarkerSize)) {
        try {
          // A marker is a small object: a larger file is not one, as the marker's own
          // reader has it, and is refused like any other that is not.
          if (content.size() > PVSyncRootMarker::kMaxMarkerSize) {
            throw std::length_error("the marker is larger than " +
                                    std::to_string(PVSyncRootMarker::kMaxMarkerSize) + " bytes");
          }
          nlohmann::json json = nlohmann::json::parse(content);
          if (json.is_object()) {
            auto user = json.find("user");
            if (user != json.end() && user->is_string()) markerUser = user->get<std::string>();
            // A "user" that is not a text names nobody we could be: the folder is
            // refused as for a marker that cannot be read.
            if (user != json.end() && !user->is_string()) {
              throw std::invalid_argument("the marker's user is not a text");
            }
          }
        } catch (const std::exception& error) {
          state |= STATE_BAD_SYNC_FOLDER | STATE_OTHER_USER;
          OV_LOG(ov::OV_LOG_ERROR, "Parse lock exception {0}\n", error.what());
        } catch (...) {
          state |= STATE_BAD_SYNC_FOLDER | STATE_OTHER_USER;
          OV_LOG(ov::OV_LOG_ERROR, "Parse lock exception {0}\n", "Unknown exception");
        }
      }
      if (!markerUser.empty() && markerUser != userName()) {
        state |= STATE_BAD_SYNC_FOLDER | STATE_OTHER_USER;
      }
    }
  }

  const ov::OVVersion builtIn = parseVersion(kVersion);
  const ov::OVVersion stored = parseVersion(getText(kCommon, "appVersion", ""));
  if (builtIn < stored) {
    OV_LOG(ov::OV_LOG_ERROR, "version conflict detected - current: {0}, settings: {1}\n",
           printVersion(builtIn), printVersion(stored));
    state |= STATE_NEWER_VERSION;
  }
  return state;
}

PVSettings::Section& PVSettings::getSection(const std::string& name) { return _sections[name]; }

const PVSettings::Section& PVSettings::getSection(const std::string& name) const {
  auto found = _sections.find(name);
  if (found == _sections.end()) {
    throw ov::OVInvalidArgumentException("Select config doesn't exist", 0);
  }
  return found->second;
}

std::string PVSettings::getText(const std::string& section, const std::string& key,
                                const std::string& fallback) const {
  auto found = _sections.find(section);
  if (found == _sections.end()) return fallback;
  auto entry = found->second.find(key);
  if (entry == found->second.end()) return fallback;
  const std::string* text = entry->second.get<std::string>();
  return text ? *text : fallback;
}

bool PVSettings::getFlag(const std::string& section, const std::string& key) const {
  auto found = _sections.find(section);
  if (found == _sections.end()) return true;
  auto entry = found->second.find(key);
  if (entry == found->second.end()) return true;
  const bool* flag = entry->second.get<bool>();
  return flag ? *flag : true;
}

bool PVSettings::setText(const std::string& section, const std::string& key,
                         const std::string& value) {
  // The names may be what is wrong, so they are not logged as they stand.
  if (!isSectionName(section) || !isKeyName(key)) {
    OV_LOG(ov::OV_LOG_ERROR, "PVSettings: refused a section or key name\n");
    return false;
  }
  if (!isStorable(value) || !fitsOneLine(key, value)) {
    OV_LOG(ov::OV_LOG_ERROR, "PVSettings: refused a value for {0}/{1}\n", section, key);
    return false;
  }
  _sections[section][key] = value;
  return true;
}

bool PVSettings::setFlag(const std::string& section, const std::string& key, bool value) {
  if (!isSectionName(section) || !isKeyName(key)) {
    OV_LOG(ov::OV_LOG_ERROR, "PVSettings: refused a section or key name\n");
    return false;
  }
  _sections[section][key] = value;
  return true;
}

std::string PVSettings::server() const { return getText(kParvel, "server", ""); }
std::string PVSettings::serverCertificate() const {
  return getText(kParvel, "serverCertificate", "");
}
std::string PVSettings::userName() const { return getText(kParvel, "userName", ""); }
std::string PVSettings::userPassEnc() const { return getText(kParvel, "userPass", ""); }

std::string PVSettings::userPass() const {
  try {
    return ov::crypto::decryptString(userPassEnc(), ov::crypto::entropyPhrase());
  } catch (const ov::OVException&) {
    return "";
  }
}

std::string PVSettings::domain() const {
  std::vector<std::string> pieces;
  ov::OVString::split(userName(), "@",
                      [&pieces](const std::string& piece) { pieces.push_back(piece); });
  return pieces.size() == 2 ? pieces[1] : std::string();
}

bool PVSettings::setServer(const std::string& server) { return setText(kParvel, "server", server); }

bool PVSettings::isPlainHttpConfirmed() const {
  const std::string confirmed = getText(kParvel, "plainHttpConfirmed", "");
  return !confirmed.empty() && confirmed == server();
}

bool PVSettings::setPlainHttpConfirmed(bool confirmed) {
  if (confirmed) return setText(kParvel, "plainHttpConfirmed", server());
  _sections[kParvel].erase("plainHttpConfirmed");
  return true;
}

bool PVSettings::setUserName(const std::string& userName) {
  return setText(kParvel, "userName", userName);
}

bool PVSettings::setUserPass(const std::string& password) {
  if (!isStorable(password)) return false;
  return setText(kParvel, "userPass",
                 ov::crypto::encryptString(password, ov::crypto::entropyPhrase()));
}

void PVSettings::removeServerCertificate() { setText(kParvel, "serverCertificate", ""); }

bool PVSettings::shouldMountDir() const { return _mountDirectory && !_mountPoint.empty(); }

bool PVSettings::setSyncPath(const std::string& path) {
  if (!isStorable(path) || !fitsOneLine("syncPath", path + "/")) return false;
  bool parsed = false;
  std::string directory = directoryForm(path, &parsed);
  if (!parsed) return false;
  _syncPath = directory;
  return true;
}

bool PVSettings::setMountPoint(const std::string& mountPoint) {
  if (!isStorable(mountPoint) || !fitsOneLine("mountPoint", mountPoint)) return false;
  _mountPoint = mountPoint;
  return true;
}

bool PVSettings::setLanguage(const std::string& language) {
  if (!isStorable(language) || !fitsOneLine("language", language)) return false;
  _language = language;
  return true;
}

bool PVSettings::isRuntimePaused() const { return getFlag(kCommon, "paused"); }

void PVSettings::isRuntimePaused(bool paused) { setFlag(kCommon, "paused", paused); }

uint64_t PVSettings::fetchTimeoutSeconds() const {
  const std::string text = getText(kCommon, "fetchTimeout", "");
  if (text.empty() || text.size() > 6 ||
      text.find_first_not_of("0123456789") != std::string::npos) {
    return kDefaultFetchTimeoutSeconds;
  }
  const uint64_t seconds = std::stoull(text);
  return seconds == 0 ? kDefaultFetchTimeoutSeconds : seconds;
}

std::string PVSettings::probeHost() const {
  const std::string configured = getText(kCommon, "probeHost", "");
  if (!configured.empty()) return configured;
  return probeHostOf(server());
}

std::string PVSettings::probeHostOf(const std::string& address) {
  if (address.empty()) return std::string();
  std::string host;
  uint16_t port = 443;
  try {
    ov::OVURI uri(address);
    // An address without a scheme ("dav.example.org/remote") names the host first.
    if (uri.getHost().empty()) uri = ov::OVURI("https://" + address);
    host = uri.getHost();
    port = uri.getPort();
  } catch (const ov::OVException&) {
    return std::string();
  }
  if (host.empty()) return std::string();
  if (host.find(':') != std::string::npos && host.front() != '[') host = "[" + host + "]";
  // The probe connects where the account's requests go: the address's port, or its
  // scheme's.
  return port == 443 ? host : host + ":" + std::to_string(port);
}

bool PVSettings::isFinderIntegration() const { return getFlag(kCommon, "finderIntegration"); }

ov::fs::OVPath PVSettings::getAppWritablePath() const { return _path.dirPath(); }

ov::fs::OVPath PVSettings::cacheDir() const { return ov::fs::OVPath(".parvel.cache\\"); }

}  // namespace pv
