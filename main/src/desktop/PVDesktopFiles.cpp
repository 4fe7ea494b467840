#include "desktop/PVDesktopFiles.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace pv {
namespace desktop {

namespace {

std::string homeFolder() {
  const char* home = std::getenv("HOME");
  return home && *home ? home : "/tmp";
}

std::string xdgFolder(const char* variable, const char* fallback) {
  const char* value = std::getenv(variable);
  if (value && *value == '/') return value;
  return homeFolder() + fallback;
}

bool makeFolders(const std::string& file) {
  std::string::size_type at = 0;
  while ((at = file.find('/', at + 1)) != std::string::npos) {
    const std::string folder = file.substr(0, at);
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return false;
  }
  return true;
}

}  // namespace

std::string PVDesktopFiles::configHome() { return xdgFolder("XDG_CONFIG_HOME", "/.config"); }

std::string PVDesktopFiles::dataHome() { return xdgFolder("XDG_DATA_HOME", "/.local/share"); }

bool PVDesktopFiles::execArgument(const std::string& argument, std::string& out) {
  static const std::string reserved = " \t\"'\\><~|&;$*?#()`";
  bool quote = argument.empty();
  std::string inner;
  for (char c : argument) {
    if (c == '\n' || c == '\r') return false;
    if (reserved.find(c) != std::string::npos) quote = true;
    if (c == '"' || c == '`' || c == '$' || c == '\\') inner += '\\';
    if (c == '%') inner += '%';
    inner += c;
  }
  std::string word = quote ? "\"" + inner + "\"" : inner;
  out.clear();
  for (char c : word) {
    if (c == '\\') out += '\\';
    out += c;
  }
  return true;
}

bool PVDesktopFiles::writeAtomically(const std::string& path, const std::string& text, int mode) {
  if (!makeFolders(path)) return false;
  std::string temp = path + ".XXXXXX";
  int fd = ::mkstemp(&temp[0]);
  if (fd < 0) return false;
  bool ok = ::fchmod(fd, static_cast<mode_t>(mode)) == 0;
  size_t done = 0;
  while (ok && done < text.size()) {
    ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ok = false;
      break;
    }
    done += static_cast<size_t>(n);
  }
  ok = ::close(fd) == 0 && ok;
  if (ok) ok = ::rename(temp.c_str(), path.c_str()) == 0;
  if (!ok) ::unlink(temp.c_str());
  return ok;
}

bool PVDesktopFiles::removeFile(const std::string& path) {
  return ::unlink(path.c_str()) == 0 || errno == ENOENT;
}

bool PVDesktopFiles::readFile(const std::string& path, std::string& out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream text;
  text << in.rdbuf();
  if (in.bad()) return false;
  out = text.str();
  return true;
}

std::string PVDesktopFiles::writeTarget(const std::string& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) return path;
  char resolved[PATH_MAX];
  if (::realpath(path.c_str(), resolved) == nullptr) return path;
  return resolved;
}

}  // namespace desktop
}  // namespace pv
