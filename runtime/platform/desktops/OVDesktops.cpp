/*
 * Starts helper programs and reads small system files to connect the runtime with the desktop:
 * showing an item in the file manager, giving a folder its icon and telling the system's name. The
 * operations that start programs go through launch(), which uses the launcher that was set or else
 * spawnAndWait(). The launcher, the os-release override and the crash manager share one State
 * behind one mutex. That lock is held just long enough to copy or replace a value, so programs and
 * the crash manager run without it.
 */
#include "runtime/platform/desktops/OVDesktops.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <mutex>

#include "runtime/base/OVLog.h"
#include "runtime/fs/OVFile.h"
#include "runtime/platform/fs/OVNativePath.h"

// POSIX has the program declare this itself; spawnAndWait passes it on so that a started tool sees
// the same session variables as this process.
extern char** environ;

namespace ov {
namespace platform {
namespace desktops {

namespace {

using ov::fs::OVFile;
using ov::fs::OVPath;

// `mutex` guards the three fields below it; readers take a copy under the lock and work on the
// copy.
struct State {
  std::mutex mutex;
  OVDesktops::Launcher launcher;
  std::string osReleaseFile;
  ov::OVSharedPtr<OVICrashManager> crashManager;
};

// Built on first use, so a setter called during static initialisation already finds it
// constructed.
State& state() {
  static State instance;
  return instance;
}

// Runs the program with its output dropped and waits for it.
int spawnAndWait(const std::vector<std::string>& arguments) {
  if (arguments.empty()) return -1;
  std::vector<char*> argv;
  // The spawn call wants non-const pointers but leaves the texts alone; they point into
  // `arguments`, which outlives the call.
  for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  // The error comes as the return value, not through errno; argv[0] is looked up in PATH.
  int error = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (error != 0) return -1;
  int status = 0;
  // A signal can interrupt the wait; without the retry the child would stay unreaped and its exit
  // status be lost.
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  // As in shells, a program ended by a signal gives 128 plus the signal's number, so SIGKILL (9)
  // gives 137 and cannot pass for success.
  return 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
}

// The launcher is copied under the lock and called after it is released: a program may run for
// seconds, and a launcher that calls setLauncher would otherwise deadlock.
int launch(const std::vector<std::string>& arguments) {
  OVDesktops::Launcher launcher;
  {
    std::lock_guard<std::mutex> lock(state().mutex);
    launcher = state().launcher;
  }
  return launcher ? launcher(arguments) : spawnAndWait(arguments);
}

// "file://" and the path with every byte but the unreserved ones and "/" escaped, so
// that neither the URI nor D-Bus's comma-separated array notation can be broken.
std::string fileUri(const std::string& nativePath) {
  static const char* hex = "0123456789ABCDEF";
  std::string uri = "file://";
  // Bytes are taken as unsigned so that those above 0x7F still index `hex` with 0 to 15: a comma
  // (0x2C) becomes "%2C", "é" in UTF-8 becomes "%C3%A9".
  for (unsigned char c : nativePath) {
    bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                 c == '-' || c == '_' || c == '.' || c == '~' || c == '/';
    if (plain) {
      uri.push_back(static_cast<char>(c));
    } else {
      uri.push_back('%');
      uri.push_back(hex[c >> 4]);
      uri.push_back(hex[c & 0xF]);
    }
  }
  return uri;
}

// The root "/" keeps its slash, and an empty text stays empty.
std::string stripTrailingSlash(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

// The value of an os-release line: quotes removed and shell escapes undone.
std::string osReleaseValue(const std::string& raw) {
  if (raw.size() >= 2 && (raw.front() == '"' || raw.front() == '\'') && raw.back() == raw.front()) {
    std::string value;
    for (size_t i = 1; i + 1 < raw.size(); ++i) {
      // Only double quotes have escapes, as in a shell. The bound keeps a backslash just before
      // the closing quote as a plain character.
      if (raw[i] == '\\' && raw.front() == '"' && i + 2 < raw.size()) ++i;
      value.push_back(raw[i]);
    }
    return value;
  }
  return raw;
}

}  // namespace

bool OVDesktops::showContextMenuForPathsAt(const std::vector<OVPath>& /*paths*/, void* /*window*/,
                                           int /*x*/, int /*y*/) {
  return false;
}

bool OVDesktops::openItemInFolder(const OVPath& path) {
  std::string text = path.toString();
  std::string item = stripTrailingSlash(ov::platform::fs::OVNativePath::toVisible(text));
  if (item.empty() || !OVFile(path).exists()) return false;
  OVPath folderPath(path);
  if (path.isDirectory()) {
    folderPath.makeParent();
  } else {
    folderPath = path.dirPath();
  }
  std::string folder =
      stripTrailingSlash(ov::platform::fs::OVNativePath::toVisible(folderPath.toString()));

  // Exit status 0 means that the file manager answered the call; --print-reply makes dbus-send
  // wait for that answer, for at most 5000 ms.
  int status = launch({"dbus-send", "--session", "--print-reply", "--reply-timeout=5000",
                       "--dest=org.freedesktop.FileManager1", "--type=method_call",
                       "/org/freedesktop/FileManager1", "org.freedesktop.FileManager1.ShowItems",
                       "array:string:" + fileUri(item), "string:"});
  if (status == 0) return true;
  status = launch({"xdg-open", folder});
  if (status == 0) return true;
  OV_LOG(OV_LOG_INFO, "Cannot open fullpath = {0}, hr = {1}\n", text, status);
  return false;
}

std::string OVDesktops::folderIconContent() {
  return std::string("[Desktop Entry]\nIcon=") + kFolderIconName + "\n";
}

bool OVDesktops::setFolderIcon(const OVPath& folder) {
  OVPath file = OVPath::join(folder, OVPath(".directory"));
  OVFile directoryFile(file);
  // An existing file is left untouched, so an icon the user chose there stays.
  if (!directoryFile.exists() && !directoryFile.mkfile(OVFile::Hidden, folderIconContent())) {
    OV_LOG(OV_LOG_ERROR, "Cannot create the folder icon file at {0}\n",
           file.toString(ov::fs::OVPath::Unix));
    return false;
  }
  // Nautilus, Nemo and Caja read the icon from the folder's GVfs metadata; without
  // the gio tool or GVfs there is nothing to set.
  std::string native = folder.toString(OVPath::Unix);
  while (native.size() > 1 && native.back() == '/') native.pop_back();
  // The status is dropped on purpose: the result tells only about the ".directory" file.
  launch({"gio", "set", "-t", "string", native, "metadata::custom-icon-name", kFolderIconName});
  return true;
}

std::string OVDesktops::fileManagerName() { return "Explorer"; }

WMType OVDesktops::getWindowManagerType(std::string& name) {
  name.clear();
  std::vector<std::string> files;
  {
    std::lock_guard<std::mutex> lock(state().mutex);
    if (!state().osReleaseFile.empty()) files.push_back(state().osReleaseFile);
  }
  // An override replaces both default files rather than being tried before them.
  if (files.empty()) files = {"/etc/os-release", "/usr/lib/os-release"};
  // The first file that opens decides, even when it holds no name; later ones serve only when it
  // cannot be opened.
  for (const std::string& file : files) {
    std::ifstream in(file);
    if (!in) continue;
    std::string line;
    std::string fallback;
    while (std::getline(in, line)) {
      if (line.compare(0, 12, "PRETTY_NAME=") == 0) {
        name = osReleaseValue(line.substr(12));
        return WMTypeDesktop;
      }
      // NAME may come before PRETTY_NAME, so it is only remembered until the whole file has been
      // read.
      if (line.compare(0, 5, "NAME=") == 0) fallback = osReleaseValue(line.substr(5));
    }
    name = fallback;
    return WMTypeDesktop;
  }
  return WMTypeDesktop;
}

std::string OVDesktops::env(const std::string& name) {
  const char* value = std::getenv(name.c_str());
  return value ? std::string(value) : std::string();
}

void OVDesktops::setCrashManager(const ov::OVSharedPtr<OVICrashManager>& manager) {
  // Declared before the lock, hence destroyed after it: if this was the last reference, the old
  // manager's destructor runs with the mutex free.
  ov::OVSharedPtr<OVICrashManager> previous;
  std::lock_guard<std::mutex> lock(state().mutex);
  previous = state().crashManager;
  state().crashManager = ov::OVSharedPtr<OVICrashManager>();
  state().crashManager = manager;
}

void OVDesktops::createMinidumpAndSend() {
  ov::OVSharedPtr<OVICrashManager> manager;
  {
    std::lock_guard<std::mutex> lock(state().mutex);
    // The copied reference keeps the manager alive during the call even if another thread replaces
    // it meanwhile.
    manager = state().crashManager;
  }
  if (manager) manager->createMinidumpAndSend();
}

void OVDesktops::setLauncher(Launcher launcher) {
  std::lock_guard<std::mutex> lock(state().mutex);
  state().launcher = std::move(launcher);
}

void OVDesktops::setOsReleaseFile(const std::string& path) {
  std::lock_guard<std::mutex> lock(state().mutex);
  state().osReleaseFile = path;
}

}  // namespace desktops
}  // namespace platform
}  // namespace ov
