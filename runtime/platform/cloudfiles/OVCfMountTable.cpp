#include "runtime/platform/cloudfiles/OVCfMountTable.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <mutex>
#include <sstream>
#include <thread>

#include "runtime/base/OVLog.h"

namespace ov {
namespace platform {
namespace cloudfiles {

namespace {

// Mount points are listed with space, tab, newline and backslash as octal escapes.
std::string unescape(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\\' && i + 3 < text.size() && text[i + 1] >= '0' && text[i + 1] <= '3') {
      const int value = (text[i + 1] - '0') * 64 + (text[i + 2] - '0') * 8 + (text[i + 3] - '0');
      out.push_back(static_cast<char>(value));
      i += 3;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

// Reads the whole list from `fd` (from its start).
bool readAll(int fd, std::string& text) {
  text.clear();
  if (::lseek(fd, 0, SEEK_SET) != 0) return false;
  char buffer[16384];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) return true;
    text.append(buffer, static_cast<size_t>(n));
  }
}

std::vector<OVCfMountTable::Entry> parse(const std::string& text) {
  std::vector<OVCfMountTable::Entry> entries;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    // id parent major:minor root point options [optional...] - type source super
    std::istringstream fields(line);
    OVCfMountTable::Entry entry;
    std::string parent, device, root, point;
    if (!(fields >> entry.id >> parent >> device >> root >> point)) continue;
    const std::string::size_type dash = line.find(" - ");
    if (dash == std::string::npos) continue;
    std::istringstream tail(line.substr(dash + 3));
    tail >> entry.type;
    entry.point = unescape(point);
    entries.push_back(std::move(entry));
  }
  return entries;
}

struct Follower {
  std::mutex mutex;
  std::function<void(const std::vector<OVCfMountTable::Entry>&)> changed;
  bool started = false;
};

Follower& follower() {
  // Never destroyed: its thread lives as long as the process.
  static Follower* instance = new Follower;
  return *instance;
}

void followLoop(int fd) {
  std::string text;
  for (;;) {
    struct pollfd watched {};
    watched.fd = fd;
    watched.events = POLLPRI;
    const int ready = ::poll(&watched, 1, -1);
    if (ready < 0) {
      if (errno == EINTR) continue;
      OV_LOG(OV_LOG_ERROR, "Cannot follow the mount table: {0}\n", std::strerror(errno));
      return;
    }
    // Reading the list again clears the mark.
    if (!readAll(fd, text)) continue;
    std::function<void(const std::vector<OVCfMountTable::Entry>&)> changed;
    {
      std::lock_guard<std::mutex> lock(follower().mutex);
      changed = follower().changed;
    }
    if (changed) changed(parse(text));
  }
}

}  // namespace

std::vector<OVCfMountTable::Entry> OVCfMountTable::read() {
  std::string text;
  const int fd = ::open("/proc/self/mountinfo", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {};
  const bool done = readAll(fd, text);
  ::close(fd);
  return done ? parse(text) : std::vector<Entry>();
}

uint64_t OVCfMountTable::fuseMountOn(const std::string& point) {
  uint64_t id = 0;
  for (const Entry& entry : read()) {
    if (entry.point == point && entry.type.compare(0, 4, "fuse") == 0) id = entry.id;
  }
  return id;
}

bool OVCfMountTable::holds(const std::vector<Entry>& entries, uint64_t id,
                           const std::string& point) {
  // The kernel hands a freed id to the next mount anywhere: the id alone could name
  // another program's mount after ours went away.
  for (const Entry& entry : entries) {
    if (entry.id == id && entry.point == point && entry.type.compare(0, 4, "fuse") == 0) {
      return true;
    }
  }
  return false;
}

bool OVCfMountTable::follow(std::function<void(const std::vector<Entry>&)> changed) {
  Follower& f = follower();
  std::lock_guard<std::mutex> lock(f.mutex);
  f.changed = std::move(changed);
  if (f.started) return true;
  const int fd = ::open("/proc/self/mountinfo", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  std::string text;
  // The first read arms the mark: changes from here on wake the thread.
  if (!readAll(fd, text)) {
    ::close(fd);
    return false;
  }
  try {
    std::thread(followLoop, fd).detach();
  } catch (const std::exception&) {
    ::close(fd);
    return false;
  }
  f.started = true;
  return true;
}

}  // namespace cloudfiles
}  // namespace platform
}  // namespace ov
