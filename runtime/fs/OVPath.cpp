/*
 * Parses path text into node, drive, directory names and file name, edits those pieces and prints
 * them again in Windows or Unix form. Both parsers clear the object first and resolve dot names in
 * directories as they go; equality, order, moving and copying work on the printed Windows text. An
 * empty file name is what marks a directory, so makeDirectory and setFileName switch a path
 * between the two kinds. The iterator at the end replays the directory list onto a copy cut back
 * to its root.
 */
#include "runtime/fs/OVPath.h"

#include <algorithm>
#include <cstring>
#include <ctime>
#include <stdexcept>

#include "runtime/base/OVException.h"
#include "runtime/fs/OVPathImpl.h"
#include "runtime/platform/fs/OVNativeFile.h"
#include "runtime/utils/OVString.h"

namespace ov {
namespace fs {
namespace {

const char* const kDefaultModified = "1970-01-01 23:59:59";

bool isSeparator(char c) { return c == '\\' || c == '/'; }

bool isAsciiLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// A known-folder text as a directory path carrying the folder's identity.
OVPath folderPath(const std::string& text) {
  if (text.empty()) return OVPath();
  // The const char* constructor parses without the disk, so the identity is read once, by setUID
  // below, from the original text.
  OVPath path(text.c_str());
  path.setUID(text);
  path.makeDirectory();
  return path;
}

}  // namespace

OVPath::OVPath() = default;

OVPath::OVPath(const std::string& text) {
  parseWindowsPath(text);
  // Runs after the parse because clear() empties the identity there; a malformed drive throws
  // before the disk is read.
  setUID(text);
}

OVPath::OVPath(const char* text) { parseWindowsPath(text == nullptr ? std::string() : text); }

OVPath::OVPath(const OVPath& other) = default;

OVPath& OVPath::operator=(const OVPath& other) { return assign(other); }

OVPath::~OVPath() = default;

OVPath& OVPath::assign(const OVPath& other) {
  if (this == &other) return *this;
  _node = other._node;
  _drive = other._drive;
  _fileName = other._fileName;
  _uid = other._uid;
  _modified = other._modified;
  _dirs = other._dirs;
  _absolute = other._absolute;
  return *this;
}

OVPath& OVPath::assign(const std::string& text) {
  parseWindowsPath(text);
  return *this;
}

OVPath& OVPath::clear() {
  _node.clear();
  _drive.clear();
  _fileName.clear();
  _uid.clear();
  _modified.clear();
  _dirs.clear();
  _absolute = false;
  return *this;
}

void OVPath::swap(OVPath& other) {
  _node.swap(other._node);
  _drive.swap(other._drive);
  _fileName.swap(other._fileName);
  _uid.swap(other._uid);
  _modified.swap(other._modified);
  _dirs.swap(other._dirs);
  std::swap(_absolute, other._absolute);
}

bool OVPath::isEmpty() const {
  return _node.empty() && _drive.empty() && _fileName.empty() && _dirs.empty();
}

std::string OVPath::getDir() const {
  if (!_fileName.empty() || _dirs.empty()) return std::string();
  return _dirs.back();
}

std::string OVPath::parentName() const {
  if (!_fileName.empty()) return _dirs.empty() ? std::string() : _dirs.back();
  return _dirs.size() < 2 ? std::string() : _dirs[_dirs.size() - 2];
}

std::string OVPath::at(int index) const {
  if (index < 0 || static_cast<size_t>(index) >= _dirs.size()) {
    throw std::out_of_range("invalid vector subscript");
  }
  return _dirs[static_cast<size_t>(index)];
}

std::pair<std::string, std::string> OVPath::getFileNameExt() const {
  // Only the last dot splits: "a.tar.gz" gives "a.tar" and "gz", ".cfg" gives an empty stem and
  // "cfg". Both "a." and "a" give an empty extension.
  size_t dot = _fileName.rfind('.');
  if (dot == std::string::npos) return {_fileName, std::string()};
  return {_fileName.substr(0, dot), _fileName.substr(dot + 1)};
}

std::string OVPath::toString(Style style) const {
  return style == Unix ? buildUnixPath() : buildWindowsPath();
}

OVPath& OVPath::setDrive(const std::string& drive) {
  _drive = drive;
  if (!_drive.empty()) _absolute = true;
  return *this;
}

OVPath& OVPath::setFileName(const std::string& name) {
  _fileName = name;
  return *this;
}

OVPath& OVPath::pushDirectory(const std::string& name) {
  addDirectory(name);
  return *this;
}

// Keeps the list resolved while it grows: a ".." cancels the name before it, so {a, b} becomes
// {a}. Empty names come from doubled separators and are dropped like ".".
void OVPath::addDirectory(const std::string& name) {
  if (name.empty() || name == ".") return;
  if (name == "..") {
    if (!_dirs.empty() && _dirs.back() != "..") {
      _dirs.pop_back();
    } else if (!_absolute) {
      // A relative path has nothing left to cancel here, so the ".." is kept: '..\..\' holds two
      // of them.
      _dirs.push_back(name);
    }
    return;
  }
  _dirs.push_back(name);
}

OVPath& OVPath::makeDirectory() {
  addDirectory(_fileName);
  _fileName.clear();
  return *this;
}

OVPath OVPath::dirPath() const {
  OVPath copy(*this);
  copy._fileName.clear();
  return copy;
}

OVPath& OVPath::makeParent() {
  if (!_fileName.empty()) {
    _fileName.clear();
  } else if (!_dirs.empty()) {
    if (_dirs.back() == "..") {
      // Popping a ".." would lead down rather than up, so another one is added: '..\' becomes
      // '..\..\'.
      _dirs.push_back("..");
    } else {
      _dirs.pop_back();
    }
  } else if (!_absolute) {
    _dirs.push_back("..");
  }
  return *this;
}

OVPath& OVPath::makeParentInside() {
  if (!_fileName.empty()) {
    _fileName.clear();
  } else if (!_dirs.empty()) {
    if (_dirs.back() == "..") {
      _dirs.push_back("..");
    } else {
      _dirs.pop_back();
    }
  }
  return *this;
}

OVPath& OVPath::removeDir() {
  if (!_dirs.empty()) {
    _dirs.erase(_dirs.begin());
    _absolute = false;
  }
  return *this;
}

OVPath& OVPath::removeLastDir() {
  if (!_dirs.empty()) _dirs.pop_back();
  return *this;
}

OVPath& OVPath::removeSubDirs() {
  if (_dirs.size() >= 2) _dirs.resize(1);
  return *this;
}

OVPath& OVPath::moveToRoot() {
  _fileName.clear();
  _dirs.clear();
  return *this;
}

std::string OVPath::pop() {
  std::string last;
  if (!_fileName.empty()) {
    last.swap(_fileName);
  } else if (!_dirs.empty()) {
    last = _dirs.back();
    _dirs.pop_back();
  }
  return last;
}

OVPath& OVPath::relative(const OVPath& base) {
  if (_drive != base._drive) return *this;
  size_t common = 0;
  while (common < _dirs.size() && common < base._dirs.size() &&
         _dirs[common] == base._dirs[common]) {
    ++common;
  }
  if (common == 0) return *this;
  _drive.clear();
  _absolute = false;
  // One ".." for each base directory below the shared part, then this path's own rest:
  // 'C:\a\b\f.txt' against 'C:\a\c\d\' shares one directory, so the result is '..\..\b\f.txt'.
  std::vector<std::string> dirs(base._dirs.size() - common, "..");
  dirs.insert(dirs.end(), _dirs.begin() + static_cast<std::ptrdiff_t>(common), _dirs.end());
  _dirs.swap(dirs);
  return *this;
}

OVPath& OVPath::urlencode() {
  for (std::string& dir : _dirs) dir = ov::OVString::urlencode(dir);
  _fileName = ov::OVString::urlencode(_fileName);
  return *this;
}

OVPath& OVPath::setUID(const std::string& text) {
  _uid = platform::fs::OVNativeFile::identity(text);
  return *this;
}

OVPath& OVPath::setModified(const std::string& text) {
  // Set first, so that each early return below leaves the fallback in place.
  _modified = kDefaultModified;
  int64_t seconds = 0;
  if (!platform::fs::OVNativeFile::modifiedTime(text, seconds)) return *this;
  std::time_t time = static_cast<std::time_t>(seconds);
  struct tm utc {};
  if (gmtime_r(&time, &utc) == nullptr) return *this;
  char buffer[32];
  if (std::strftime(buffer, sizeof buffer, "%Y-%m-%d %H:%M:%S", &utc) != 0) _modified = buffer;
  return *this;
}

bool OVPath::operator==(const OVPath& other) const {
  return buildWindowsPath() == other.buildWindowsPath();
}

bool OVPath::operator<(const OVPath& other) const {
  // std::string compares through char_traits<char>, which orders as unsigned bytes.
  return buildWindowsPath() < other.buildWindowsPath();
}

bool OVPath::onSameDevice(const OVPath& other) const { return _drive == other._drive; }

bool OVPath::isSubDirectory(const OVPath& other) const {
  if (_node != other._node || _drive != other._drive) return false;
  // Must come before std::equal, which reads as many names from the other list as this one holds.
  if (_dirs.size() > other._dirs.size()) return false;
  return std::equal(_dirs.begin(), _dirs.end(), other._dirs.begin());
}

bool OVPath::isAncestorOf(const OVPath& other) const {
  // Prints this path once, then strips one component per round from a copy of the other: for
  // 'C:\a\b.txt' it tests that text, 'C:\a\' and 'C:\'. The copy shrinks each round, so the loop
  // ends; a ".." stops it, because removing one would not give a parent.
  const std::string mine = buildWindowsPath();
  OVPath step(other);
  for (;;) {
    if (step.buildWindowsPath() == mine) return true;
    if (!step._fileName.empty()) {
      step._fileName.clear();
    } else if (!step._dirs.empty() && step._dirs.back() != "..") {
      step._dirs.pop_back();
    } else {
      return false;
    }
  }
}

bool OVPath::comparePaths(const std::string& first, const std::string& second, bool asDirectories) {
  // Built from c_str() so that the comparison does not read the disk.
  OVPath a(first.c_str());
  OVPath b(second.c_str());
  if (asDirectories) {
    a.makeDirectory();
    b.makeDirectory();
  }
  return a.buildWindowsPath() == b.buildWindowsPath();
}

OVPath OVPath::join(const OVPath& dir, const OVPath& rel) {
  if (!dir._fileName.empty()) throw OVException("First path have to be directory!", 0);
  OVPath result(dir);
  // Appended without addDirectory, so 'C:\a\' joined with '..\b' prints as 'C:\a\..\b'. The node
  // and drive of `rel` are ignored.
  result._dirs.insert(result._dirs.end(), rel._dirs.begin(), rel._dirs.end());
  result._fileName = rel._fileName;
  const std::string text = result.buildWindowsPath();
  result.setModified(text);
  result.setUID(text);
  return result;
}

OVPath OVPath::join(std::initializer_list<OVPath> paths) {
  if (paths.size() == 0) return OVPath();
  auto it = paths.begin();
  OVPath result(*it);
  for (++it; it != paths.end(); ++it) {
    // A file name reached so far becomes a directory before the next path is added: 'a', 'b' and
    // 'c.txt' give 'a\b\c.txt'. Node, drive and absolute flag come from the first path.
    result.makeDirectory();
    result._dirs.insert(result._dirs.end(), it->_dirs.begin(), it->_dirs.end());
    result._fileName = it->_fileName;
  }
  return result;
}

OVPathIterator OVPath::begin() const { return OVPathIterator(*this); }

OVPathIterator OVPath::end() const { return OVPathIterator(*this, _dirs.size()); }

OVPath OVPath::home() { return folderPath(OVPathImpl::home()); }
OVPath OVPath::appData() { return folderPath(OVPathImpl::appData()); }
OVPath OVPath::appDataLocal() { return folderPath(OVPathImpl::appDataLocal()); }
OVPath OVPath::cwd() { return folderPath(OVPathImpl::cwd()); }
OVPath OVPath::temp() { return folderPath(OVPathImpl::temp()); }

OVPath OVPath::image() {
  std::string text = OVPathImpl::image();
  if (text.empty()) return OVPath();
  // The std::string constructor reads the executable's identity, which survives clearing the file
  // name.
  OVPath path(text);
  path.setFileName(std::string());
  return path;
}

OVPath OVPath::imageFile() {
  std::string text = OVPathImpl::image();
  return text.empty() ? OVPath() : OVPath(text);
}

OVPath OVPath::resourceDir() {
  OVPath path = image();
  if (path.isEmpty()) return path;
  path.pushDirectory("resources");
  return path;
}

bool OVPath::move(const OVPath& src, const OVPath& dst) {
  OVPath target(dst);
  if (src.isFile() && target.isDirectory()) target.setFileName(src.getFileName());
  // After the step above, the kinds differ only when a directory is headed for a file path.
  if (src.isFile() != target.isFile()) return false;
  return OVPathImpl::move(src.toString(), target.toString());
}

bool OVPath::copy(const OVPath& src, const OVPath& dst) {
  return OVPathImpl::copy(src.toString(), dst.toString());
}

void OVPath::createMountPoint(const std::string& drive, const std::string& folder, bool replace) {
  OVPathImpl::createMountPoint(drive, folder, replace);
}

void OVPath::deleteMountPoint(const std::string& drive, const std::string& folder) {
  OVPathImpl::deleteMountPoint(drive, folder);
}

std::vector<std::string> OVPath::getUsedMountPoints() { return OVPathImpl::getUsedMountPoints(); }

std::vector<std::string> OVPath::getUnusedMountPoints() {
  return OVPathImpl::getUnusedMountPoints();
}

std::string OVPath::buildWindowsPath() const {
  std::string out;
  if (!_node.empty()) {
    out = "\\\\" + _node + "\\";
  } else if (!_drive.empty()) {
    out = _drive + ":\\";
  } else if (_absolute) {
    out = "\\";
  }
  for (const std::string& dir : _dirs) {
    out += dir;
    out += '\\';
  }
  out += _fileName;
  return out;
}

// The drive becomes the first component: drive C with directory a prints as '/C:/a/', which
// parseUnixPath reads back into the same pieces.
std::string OVPath::buildUnixPath() const {
  std::string out;
  if (!_drive.empty()) {
    out = "/" + _drive + ":/";
  } else if (_absolute) {
    out = "/";
  }
  for (const std::string& dir : _dirs) {
    out += dir;
    out += '/';
  }
  out += _fileName;
  return out;
}

// Takes the prefix first, then splits the rest: '\\host\share\f' gives node "host", directory
// "share" and file "f"; 'C:\a\f' gives drive "C", directory "a" and file "f". Because clear() runs
// before the drive checks, a throw leaves the former content gone.
void OVPath::parseWindowsPath(const std::string& text) {
  clear();
  if (text.empty()) return;
  size_t pos = 0;
  if (isSeparator(text[0])) {
    _absolute = true;
    pos = 1;
  }
  if (pos < text.size()) {
    if (_absolute && isSeparator(text[pos])) {
      ++pos;
      size_t end = pos;
      while (end < text.size() && !isSeparator(text[end])) ++end;
      _node = text.substr(pos, end - pos);
      pos = end < text.size() ? end + 1 : end;
    } else if (text.size() - pos >= 2 && text[pos + 1] == ':') {
      if (!isAsciiLetter(text[pos]) || _absolute) throw OVException(text, 0);
      if (pos + 2 >= text.size() || !isSeparator(text[pos + 2])) throw OVException(text, 0);
      _drive = text.substr(pos, 1);
      _absolute = true;
      pos += 3;
    }
  }
  size_t start = pos;
  for (size_t i = pos; i < text.size(); ++i) {
    if (isSeparator(text[i])) {
      addDirectory(text.substr(start, i - start));
      start = i + 1;
    }
  }
  if (start < text.size()) _fileName = text.substr(start);
  // The first name after a node is a directory even without a trailing separator, so
  // '\\host\share' prints as '\\host\share\'.
  if (!_node.empty() && _dirs.empty() && !_fileName.empty()) {
    addDirectory(_fileName);
    _fileName.clear();
  }
}

void OVPath::parseUnixPath(const std::string& text) {
  clear();
  if (text.empty()) return;
  size_t pos = 0;
  if (text[0] == '/') {
    _absolute = true;
    pos = 1;
  } else if (text == "~" || text.compare(0, 2, "~/") == 0) {
    // Only the home's directory names are taken. Position 1 then stands on the "/" of "~/", which
    // yields an empty component that is skipped.
    _dirs = home().getDirs();
    _absolute = true;
    pos = 1;
  }
  size_t start = pos;
  for (size_t i = pos; i < text.size(); ++i) {
    if (text[i] != '/') continue;
    std::string component = text.substr(start, i - start);
    start = i + 1;
    // Until a directory is stored, a component may still be a drive. Afterwards addDirectory takes
    // every name, so the "C:" in "/a/C:/" is an ordinary directory.
    if (!_dirs.empty()) {
      addDirectory(component);
    } else if (component.empty() || component == ".") {
      continue;
    } else if (component.back() == ':') {
      // A drive makes the path absolute even without a leading "/". All text before the final
      // colon is taken, whatever its length.
      _absolute = true;
      _drive = component.substr(0, component.size() - 1);
    } else if (component == "..") {
      if (!_absolute) _dirs.push_back(component);
    } else {
      _dirs.push_back(component);
    }
  }
  if (start < text.size()) _fileName = text.substr(start);
}

OVPathIterator::OVPathIterator() = default;

// The current prefix starts as a full copy and then loses its names, so node, drive and absolute
// flag stay. Position -1 means that no directory has been added yet.
OVPathIterator::OVPathIterator(const OVPath& path) : _path(path), _current(path), _position(-1) {
  _current.moveToRoot();
}

OVPathIterator::OVPathIterator(const OVPath& path, uint64_t position)
    : _path(path), _current(path.dirPath()), _position(static_cast<int64_t>(position)) {}

OVPathIterator::~OVPathIterator() = default;

OVPathIterator& OVPathIterator::operator++() {
  ++_position;
  const std::vector<std::string>& dirs = _path.getDirs();
  // For 'C:\a\b\' the prefixes are 'C:\' at -1, 'C:\a\' at 0 and 'C:\a\b\' at 1. The step to 2
  // adds nothing but equals end(), so the complete prefix is visited before a loop stops.
  if (_position >= 0 && static_cast<uint64_t>(_position) < dirs.size()) {
    _current.pushDirectory(dirs[static_cast<size_t>(_position)]);
  }
  return *this;
}

OVPathIterator& OVPathIterator::operator-=(int) {
  --_position;
  _current.makeParent();
  return *this;
}

OVPathIterator OVPathIterator::operator-(int unused) const {
  OVPathIterator copy(*this);
  copy -= unused;
  return copy;
}

bool OVPathIterator::operator==(const OVPathIterator& other) const {
  return _position == other._position && _path == other._path && _current == other._current;
}

}  // namespace fs
}  // namespace ov
