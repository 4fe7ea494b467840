#pragma once

#include <string>

#include "runtime/fs/OVFileLock.h"

namespace ov {
namespace fs {

// A whole-file read lock on an open file description (F_OFD_SETLK): it conflicts with
// the write lock every writer of the project takes, in this process and in others.
class OVFileLockImpl : public OVIFileLockImpl {
 public:
  explicit OVFileLockImpl(const std::string& pathText);
  ~OVFileLockImpl() override;

  bool unlock() override;
  bool lock() override;

 private:
  std::string _path;
  int _fd = -1;
};

}  // namespace fs
}  // namespace ov
