/*
 * Runs a private Apache for one test object and puts files into the folder it serves. The
 * constructor lays out the temporary folder, the password file and, if asked, a TLS certificate,
 * then calls start() up to five times, each with a new port and a freshly written configuration.
 * start() returns true once the pid file exists and a connection succeeds. _pid records the child
 * process, with -1 meaning there is none, and stop() relies on that. The seeding methods write
 * straight to disk below davRoot() without any HTTP request, and handOver() gives what they make
 * to the worker account.
 */
#include "webdav/tests/support/PVApacheServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <openssl/sha.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <thread>
#include <vector>

extern char** environ;

namespace pv {
namespace test {

namespace {

// available() checks this program only. A module absent from kModules shows up later, as a failed
// start with the error log as its reason.
const char* const kApache = "/usr/sbin/apache2";
const char* const kModules = "/usr/lib/apache2/modules";
// The unprivileged account the workers run as when the tests run as root.
const uid_t kWorkerUid = 65534;  // nobody
// start() repeats 65534 as text in the User and Group lines, so a change here must be made there
// too.
const gid_t kWorkerGid = 65534;  // nogroup
// This limit applies to each attempt, so five silent attempts can take about 100 seconds before
// the constructor throws.
constexpr auto kStartDeadline = std::chrono::seconds(20);
constexpr int kPortAttempts = 5;

// A port that was free a moment ago. Apache cannot be told to take port 0, so a bind
// race is possible; start() then retries with another port.
int freePort() {
  // The port stays 0 in the zeroed address, which lets the kernel pick a free one at bind;
  // getsockname then reads back which it was.
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address));
  socklen_t length = sizeof(address);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  ::close(fd);
  return ntohs(address.sin_port);
}

// Nothing is sent: a completed connection is the whole test. On loopback a port without a listener
// refuses at once, so the polling in start() is not held up.
bool accepts(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
  ::close(fd);
  return ok;
}

// The "{SHA}" form of a password that Apache's password files accept.
std::string shaPassword(const std::string& password) {
  unsigned char digest[SHA_DIGEST_LENGTH];
  SHA1(reinterpret_cast<const unsigned char*>(password.data()), password.size(), digest);
  // The 20 digest bytes become 28 base64 characters and a terminating NUL, which fits in 64 bytes
  // and lets the result be read as a C string.
  unsigned char encoded[64] = {};
  EVP_EncodeBlock(encoded, digest, SHA_DIGEST_LENGTH);
  return "{SHA}" + std::string(reinterpret_cast<char*>(encoded));
}

// Truncating matters when start() is retried: a shorter new configuration must not keep the tail
// of the old one.
void writeText(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  if (!out) throw std::runtime_error("cannot write " + path);
}

// Runs a program to its end; true when it exited with 0.
bool run(std::vector<std::string> args) {
  std::vector<char*> argv;
  // The pointers lead into the strings of args, which therefore must not change until the spawn
  // has returned.
  for (auto& a : args) argv.push_back(&a[0]);
  argv.push_back(nullptr);
  pid_t pid = -1;
  if (::posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return false;
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The search resumes behind the inserted text, so a replacement that itself contains `from` is not
// expanded again. `from` must not be empty, since an empty string matches everywhere and the loop
// would not end.
std::string replaceAll(std::string text, const std::string& from, const std::string& to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

}  // namespace

bool PVApacheServer::available() { return ::access(kApache, X_OK) == 0; }

PVApacheServer::PVApacheServer(const std::map<std::string, std::string>& accounts,
                               const Options& options)
    : _options(options) {
  if (!available()) throw std::runtime_error("apache2 is not installed");
  if (_options.tls) {
    std::filesystem::create_directories(_dir.nativeOf("tls"));
    if (!run({"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj",
              "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1", "-keyout",
              _dir.nativeOf("tls/key.pem"), "-out", _dir.nativeOf("tls/cert.pem")})) {
      throw std::runtime_error("cannot make the TLS certificate");
    }
  }
  // Must be set before the first handOver(), which does nothing while this is false.
  _asRoot = ::geteuid() == 0;
  namespace fs = std::filesystem;
  fs::create_directories(_dir.nativeOf("htdocs/webdav"));
  fs::create_directories(_dir.nativeOf("lock"));
  fs::create_directories(_dir.nativeOf("run"));
  std::string passwords;
  // One "user:{SHA}..." line for each account. The colon ends the name, so a user name cannot
  // contain one.
  for (const auto& [user, password] : accounts)
    passwords += user + ":" + shaPassword(password) + "\n";
  writeText(_dir.nativeOf("htpasswd"), passwords);
  if (_asRoot) {
    // The workers must reach their folders: the temporary folder is made 0700.
    ::chmod(_dir.native().c_str(), 0711);
    ::chmod(_dir.nativeOf("htpasswd").c_str(), 0644);
    handOver(_dir.nativeOf("htdocs"));
    handOver(_dir.nativeOf("htdocs/webdav"));
    // The workers write the DAV lock database here, so they need to own the folder and not just
    // read it.
    handOver(_dir.nativeOf("lock"));
  }
  // Holds the reason of the latest attempt only; each failed start() overwrites it.
  std::string failure;
  for (int attempt = 0; attempt < kPortAttempts; ++attempt) {
    if (start(failure)) return;
  }
  throw std::runtime_error("apache did not start: " + failure);
}

PVApacheServer::~PVApacheServer() { stop(); }

std::string PVApacheServer::url() const {
  return (_options.tls ? "https://127.0.0.1:" : "http://127.0.0.1:") + std::to_string(_port);
}

// Changes this one path and not what lies below it, so callers hand over each folder and file
// separately. Without root it does nothing, as the workers then run as the user who owns the
// files.
void PVApacheServer::handOver(const std::string& native) const {
  if (_asRoot && ::chown(native.c_str(), kWorkerUid, kWorkerGid) != 0) {
    throw std::runtime_error("cannot hand " + native + " to the worker account");
  }
}

bool PVApacheServer::start(std::string& failure) {
  // A new port for each attempt, which is why the configuration is built again from the beginning
  // every time.
  _port = freePort();
  const std::string root = _dir.native();
  std::string config;
  config += "ServerRoot \"" + root + "\"\n";
  config += "PidFile \"" + root + "/run/httpd.pid\"\n";
  config += "DefaultRuntimeDir \"" + root + "/run\"\n";
  config += "Mutex file:" + root + "/run default\n";
  config += "Listen 127.0.0.1:" + std::to_string(_port) + "\n";
  config += "ServerName 127.0.0.1\n";
  // The SSL modules are loaded even for plain HTTP, so that extraConfig may use their directives.
  // dav comes before dav_fs, which builds on it, and socache_shmcb provides the "shmcb:" session
  // cache named below.
  for (const char* module : {"mpm_event", "authn_core", "authn_file", "authz_core", "authz_user",
                             "auth_basic", "dav", "dav_fs", "autoindex", "socache_shmcb", "ssl"}) {
    config +=
        std::string("LoadModule ") + module + "_module " + kModules + "/mod_" + module + ".so\n";
  }
  if (_asRoot) config += "User #65534\nGroup #65534\n";
  config += "ErrorLog \"" + root + "/error.log\"\nLogLevel warn\n";
  // One process with eight threads gives 1 x 8 = 8 workers, matching MaxRequestWorkers.
  config += "StartServers 1\nServerLimit 1\nThreadsPerChild 8\nMaxRequestWorkers 8\n";
  config += "Timeout 30\nKeepAlive On\n";
  config += "DAVLockDB \"" + root + "/lock/DAVLock\"\n";
  config += "DocumentRoot \"" + root + "/htdocs\"\n";
  config += "<Directory \"" + root +
            "/htdocs\">\n  Options Indexes\n  Require all granted\n"
            "</Directory>\n";
  // Location sections are applied after Directory sections, so "Require valid-user" replaces
  // "Require all granted" for this path while the rest of htdocs stays open.
  config +=
      "<Location \"/webdav/\">\n  DAV On\n  DavDepthInfinity On\n  AuthType Basic\n"
      "  AuthName \"Parvel\"\n  AuthBasicProvider file\n  AuthUserFile \"" +
      root + "/htpasswd\"\n  Require valid-user\n</Location>\n";
  if (_options.tls) {
    config += "SSLEngine on\nSSLCertificateFile \"" + root + "/tls/cert.pem\"\n";
    config += "SSLCertificateKeyFile \"" + root + "/tls/key.pem\"\n";
    config += "SSLSessionCache \"shmcb:" + root + "/run/ssl_scache(512000)\"\n";
  }
  // Comes last so that a Location in extraConfig is merged after the built-in one and can override
  // it.
  config += replaceAll(_options.extraConfig, "{root}", root);
  writeText(_dir.nativeOf("httpd.conf"), config);
  if (_asRoot) ::chmod(_dir.nativeOf("httpd.conf").c_str(), 0644);
  ::unlink(_dir.nativeOf("error.log").c_str());
  ::unlink(_dir.nativeOf("run/httpd.pid").c_str());

  // The two files were removed first because a pid file left by an earlier attempt would pass for
  // readiness, and an old log would be reported as this attempt's reason. FOREGROUND keeps Apache
  // from detaching, so _pid remains the process to wait for and to signal.
  std::vector<std::string> args = {kApache,       "-d", root, "-f", _dir.nativeOf("httpd.conf"),
                                   "-DFOREGROUND"};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(&a[0]);
  argv.push_back(nullptr);
  const int spawned = ::posix_spawn(&_pid, kApache, nullptr, nullptr, argv.data(), environ);
  if (spawned != 0) {
    _pid = -1;
    failure = "cannot run apache2";
    return false;
  }
  const auto deadline = std::chrono::steady_clock::now() + kStartDeadline;
  while (std::chrono::steady_clock::now() < deadline) {
    int status = 0;
    // WNOHANG returns 0 while Apache still runs. Getting the pid back means it has exited and is
    // already reaped, so _pid is cleared to keep stop() from signalling a number the system may
    // reuse.
    if (::waitpid(_pid, &status, WNOHANG) == _pid) {
      _pid = -1;
      failure = errorLog();
      return false;
    }
    // The pid file appears once the listener is bound, so a port some other program
    // took in the meantime is not mistaken for ours.
    if (std::filesystem::exists(_dir.nativeOf("run/httpd.pid")) && accepts(_port)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  failure = "no answer within the deadline: " + errorLog();
  stop();
  return false;
}

// Waits without a time limit until Apache has gone, so no zombie is left and the port is released.
// A second call finds _pid at -1 and returns.
void PVApacheServer::stop() {
  if (_pid <= 0) return;
  ::kill(_pid, SIGTERM);
  int status = 0;
  while (::waitpid(_pid, &status, 0) < 0 && errno == EINTR) {
  }
  _pid = -1;
}

void PVApacheServer::seedFolder(const std::string& relative) {
  namespace fs = std::filesystem;
  fs::path path = davRoot();
  for (const auto& part : fs::path(relative)) {
    // "/a/b/" splits into "/", "a", "b" and an empty part. The "/" has to be skipped because
    // appending an absolute part would replace the whole path, leading out of davRoot().
    if (part.empty() || part == "/") continue;
    path /= part;
    // Folders are made one level at a time so that each new one can be handed over; existing ones
    // keep their owner.
    if (!fs::exists(path)) {
      fs::create_directory(path);
      handOver(path.string());
    }
  }
}

void PVApacheServer::seedFile(const std::string& relative, const std::string& content) {
  // `relative` must not begin with "/", or the join would drop davRoot().
  const std::filesystem::path path = std::filesystem::path(davRoot()) / relative;
  // For "a/b.txt" this passes "a". For a file directly in the root it passes ".", which exists
  // already, so nothing is made.
  seedFolder(path.parent_path().lexically_relative(davRoot()).string());
  writeText(path.string(), content);
  handOver(path.string());
}

// Reads the file anew on each call, so the text covers the latest start attempt up to now.
std::string PVApacheServer::errorLog() const {
  return ov::test::readAll(_dir.nativeOf("error.log"));
}

}  // namespace test
}  // namespace pv
