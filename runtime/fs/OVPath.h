#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "runtime/base/OVExport.h"

namespace ov {
namespace fs {

class OVPathIterator;

// A parsed file-system path: an optional UNC host ("node"), an optional drive letter,
// the directory names from the root down and a file name (empty for a directory),
// plus two texts read from the disk for the entry it names: its identity and its
// last-write time. Local paths print in the Windows form ("\"), server paths in the
// Unix form ("/"). Comparisons are byte-wise and case-sensitive.
//
// A plain value: no handle, no shared state. One object is not synchronised; separate
// objects may be used on separate threads. Only construction from a std::string,
// setUID, setModified and the two-argument join read the disk (plus the home folder
// of the Unix parser's "~"); none of them throws for a missing entry.
class OV_API OVPath {
 public:
  // The text form of toString. Any value other than Unix gives the Windows form.
  enum Style { Windows = 1, Unix = 2 };

  // The empty relative path.
  OVPath();
  // Parses Windows text ("\" or "/" separators) and reads the identity of the entry
  // it names (empty when there is none). Throws OVException (message: the text,
  // code 0) for a malformed drive: "C:", "C:x", "1:\x", "\C:\x".
  OVPath(const std::string& text);  // NOLINT: paths are passed as text throughout
  // Parses Windows text without touching the disk; throws as above.
  OVPath(const char* text);  // NOLINT
  // The same parse for a std::string, by name: no identity or time is read.
  static OVPath parse(const std::string& text) { return OVPath(text.c_str()); }
  OVPath(const OVPath& other);
  OVPath& operator=(const OVPath& other);
  ~OVPath();

  OVPath& assign(const OVPath& other);
  // Parses Windows text (clearing identity and time first); throws as the constructor.
  OVPath& assign(const std::string& text);
  OVPath& clear();
  void swap(OVPath& other);

  const std::string& getNode() const { return _node; }
  const std::string& getDrive() const { return _drive; }
  const std::string& getFileName() const { return _fileName; }
  const std::string& getUID() const { return _uid; }
  const std::string& getModified() const { return _modified; }
  const std::vector<std::string>& getDirs() const { return _dirs; }
  bool isDirectory() const { return _fileName.empty(); }
  bool isFile() const { return !_fileName.empty(); }
  bool isAbsolute() const { return _absolute; }
  // Node, drive, file name and directories all empty ("\" alone is empty).
  bool isEmpty() const;
  // The last directory of a directory path; empty for a file path.
  std::string getDir() const;
  // The directory holding the entry: for a file the last directory, for a directory
  // the one before it; empty when there is none.
  std::string parentName() const;
  // A copy of directory `index`; throws std::out_of_range ("invalid vector subscript").
  std::string at(int index) const;
  // Stem and extension split at the last "." of the file name.
  std::pair<std::string, std::string> getFileNameExt() const;
  static char slash() { return '\\'; }

  std::string toString() const { return buildWindowsPath(); }
  std::string toString(Style style) const;

  // Sets the drive; a non-empty drive makes the path absolute.
  OVPath& setDrive(const std::string& drive);
  // Sets the file name verbatim (no parsing).
  OVPath& setFileName(const std::string& name);
  // Appends one directory: "" and "." are ignored, ".." removes the last name.
  OVPath& pushDirectory(const std::string& name);
  // Pushes the file name as a directory and clears it: 'C:\a\b' becomes 'C:\a\b\'.
  OVPath& makeDirectory();
  // A copy without file name.
  OVPath dirPath() const;
  // Goes one level up: a file path becomes its directory; a directory loses its last
  // name (or gains a ".." after a leading ".."); the empty relative path becomes '..\';
  // a root stays the root.
  OVPath& makeParent();
  // As makeParent, but the empty relative path stays empty.
  OVPath& makeParentInside();
  // Removes the first directory and makes the path relative.
  OVPath& removeDir();
  OVPath& removeLastDir();
  // Keeps the first directory only.
  OVPath& removeSubDirs();
  // Clears file name and directories; node, drive and absolute flag stay.
  OVPath& moveToRoot();
  // Removes and returns the file name, else the last directory, else "".
  std::string pop();
  // Makes this path relative to `base` when both share the drive and at least one
  // leading directory; otherwise nothing changes.
  OVPath& relative(const OVPath& base);
  // Percent-encodes every directory name and the file name (RFC 3986 unreserved kept).
  OVPath& urlencode();
  // Reads the identity (32 lower-case hex digits) of the entry `text` names; empty
  // when it cannot be read. Never throws.
  OVPath& setUID(const std::string& text);
  // Reads the last-write time (UTC "%Y-%m-%d %H:%M:%S") of the entry `text` names;
  // "1970-01-01 23:59:59" when it cannot be read. Never throws.
  OVPath& setModified(const std::string& text);

  // Equality and order of the Windows forms, byte for byte; identity and time ignored.
  bool operator==(const OVPath& other) const;
  bool operator!=(const OVPath& other) const { return !(*this == other); }
  bool operator<(const OVPath& other) const;
  // Equal drive texts.
  bool onSameDevice(const OVPath& other) const;
  // `other` lies in this path's directory or below (file names ignored).
  bool isSubDirectory(const OVPath& other) const;
  // This path equals `other` or one of its parents.
  bool isAncestorOf(const OVPath& other) const;

  // Parses both texts (Windows form), optionally as directories, and compares the
  // Windows forms byte for byte. Parse errors propagate.
  static bool comparePaths(const std::string& first, const std::string& second, bool asDirectories);
  // `dir` with `rel`'s directories (verbatim) and file name, then its time and
  // identity read from the disk. Throws OVException "First path have to be directory!"
  // when `dir` has a file name.
  static OVPath join(const OVPath& dir, const OVPath& rel);
  // Concatenates the paths without touching the disk; never throws. Needs one element.
  static OVPath join(std::initializer_list<OVPath> paths);

  OVPathIterator begin() const;
  OVPathIterator end() const;

  // Well-known folders as directory paths carrying their identity; empty on failure.
  // home: the user's home; appData: the configuration base ($XDG_CONFIG_HOME);
  // appDataLocal: the data base ($XDG_DATA_HOME); cwd: the current directory; temp:
  // $TMPDIR or /tmp.
  static OVPath home();
  static OVPath appData();
  static OVPath appDataLocal();
  static OVPath cwd();
  static OVPath temp();
  // The running executable's folder (with the executable's identity), its full path,
  // and its folder with "resources" appended.
  static OVPath image();
  static OVPath imageFile();
  static OVPath resourceDir();

  // Moves `src` to `dst`. A file moved onto a directory path goes into it under its own
  // name; a directory moved onto a directory path takes exactly that path; a directory
  // onto a file path is refused. An existing destination file is replaced; another file
  // system is crossed by copying (modified time kept) and removing the source; a
  // directory cannot cross. False on any failure; nothing is thrown.
  static bool move(const OVPath& src, const OVPath& dst);
  // Copies a file over an existing destination (modified time kept). False on failure.
  static bool copy(const OVPath& src, const OVPath& dst);

  // Drive letters: see OVPathImpl. Throw OVInvalidArgumentException or
  // OVPlatformSpecificException as described there.
  static void createMountPoint(const std::string& drive, const std::string& folder, bool replace);
  static void deleteMountPoint(const std::string& drive, const std::string& folder);
  static std::vector<std::string> getUsedMountPoints();
  static std::vector<std::string> getUnusedMountPoints();

 protected:
  std::string buildWindowsPath() const;
  std::string buildUnixPath() const;
  void parseWindowsPath(const std::string& text);
  void parseUnixPath(const std::string& text);

 private:
  void addDirectory(const std::string& name);

  std::string _node;
  std::string _drive;
  std::string _fileName;
  std::string _uid;
  std::string _modified;
  std::vector<std::string> _dirs;
  bool _absolute = false;
};

// Walks a path from its root down through each directory prefix: begin stands on the
// root, each step adds the next directory, end stands on the path's directory part.
// The file name is never visited.
class OV_API OVPathIterator {
 public:
  OVPathIterator();
  // The begin iterator of `path`.
  explicit OVPathIterator(const OVPath& path);
  // Stands at `position` with the path's directory part as the current prefix; the
  // number of directories gives the end iterator.
  OVPathIterator(const OVPath& path, uint64_t position);
  OVPathIterator(const OVPathIterator& other) = default;
  OVPathIterator& operator=(const OVPathIterator& other) = default;
  ~OVPathIterator();

  // One step forward; past the end the position grows and the prefix stays.
  OVPathIterator& operator++();
  const OVPath& operator*() const { return _current; }
  const OVPath* operator->() const { return &_current; }
  // One step back (the argument is not used); operator- works on a copy.
  OVPathIterator& operator-=(int unused);
  OVPathIterator operator-(int unused) const;
  bool operator==(const OVPathIterator& other) const;
  bool operator!=(const OVPathIterator& other) const { return !(*this == other); }

 private:
  OVPath _path;
  OVPath _current;
  int64_t _position = -1;
};

}  // namespace fs
}  // namespace ov
