#pragma once

#include <sys/types.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "runtime/tests/support/OVTempDir.h"

namespace pv {
namespace test {

// The answer of one plain HTTP exchange made by the test support itself.
struct PVHttpReply {
  int status = 0;  // 0 when no answer was read
  std::string headers;
  std::string body;
};

// Sends one HTTP/1.1 request to 127.0.0.1:`port` with "Connection: close" and reads the
// whole answer. `extraHeaders` are complete lines without their line end. Throws
// std::runtime_error when the connection cannot be made.
PVHttpReply httpExchange(int port, const std::string& method, const std::string& target,
                         const std::string& body = std::string(),
                         const std::vector<std::string>& extraHeaders = {});

// The project's Parvel test server (tests/server/parvel_test_server.py) running as a
// child process on 127.0.0.1 for as long as this object lives.
//
// The constructor starts the server with a plain HTTP port and one TLS port for each
// variant asked for ("good", "selfsigned", "expired", "notyetvalid", "wronghost",
// "expired-wronghost"); certificates and the test CA are made in a private temporary
// folder. It throws std::runtime_error when the server does not come up. The
// destructor ends the process and removes the folder.
//
// The control calls talk to the server's "/_control/" interface; each throws
// std::runtime_error when the server answers with an error. Not thread-safe: one
// thread drives the server object, while any number of clients talk to the server.
class PVTestServer {
 public:
  explicit PVTestServer(const std::vector<std::string>& tlsVariants = {});
  ~PVTestServer();
  PVTestServer(const PVTestServer&) = delete;
  PVTestServer& operator=(const PVTestServer&) = delete;

  int port() const { return _port; }
  // The server's process (for the benchmarks' account of its CPU time).
  pid_t pid() const { return _pid; }
  // The UDP port of the server's DNS responder on 127.0.0.1 (records set with the
  // "dns" control action); 0 when it has none.
  int dnsPort() const { return _dnsPort; }
  // The port of a TLS variant; throws std::out_of_range for one not started.
  int tlsPort(const std::string& variant) const { return _tlsPorts.at(variant); }
  // The test CA's certificate (PEM); empty without TLS variants.
  const std::string& caFile() const { return _caFile; }
  // The server certificate (PEM) of a TLS variant.
  const std::string& certFile(const std::string& variant) const { return _certFiles.at(variant); }
  // "http://127.0.0.1:<port>" and "https://127.0.0.1:<tls port>".
  std::string url() const;
  std::string tlsUrl(const std::string& variant) const;

  // Everything back to the start state: accounts alice and bob, their homes and
  // principals, no faults, an empty request log.
  void reset();
  // Adds nodes to the store; see "seed" in tests/server/control.py for the keys.
  void seed(const nlohmann::json& nodes);
  // Adds a fault; see tests/server/core.py for the keys (method, path, prefix, times,
  // status, body, headers, set_cookie, delay, close, slow, redirect).
  void addFault(const nlohmann::json& fault);
  void clearFaults();
  // The faults added so far, each with what is left of its "times" (a request that a
  // fault applies to counts it down as it arrives, before any delay).
  nlohmann::json faults();
  // The request log, oldest first: method, target, path, headers, body, status, user.
  nlohmann::json requestLog();
  void clearLog();
  // How many requests carried credentials for `user`, and how many of them failed.
  int authAttempts(const std::string& user);
  int authFailures(const std::string& user);
  // Any control action: POST or GET of "/_control/<name>" with a JSON body.
  nlohmann::json control(const std::string& method, const std::string& name,
                         const nlohmann::json& body = nullptr);

  // The value of header `name` (case-insensitive) in a request-log entry; `found` says
  // whether it was there.
  static std::string header(const nlohmann::json& entry, const std::string& name,
                            bool* found = nullptr);

 private:
  void stop();

  ov::test::TempDir _dir;
  pid_t _pid = -1;
  int _stdin = -1;
  int _port = 0;
  int _dnsPort = 0;
  std::map<std::string, int> _tlsPorts;
  std::map<std::string, std::string> _certFiles;
  std::string _caFile;
};

}  // namespace test
}  // namespace pv
