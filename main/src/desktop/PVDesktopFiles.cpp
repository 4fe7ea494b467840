/*
 * Finds the per-user configuration and data folders, builds arguments for Exec lines, and reads,
 * writes and removes files by path. Of the two ways of writing, one replaces the target whatever
 * it holds; the other takes the snapshot that the matching read filled and goes ahead when the
 * file on disk still agrees with it. Both fill a temporary file beside the target first, so the
 * final rename or link stays within one folder and readers never meet half-written text.
 */
#include "desktop/PVDesktopFiles.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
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

// Makes the parents, not the last name: for /a/b/c it tries /a and then /a/b. The search starts
// after the leading slash, so the empty name before it is never tried. An existing folder counts
// as made.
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
    // These four are in `reserved` too, so a backslash added here always ends up inside quotes.
    if (c == '"' || c == '`' || c == '$' || c == '\\') inner += '\\';
    if (c == '%') inner += '%';
    inner += c;
  }
  // Two layers: a$b becomes "a\$b" for the quoting, and the loop below doubles the backslash for
  // the string value, giving "a\\$b".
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
  // close stands first so that it runs after a failed write too, and its own error still counts.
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
  // An empty file makes this set failbit on `text`, which is not tested, so it reads as an empty
  // string with success.
  text << in.rdbuf();
  if (in.bad()) return false;
  out = text.str();
  return true;
}

bool PVDesktopFiles::readUserFile(const std::string& path, size_t maxBytes, UserFile& file,
                                  std::string& reason) {
  file = UserFile();
  // Never through a link, and never waiting for a writer of a named pipe: what is not a
  // regular file is seen before anything is read.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    const int error = errno;
    // A missing file is a success: `file` was just reset, so `exists` is false.
    if (error == ENOENT) return true;
    reason = error == ELOOP ? "it is a symbolic link" : std::strerror(error);
    return false;
  }
  struct stat info {};
  // Asked of the open descriptor, so the checks below hold for the very file that is read, even if
  // the path comes to name another one meanwhile.
  bool ok = ::fstat(fd, &info) == 0;
  if (!ok) {
    reason = std::strerror(errno);
  } else if (!S_ISREG(info.st_mode)) {
    reason = "it is not a regular file";
    ok = false;
  } else if (info.st_uid != ::geteuid()) {
    reason = "it belongs to another user";
    ok = false;
  } else if (info.st_nlink > 1) {
    reason = "it has other names (hard links)";
    ok = false;
  } else if (static_cast<uint64_t>(info.st_size) > maxBytes) {
    reason = "it is larger than " + std::to_string(maxBytes) + " bytes";
    ok = false;
  }
  if (ok) {
    file.text.resize(static_cast<size_t>(info.st_size));
    size_t done = 0;
    // Read to its end: a file that grew meanwhile is read as far as the limit allows.
    for (;;) {
      if (done == file.text.size()) {
        // One byte beyond the limit tells too large from just full. With maxBytes 100 and 100
        // bytes read, the buffer grows to 101: a read of 0 then ends the loop with success, while
        // a read of 1 makes `done` 101 and the file is refused.
        if (file.text.size() > maxBytes) break;
        file.text.resize(std::min(maxBytes + 1, file.text.size() + 4096));
      }
      const ssize_t n = ::read(fd, &file.text[done], file.text.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        reason = std::strerror(errno);
        ok = false;
        break;
      }
      if (n == 0) break;
      done += static_cast<size_t>(n);
    }
    file.text.resize(done);
    if (ok && done > maxBytes) {
      reason = "it is larger than " + std::to_string(maxBytes) + " bytes";
      ok = false;
    }
  }
  ::close(fd);
  if (!ok) {
    file = UserFile();
    return false;
  }
  file.exists = true;
  // Taken before the read, so a size or modified time that changed during it no longer matches in
  // replaceUserFile.
  file.device = info.st_dev;
  file.inode = info.st_ino;
  file.size = info.st_size;
  file.modified = info.st_mtim;
  file.mode = info.st_mode & 07777;
  return true;
}

bool PVDesktopFiles::replaceUserFile(const std::string& path, const UserFile& read,
                                     const std::string& text, mode_t newMode, std::string& reason) {
  if (!makeFolders(path)) {
    reason = std::strerror(errno);
    return false;
  }
  std::string temp = path + ".XXXXXX";
  const int fd = ::mkstemp(&temp[0]);
  if (fd < 0) {
    reason = std::strerror(errno);
    return false;
  }
  bool ok = ::fchmod(fd, read.exists ? read.mode : newMode) == 0;
  size_t done = 0;
  while (ok && done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) ok = false;
    if (n > 0) done += static_cast<size_t>(n);
  }
  ok = ok && ::fsync(fd) == 0;
  if (!ok) reason = std::strerror(errno);
  ok = ::close(fd) == 0 && ok;
  if (ok && read.exists) {
    // The file the text was made from, or nothing: an edit of the user's meanwhile is
    // not written over.
    struct stat now {};
    // lstat does not follow a link, so a symbolic link put at the path shows its own inode and is
    // refused.
    if (::lstat(path.c_str(), &now) != 0 || now.st_dev != read.device || now.st_ino != read.inode ||
        now.st_size != read.size || now.st_mtim.tv_sec != read.modified.tv_sec ||
        now.st_mtim.tv_nsec != read.modified.tv_nsec) {
      reason = "it changed meanwhile";
      ok = false;
    } else if (::rename(temp.c_str(), path.c_str()) != 0) {
      reason = std::strerror(errno);
      ok = false;
    }
  } else if (ok) {
    // Made only where nothing is yet.
    if (::link(temp.c_str(), path.c_str()) != 0) {
      // link fails on an existing name, where rename would overwrite it.
      reason = errno == EEXIST ? "it appeared meanwhile" : std::strerror(errno);
      ok = false;
    }
    ::unlink(temp.c_str());
    // The temporary name is removed in both cases; after success the file has one link again,
    // which readUserFile insists on.
    return ok;
  }
  if (!ok) ::unlink(temp.c_str());
  return ok;
}

}  // namespace desktop
}  // namespace pv
