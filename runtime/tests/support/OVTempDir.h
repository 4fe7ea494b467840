#pragma once

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <system_error>

namespace ov {
namespace test {

// The whole content of the file at the native path `native`; empty when it cannot be read.
inline std::string readAll(const std::string& native) {
  std::ifstream in(native, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A private folder made with mkdtemp, removed with everything in it on destruction.
// Every instance is unique, so tests that run in parallel never share one.
// The const members may be used from several threads at once.
class TempDir {
 public:
  // Makes the folder under `base`, or under the system's temporary folder when `base`
  // is empty. Throws std::runtime_error when the folder cannot be made.
  explicit TempDir(const std::string& base = std::string()) {
    const std::string parent =
        base.empty() ? std::filesystem::temp_directory_path().string() : base;
    std::string pattern = parent + "/ovtest-XXXXXX";
    if (::mkdtemp(&pattern[0]) == nullptr) throw std::runtime_error("mkdtemp failed: " + pattern);
    _path = pattern;
  }
  ~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(_path, ignored);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  // The native path of the folder, without a trailing "/".
  const std::string& native() const { return _path; }
  // The native path of `relative` inside the folder.
  std::string nativeOf(const std::string& relative) const { return _path + "/" + relative; }
  // The runtime text (Windows form, "\" separators) of `relative` inside the folder.
  std::string text(const std::string& relative = std::string()) const {
    std::string out;
    for (char c : nativeOf(relative)) out.push_back(c == '/' ? '\\' : c);
    return out;
  }

  // Writes `content` to `relative`, creating the missing parent folders too.
  void writeFile(const std::string& relative, const std::string& content) const {
    std::filesystem::create_directories(std::filesystem::path(nativeOf(relative)).parent_path());
    std::ofstream out(nativeOf(relative), std::ios::binary);
    out << content;
  }
  // The content of `relative`; empty when it cannot be read.
  std::string readFile(const std::string& relative) const { return readAll(nativeOf(relative)); }
  // Makes `relative` and its missing parents.
  void makeDir(const std::string& relative) const {
    std::filesystem::create_directories(nativeOf(relative));
  }
  // True when `relative` exists; a dangling link counts (it is not followed).
  bool exists(const std::string& relative) const {
    return std::filesystem::exists(std::filesystem::symlink_status(nativeOf(relative)));
  }

 private:
  std::string _path;
};

}  // namespace test
}  // namespace ov
