#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "runtime/base/OVExport.h"
#include "runtime/fs/OVPath.h"
#include "runtime/utils/OVAny.h"

namespace pv {

// The per-user configuration, read from and written to one INI file ("settings.ini")
// in the application's writable folder:
//
//   [General]                       the five general values, always first
//   syncPath=/home/me/Parvel/        (directory form)
//   mountPoint=
//   mountDirectory=0
//   onDemand=1
//   language=en
//                                   then every section in byte order, keys in byte
//   [Common] ... [Parvel] ...       order, each block followed by an empty line
//
// Lines end with "\n"; nothing is quoted or escaped, so the setters refuse values
// holding CR, LF or NUL, names that would not read back as they are, and lines longer
// than the reader takes; serialize() checks the whole object again (the section map
// can be changed directly) and writes nothing when one of them is wrong. Of a key
// given twice in the file the last value counts. The account password is kept
// protected ("userPass").
//
// A plain value without a lock of its own: whoever shares one object between threads
// serialises the calls. The setters change only the object; the file changes through
// serialize(), clearAllData() and the version upgrade of a read.
class OV_API PVSettings {
 public:
  using Section = std::map<std::string, ov::OVAny>;

  // The bits of getSettingsState(); 0 means usable.
  enum State : uint32_t {
    STATE_OK = 0,
    STATE_NO_FILE = 0x2,
    STATE_BAD_ACCOUNT = 0x4,      // with one of 0x10, 0x20, 0x40, 0x800
    STATE_BAD_SYNC_FOLDER = 0x8,  // with one of 0x100, 0x200, 0x400
    STATE_NO_USER = 0x10,
    STATE_NO_SERVER = 0x20,
    STATE_NO_PASSWORD = 0x40,
    STATE_NO_SYNC_PATH = 0x100,
    STATE_SYNC_PATH_MISSING = 0x200,  // not an existing directory (exact case)
    STATE_OTHER_USER = 0x400,         // the folder's ".parvel" marker names another user
    STATE_BAD_PASSWORD = 0x800,       // empty once unprotected, or cannot be unprotected
    STATE_NEWER_VERSION = 0x1000,     // "appVersion" is newer than this program
  };

  // The program's settings version; a file with an older "appVersion" is upgraded.
  static const char* const kVersion;

  // No file, no sections, empty general values, language "en"; reads nothing.
  PVSettings();
  // As above, then reads the file as deserialize() does, without working out the state:
  // the stored password is not opened, so constructing never waits for the keyring.
  explicit PVSettings(const ov::fs::OVPath& path);
  PVSettings(const PVSettings&) = default;
  PVSettings(PVSettings&&) = default;
  PVSettings& operator=(const PVSettings&) = default;
  PVSettings& operator=(PVSettings&&) = default;
  ~PVSettings() = default;

  // Re-reads the file into this object and returns getSettingsState(). A missing or
  // unreadable file, or one with a faulty line (a NUL byte makes its line faulty), is
  // logged ("PVSettings: Parser error") and leaves the values clear() sets. A file with
  // a faulty line is first renamed aside ("settings.ini.unreadable", then ".1", ".2",
  // ...) so that no later write replaces it; when that fails, serialize() refuses to
  // write until a read succeeds.
  // A value holding CR or NUL is not taken (the key reads as absent). A successful read rebuilds
  // "Parvel" and "Common" from their known keys (other keys are not kept) and upgrades an older
  // file at once. Throws ov::crypto::OVInvalidHashException when no installation
  // identifier can be drawn.
  uint32_t deserialize();
  // Writes the whole object through a temporary file of its own, put on the disk before
  // it replaces the settings file, readable by the user only. False without a path
  // (nothing is written), when the folder, the file or the replacement cannot be
  // written, or when a name or value could not be read back as it is (see the class
  // comment); the previous file is then left as it was.
  bool serialize();
  // Forgets the account ("Parvel" emptied) and the general values; other sections stay.
  void clear();
  // clear(), then serialize(); only when that fails, deletes the file (never a file
  // that could not be read nor moved aside). The user's choice of on-demand files is
  // no account value and stays: the next sign-in syncs as the user chose.
  void clearAllData();
  // The State bits of the stored configuration.
  uint32_t getSettingsState() const;

  // The section, created empty when missing.
  Section& getSection(const std::string& name);
  // The section; throws ov::OVInvalidArgumentException("Select config doesn't exist", 0)
  // when it is missing.
  const Section& getSection(const std::string& name) const;

  // Account values of section "Parvel"; empty when absent or not a text.
  std::string server() const;
  std::string serverCertificate() const;
  std::string userName() const;
  // The stored, protected password text.
  std::string userPassEnc() const;
  // The password, unprotected; empty when absent or when it cannot be unprotected.
  std::string userPass() const;
  // The part of userName() after its one "@"; empty without exactly one.
  std::string domain() const;
  // Setters return false (and change nothing) for a value holding CR, LF or NUL.
  bool setServer(const std::string& server);
  // Plain http sends the password unencrypted with every request, so the server module
  // signs in to an "http:" address only after the user confirmed exactly that address:
  // setPlainHttpConfirmed(true) records the current server address as confirmed
  // ("plainHttpConfirmed" of section "Parvel"), false removes the confirmation. A later
  // change of the address leaves it unconfirmed.
  bool isPlainHttpConfirmed() const;
  bool setPlainHttpConfirmed(bool confirmed);
  bool setUserName(const std::string& userName);
  // Protects `password` with the runtime's entropy phrase (ov::crypto::entropyPhrase)
  // and stores it as "userPass". False for
  // CR, LF or NUL; throws ov::OVPlatformSpecificException when protecting fails.
  bool setUserPass(const std::string& password);
  void removeServerCertificate();

  // General values.
  const std::string& syncPath() const { return _syncPath; }
  const std::string& mountPoint() const { return _mountPoint; }
  const std::string& language() const { return _language; }
  bool onDemand() const { return _onDemand; }
  // mountDirectory is set and mountPoint is not empty.
  bool shouldMountDir() const;
  // Stores the path in directory form ("/a/b" becomes "/a/b/"); empty stays empty.
  bool setSyncPath(const std::string& path);
  bool setMountPoint(const std::string& mountPoint);
  bool setLanguage(const std::string& language);
  void setShouldMountDir(bool mount) { _mountDirectory = mount; }
  void setOnDemand(bool onDemand) { _onDemand = onDemand; }

  // "paused" and "finderIntegration" of section "Common"; true when not set.
  bool isRuntimePaused() const;
  void isRuntimePaused(bool paused);
  bool isFinderIntegration() const;
  // The host whose reachability tells whether the engine can run: "probeHost" of
  // "Common" when set, else the host of the account's server (a groupware server is
  // often reachable on a company network where the public internet is not), with its
  // port unless that is 443 ("dav.example.org:8080"); empty without either.
  std::string probeHost() const;
  // The probe host of a server address as probeHost makes it; empty for none.
  static std::string probeHostOf(const std::string& address);
  // How long a program opening a placeholder waits for its content: "fetchTimeout" of
  // "Common" in seconds (a positive whole number, at most six digits) when set,
  // else 60.
  uint64_t fetchTimeoutSeconds() const;
  static constexpr uint64_t kDefaultFetchTimeoutSeconds = 60;

  // The folder that holds the settings file (the state database goes beside it).
  ov::fs::OVPath getAppWritablePath() const;
  // The relative directory ".parvel.cache".
  ov::fs::OVPath cacheDir() const;
  const ov::fs::OVPath& path() const { return _path; }

  // Typed access to the sections. getText gives the value when it holds a text, else
  // `fallback`; getFlag the value when it holds a bool, else true. The setters create
  // the section and replace the value whatever kind it held; they refuse (false) a
  // section name that is empty, holds CR, LF, NUL, "[" or "]" or starts or ends with a
  // blank, a key that is empty, holds CR, LF, NUL, "=" or ":", starts with "[", ";" or
  // "#" or starts or ends with a blank, and (setText) a value holding CR, LF or NUL or
  // making a line longer than the reader takes (1 MiB with its line end).
  std::string getText(const std::string& section, const std::string& key,
                      const std::string& fallback) const;
  bool getFlag(const std::string& section, const std::string& key) const;
  bool setText(const std::string& section, const std::string& key, const std::string& value);
  bool setFlag(const std::string& section, const std::string& key, bool value);

 private:
  std::string buildText() const;
  bool isWritable() const;
  bool moveAside();
  // deserialize() without the state at the end.
  void read();

  ov::fs::OVPath _path;
  std::map<std::string, Section> _sections;
  std::string _syncPath;
  bool _mountDirectory = false;
  bool _onDemand = false;
  std::string _mountPoint;
  std::string _language = "en";
  // The last read met a file it could neither parse nor move aside.
  bool _keepUnreadFile = false;
};

}  // namespace pv
