#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <stdexcept>
#include <string>
#include <vector>

namespace ov {
namespace test {

// A chain of folders below `base` whose full path is longer than the kernel takes in
// one call (PATH_MAX), with one file at the bottom. Built and removed a folder at a
// time through directory descriptors; the destructor removes everything it made, so
// the temporary folder holding it can be removed by path again.
class DeepPath {
 public:
  // Throws std::runtime_error when a folder or the file cannot be made.
  DeepPath(const std::string& base, const std::string& fileName, const std::string& content)
      : _fileName(fileName) {
    const std::string name(200, 'd');
    _path = base;
    int directory = ::open(base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (directory < 0) throw std::runtime_error("cannot open " + base);
    _directories.push_back(directory);
    while (_path.size() + 1 + fileName.size() <= PATH_MAX) {
      if (::mkdirat(directory, name.c_str(), 0700) != 0) fail("mkdirat");
      directory = ::openat(directory, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      if (directory < 0) fail("openat");
      _directories.push_back(directory);
      _path += "/" + name;
    }
    const int file =
        ::openat(directory, fileName.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (file < 0) fail("create");
    const bool written =
        ::write(file, content.data(), content.size()) == static_cast<ssize_t>(content.size());
    ::close(file);
    _created = true;
    if (!written) fail("write");
    _path += "/" + fileName;
  }

  ~DeepPath() { removeAll(); }
  DeepPath(const DeepPath&) = delete;
  DeepPath& operator=(const DeepPath&) = delete;

  // The native path of the file, longer than PATH_MAX.
  const std::string& file() const { return _path; }

 private:
  void fail(const char* what) {
    removeAll();
    throw std::runtime_error(std::string(what) + " failed below the deep folder chain");
  }

  void removeAll() {
    const std::string name(200, 'd');
    if (_created && !_directories.empty()) ::unlinkat(_directories.back(), _fileName.c_str(), 0);
    _created = false;
    // Each folder is removed from its parent's descriptor, deepest first.
    while (!_directories.empty()) {
      ::close(_directories.back());
      _directories.pop_back();
      if (!_directories.empty()) ::unlinkat(_directories.back(), name.c_str(), AT_REMOVEDIR);
    }
  }

  std::string _fileName;
  std::string _path;
  std::vector<int> _directories;
  bool _created = false;
};

}  // namespace test
}  // namespace ov
