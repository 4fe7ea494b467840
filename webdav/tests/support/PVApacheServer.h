#pragma once

#include <sys/types.h>

#include <map>
#include <string>

#include "runtime/tests/support/OVTempDir.h"

namespace pv {
namespace test {

// A private Apache httpd with mod_dav serving a folder as "/webdav/" on 127.0.0.1, for
// interoperability tests. Its configuration, document folder, password file, lock
// database and logs live in a temporary folder of its own; nothing of the system's
// Apache set-up is read. When the tests run as root the workers run as "nobody", and
// the files the test seeds are handed to that user.
//
// "/webdav/" asks for HTTP Basic credentials of the accounts given to the constructor;
// depth-infinity PROPFIND is allowed; a GET or HEAD of a collection answers with an
// index page (200).
//
// The constructor starts Apache and waits until it accepts connections; it throws
// std::runtime_error when it does not come up (the error log is in the message). The
// destructor stops it and removes the folder. One thread drives the object.
// `tls`: serve HTTPS with a self-signed certificate for 127.0.0.1 made at start
// (PVApacheServer::certFile). `extraConfig`: lines appended to the configuration, e.g. a
// <Location> with its own Require; "{root}" stands for the server's folder.
struct PVApacheOptions {
  bool tls = false;
  std::string extraConfig;
};

class PVApacheServer {
 public:
  using Options = PVApacheOptions;

  explicit PVApacheServer(const std::map<std::string, std::string>& accounts =
                              {{"alice", "alice-password"}, {"bob", "bob-password"}},
                          const Options& options = Options());
  ~PVApacheServer();
  PVApacheServer(const PVApacheServer&) = delete;
  PVApacheServer& operator=(const PVApacheServer&) = delete;

  int port() const { return _port; }
  // "http://127.0.0.1:<port>", or https with the TLS option.
  std::string url() const;
  // The PEM certificate the TLS option serves; empty without it.
  std::string certFile() const { return _options.tls ? _dir.nativeOf("tls/cert.pem") : ""; }
  // The native path of the folder served as "/webdav/".
  std::string davRoot() const { return _dir.nativeOf("htdocs/webdav"); }

  // Makes the collection `relative` (below "/webdav/", "/" separated, parents too).
  void seedFolder(const std::string& relative);
  // Writes the file `relative` below "/webdav/" with `content` (parents made).
  void seedFile(const std::string& relative, const std::string& content);
  // The error log so far.
  std::string errorLog() const;

  // True when the apache2 program is installed.
  static bool available();

 private:
  bool start(std::string& failure);
  void stop();
  void handOver(const std::string& native) const;

  ov::test::TempDir _dir;
  pid_t _pid = -1;
  int _port = 0;
  bool _asRoot = false;
  Options _options;
};

}  // namespace test
}  // namespace pv
