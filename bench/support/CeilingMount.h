#pragma once
// The least a FUSE file system can do to serve one real file: a mount of its own on an
// empty folder, showing the file as its only entry, with the low-level libfuse
// interface, the mount options, capabilities and multi-threaded loop of the sync
// root's mount, reads answered by splicing from the real file, the kernel's cached
// content kept across every open, and nothing checked. What a read through it costs is
// what the kernel and libfuse cost; a benchmark reads through both in the same run to
// tell how near the sync root's mount gets.
//
// Not thread-safe: made, used and destroyed on one thread (its loop has threads of its
// own).

#define FUSE_USE_VERSION 314

#include <fcntl.h>
#include <fuse_lowlevel.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

namespace bench {

class CeilingMount {
 public:
  // Mounts on the empty folder `mountPoint`, showing the real file `file` as `name`.
  // failed() tells whether it is mounted.
  CeilingMount(const std::string& mountPoint, const std::string& file, const std::string& name)
      : _file(file), _name(name) {
    const char* argv[] = {"ceiling", "-o", "fsname=ceiling,subtype=ceiling,default_permissions",
                          nullptr};
    struct fuse_args args = FUSE_ARGS_INIT(3, const_cast<char**>(argv));
    static const struct fuse_lowlevel_ops operations = makeOperations();
    _session = fuse_session_new(&args, &operations, sizeof operations, this);
    fuse_opt_free_args(&args);
    if (_session == nullptr) return;
    if (fuse_session_mount(_session, mountPoint.c_str()) != 0) {
      fuse_session_destroy(_session);
      _session = nullptr;
      return;
    }
    _mountPoint = mountPoint;
    _loop = std::thread([this] {
      struct fuse_loop_config* config = fuse_loop_cfg_create();
      if (config == nullptr) {
        fuse_session_loop(_session);
        return;
      }
      fuse_loop_cfg_set_max_threads(config, 64);
      fuse_loop_cfg_set_idle_threads(config, 4);
      fuse_session_loop_mt(_session, config);
      fuse_loop_cfg_destroy(config);
    });
  }

  // Unmounts lazily, as the sync root's mount does; the loop ends with the connection.
  ~CeilingMount() {
    if (_session == nullptr) return;
    if (::umount2(_mountPoint.c_str(), MNT_DETACH) != 0) {
      const std::string command = "fusermount3 -u -q -z '" + _mountPoint + "'";
      if (std::system(command.c_str()) != 0)
        std::fprintf(stderr, "cannot unmount %s\n", _mountPoint.c_str());
    }
    _loop.join();
    fuse_session_unmount(_session);
    fuse_session_destroy(_session);
  }
  CeilingMount(const CeilingMount&) = delete;
  CeilingMount& operator=(const CeilingMount&) = delete;

  bool failed() const { return _session == nullptr; }
  // Read requests served so far, and the bytes they asked for.
  uint64_t reads() const { return _reads.load(); }
  uint64_t readBytes() const { return _readBytes.load(); }

 private:
  static constexpr fuse_ino_t kFile = 2;

  static CeilingMount& self(fuse_req_t req) {
    return *static_cast<CeilingMount*>(fuse_req_userdata(req));
  }

  static void opInit(void*, struct fuse_conn_info* conn) {
    conn->want |= conn->capable & (FUSE_CAP_SPLICE_WRITE | FUSE_CAP_SPLICE_MOVE);
    conn->want |= conn->capable & FUSE_CAP_AUTO_INVAL_DATA;
    conn->max_readahead = conn->max_readahead > 0 ? conn->max_readahead : 1u << 20;
  }

  static void opLookup(fuse_req_t req, fuse_ino_t parent, const char* name) {
    CeilingMount& mount = self(req);
    struct fuse_entry_param entry {};
    if (parent != FUSE_ROOT_ID || mount._name != name ||
        ::stat(mount._file.c_str(), &entry.attr) != 0) {
      fuse_reply_err(req, ENOENT);
      return;
    }
    entry.ino = kFile;
    entry.attr.st_ino = kFile;
    entry.attr_timeout = 30;
    entry.entry_timeout = 30;
    fuse_reply_entry(req, &entry);
  }

  static void opGetattr(fuse_req_t req, fuse_ino_t node, struct fuse_file_info*) {
    struct stat st {};
    if (node == FUSE_ROOT_ID) {
      st.st_ino = FUSE_ROOT_ID;
      st.st_mode = S_IFDIR | 0755;
      st.st_nlink = 2;
    } else if (::stat(self(req)._file.c_str(), &st) != 0) {
      fuse_reply_err(req, errno);
      return;
    }
    fuse_reply_attr(req, &st, 30);
  }

  static void opOpen(fuse_req_t req, fuse_ino_t, struct fuse_file_info* fi) {
    const int fd = ::open(self(req)._file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
      fuse_reply_err(req, errno);
      return;
    }
    fi->fh = static_cast<uint64_t>(fd);
    fi->keep_cache = 1;
    fuse_reply_open(req, fi);
  }

  static void opRead(fuse_req_t req, fuse_ino_t, size_t size, off_t offset,
                     struct fuse_file_info* fi) {
    CeilingMount& mount = self(req);
    mount._reads.fetch_add(1, std::memory_order_relaxed);
    mount._readBytes.fetch_add(size, std::memory_order_relaxed);
    struct fuse_bufvec source = FUSE_BUFVEC_INIT(size);
    source.buf[0].flags = static_cast<enum fuse_buf_flags>(FUSE_BUF_IS_FD | FUSE_BUF_FD_SEEK);
    source.buf[0].fd = static_cast<int>(fi->fh);
    source.buf[0].pos = offset;
    fuse_reply_data(req, &source, FUSE_BUF_SPLICE_MOVE);
  }

  static void opRelease(fuse_req_t req, fuse_ino_t, struct fuse_file_info* fi) {
    ::close(static_cast<int>(fi->fh));
    fuse_reply_err(req, 0);
  }

  static struct fuse_lowlevel_ops makeOperations() {
    struct fuse_lowlevel_ops ops {};
    ops.init = opInit;
    ops.lookup = opLookup;
    ops.getattr = opGetattr;
    ops.open = opOpen;
    ops.read = opRead;
    ops.release = opRelease;
    return ops;
  }

  const std::string _file;
  const std::string _name;
  std::string _mountPoint;
  struct fuse_session* _session = nullptr;
  std::thread _loop;
  std::atomic<uint64_t> _reads{0};
  std::atomic<uint64_t> _readBytes{0};
};

}  // namespace bench
