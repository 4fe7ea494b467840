#pragma once

#include <algorithm>
#include <cstddef>
#include <mutex>
#include <string>
#include <vector>

namespace ov {
namespace test {

// Records, in order, what tasks on other threads did. Thread-safe.
class Journal {
 public:
  void add(const std::string& entry) {
    std::lock_guard<std::mutex> lock(_mutex);
    _entries.push_back(entry);
  }
  std::vector<std::string> entries() {
    std::lock_guard<std::mutex> lock(_mutex);
    return _entries;
  }
  // How many entries equal `entry`.
  std::size_t count(const std::string& entry) {
    std::lock_guard<std::mutex> lock(_mutex);
    return static_cast<std::size_t>(std::count(_entries.begin(), _entries.end(), entry));
  }

 private:
  std::mutex _mutex;
  std::vector<std::string> _entries;
};

}  // namespace test
}  // namespace ov
