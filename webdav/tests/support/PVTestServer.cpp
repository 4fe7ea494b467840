/*
 * Starts a Python test server as a child process and steers it over HTTP. The constructor connects
 * pipes to the child's stdin and stdout, waits for one line of JSON with ports and certificate
 * paths, and stores these for the URL methods. After that, the methods that seed data, set faults
 * or read logs go through control(), which sends one request below "/_control/" with
 * httpExchange() and parses the JSON answer. httpExchange() needs only a port, so it works without
 * a server object. stop() ends the child, both from the destructor and when the start fails.
 */
#include "webdav/tests/support/PVTestServer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <strings.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <stdexcept>

extern char** environ;

namespace pv {
namespace test {

namespace {

// How long the server may take to make its certificates and report its ports.
constexpr int kStartDeadlineMs = 30000;

// Owns one descriptor and closes it when the scope ends, including when an exception is thrown.
// Copying is deleted because two owners would close the same number twice.
class FileDescriptor {
 public:
  explicit FileDescriptor(int fd = -1) : _fd(fd) {}
  ~FileDescriptor() {
    if (_fd >= 0) ::close(_fd);
  }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  int get() const { return _fd; }
  // Hands the descriptor to the caller, who must close it from then on.
  int release() {
    int fd = _fd;
    _fd = -1;
    return fd;
  }

 private:
  int _fd;
};

bool writeAll(int fd, const std::string& data) {
  size_t done = 0;
  while (done < data.size()) {
    // send() may take only part of the data, so the loop continues from what was accepted.
    // MSG_NOSIGNAL turns a connection closed by the peer into an error return; otherwise SIGPIPE
    // would end the test program.
    ssize_t n = ::send(fd, data.data() + done, data.size() - done, MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

PVHttpReply httpExchange(int port, const std::string& method, const std::string& target,
                         const std::string& body, const std::vector<std::string>& extraHeaders) {
  FileDescriptor sock(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (sock.get() < 0) throw std::runtime_error("socket failed");
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(sock.get(), reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
    throw std::runtime_error("cannot connect to 127.0.0.1:" + std::to_string(port));
  }
  // "Connection: close" lets the end of the stream mark the end of the reply, so no length has to
  // be parsed. A chunked body would therefore be returned with its chunk sizes still in it.
  std::string request =
      method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
      "\r\nConnection: close\r\nContent-Length: " + std::to_string(body.size()) + "\r\n";
  // Each entry is a full "Name: value" line without its line end, which is added here.
  for (const auto& line : extraHeaders) request += line + "\r\n";
  request += "\r\n" + body;
  if (!writeAll(sock.get(), request)) throw std::runtime_error("cannot send the request");
  std::string answer;
  char buffer[8192];
  for (;;) {
    ssize_t n = ::recv(sock.get(), buffer, sizeof(buffer), 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    answer.append(buffer, static_cast<size_t>(n));
  }
  PVHttpReply reply;
  const size_t end = answer.find("\r\n\r\n");
  // Without a complete header block the caller gets a default-constructed reply and no exception.
  if (end == std::string::npos) return reply;
  // The headers keep their last CRLF, so every line ends alike. For "HTTP/1.1 200 OK\r\n\r\nhi"
  // the break is found at 15: the headers are the first 17 characters and the body starts at 19.
  reply.headers = answer.substr(0, end + 2);
  reply.body = answer.substr(end + 4);
  const size_t blank = reply.headers.find(' ');
  // The status follows the first blank: in "HTTP/1.1 200 OK" that is position 8, and atoi reads
  // 200 and stops at the next blank.
  if (blank != std::string::npos) reply.status = std::atoi(reply.headers.c_str() + blank + 1);
  return reply;
}

PVTestServer::PVTestServer(const std::vector<std::string>& tlsVariants) {
  int in[2];
  int out[2];
  // O_CLOEXEC keeps the pipe ends out of other programs the tests start. A copy of a write end
  // held elsewhere would hide the end of the stream from the reader.
  if (::pipe2(in, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  FileDescriptor inRead(in[0]), inWrite(in[1]);
  if (::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  FileDescriptor outRead(out[0]), outWrite(out[1]);

  std::string variants;
  // The names are joined with commas, {"a", "b"} giving "a,b"; with no variants the --tls option
  // is left out entirely.
  for (const auto& v : tlsVariants) variants += (variants.empty() ? "" : ",") + v;
  std::vector<std::string> args = {"python3", PV_TEST_SERVER_SCRIPT, "--cert-dir",
                                   _dir.nativeOf("certs")};
  if (!variants.empty()) {
    args.push_back("--tls");
    args.push_back(variants);
  }
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(&a[0]);
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The duplicates on 0 and 1 do not inherit close-on-exec, so the child keeps just these two pipe
  // ends. Its stderr is the test program's own.
  posix_spawn_file_actions_adddup2(&actions, inRead.get(), 0);
  posix_spawn_file_actions_adddup2(&actions, outWrite.get(), 1);
  const int spawned = ::posix_spawnp(&_pid, "python3", &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) {
    _pid = -1;
    // posix_spawnp returns the error number instead of setting errno, so that value goes to
    // strerror.
    throw std::runtime_error("cannot start python3: " + std::string(std::strerror(spawned)));
  }
  // This end stays open until stop(). The child's stdout end is closed here at once: while the
  // parent held it, read() would not report the end of the stream if the child died, and the start
  // would wait for the full deadline.
  _stdin = inWrite.release();
  ::close(outWrite.release());

  // The first line on stdout carries the ports.
  std::string line;
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(kStartDeadlineMs);
  while (line.find('\n') == std::string::npos) {
    // The remaining time is computed anew each round, so output arriving in small pieces cannot
    // stretch the total beyond 30 seconds.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                          deadline - std::chrono::steady_clock::now())
                          .count();
    pollfd waiter{outRead.get(), POLLIN, 0};
    if (left <= 0 || ::poll(&waiter, 1, static_cast<int>(left)) <= 0) break;
    char buffer[4096];
    ssize_t n = ::read(outRead.get(), buffer, sizeof(buffer));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    line.append(buffer, static_cast<size_t>(n));
  }
  if (line.find('\n') == std::string::npos) {
    // The destructor does not run when a constructor throws, so the child has to be ended here, as
    // in the handler below.
    stop();
    throw std::runtime_error("the test server did not report its port");
  }
  try {
    // "port", "tls" and "certs" are required, while "ca" and "dns" fall back to an empty string
    // and 0. The line {"port":8080,"tls":{},"certs":{}} is thus enough. A missing key, a wrong
    // type and broken JSON all end in the handler below.
    const auto info = nlohmann::json::parse(line.substr(0, line.find('\n')));
    _port = info.at("port").get<int>();
    _caFile = info.value("ca", std::string());
    _dnsPort = info.value("dns", 0);
    for (const auto& [variant, port] : info.at("tls").items()) _tlsPorts[variant] = port;
    for (const auto& [variant, path] : info.at("certs").items()) _certFiles[variant] = path;
  } catch (const nlohmann::json::exception& error) {
    stop();
    throw std::runtime_error(std::string("bad start line from the test server: ") + error.what());
  }
}

PVTestServer::~PVTestServer() { stop(); }

// SIGKILL cannot be caught, so the child gets no chance to clean up and the wait is short. Both
// members are set back to -1, which makes a repeated call do nothing.
void PVTestServer::stop() {
  if (_stdin >= 0) {
    ::close(_stdin);
    _stdin = -1;
  }
  if (_pid > 0) {
    ::kill(_pid, SIGKILL);
    int status = 0;
    while (::waitpid(_pid, &status, 0) < 0 && errno == EINTR) {
    }
    _pid = -1;
  }
}

std::string PVTestServer::url() const { return "http://127.0.0.1:" + std::to_string(_port); }

std::string PVTestServer::tlsUrl(const std::string& variant) const {
  return "https://127.0.0.1:" + std::to_string(tlsPort(variant));
}

nlohmann::json PVTestServer::control(const std::string& method, const std::string& name,
                                     const nlohmann::json& body) {
  // A null body is sent as no content; dump() would turn it into the text "null".
  const std::string text = body.is_null() ? std::string() : body.dump();
  const PVHttpReply reply =
      httpExchange(_port, method, "/_control/" + name, text, {"Content-Type: application/json"});
  if (reply.status != 200) {
    throw std::runtime_error("control " + name + " answered " + std::to_string(reply.status) +
                             ": " + reply.body);
  }
  // A 200 answer must carry valid JSON even where the caller ignores the result, because an empty
  // body makes the parser throw.
  return nlohmann::json::parse(reply.body);
}

void PVTestServer::reset() { control("POST", "reset"); }

void PVTestServer::seed(const nlohmann::json& nodes) {
  control("POST", "seed", nlohmann::json{{"nodes", nodes}});
}

void PVTestServer::addFault(const nlohmann::json& fault) { control("POST", "fault", fault); }

void PVTestServer::clearFaults() { control("POST", "faults/clear"); }

nlohmann::json PVTestServer::faults() { return control("GET", "faults"); }

nlohmann::json PVTestServer::requestLog() { return control("GET", "log"); }

void PVTestServer::clearLog() { control("POST", "log/clear"); }

int PVTestServer::authAttempts(const std::string& user) {
  // A user without an entry counts as 0, so tests can ask before the first login.
  return control("GET", "auth")["attempts"].value(user, 0);
}

int PVTestServer::authFailures(const std::string& user) {
  return control("GET", "auth")["failures"].value(user, 0);
}

std::string PVTestServer::header(const nlohmann::json& entry, const std::string& name,
                                 bool* found) {
  // Headers are a list of [name, value] pairs, so repeated names are possible and the first match
  // wins. Case is ignored: "depth" finds ["Depth", "1"] and returns "1". `found` may be null; it
  // tells a missing header from one with an empty value.
  for (const auto& pair : entry.at("headers")) {
    const std::string key = pair.at(0).get<std::string>();
    if (::strcasecmp(key.c_str(), name.c_str()) == 0) {
      if (found) *found = true;
      return pair.at(1).get<std::string>();
    }
  }
  if (found) *found = false;
  return std::string();
}

}  // namespace test
}  // namespace pv
