#include "webdav/PVRudidoVer.h"

#include <curl/curl.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <nlohmann/json.hpp>
#include <random>
#include <set>
#include <stdexcept>
#include <utility>

#include "runtime/base/OVLog.h"
#include "runtime/utils/OVString.h"
#include "webdav/PVServerVersion.h"
#include "webdav/ssl/PVSSLCertificate.h"
#include "webdav/ssl/PVSSLCertificateStore.h"

namespace {

using json = nlohmann::json;

const char* const kUserAgent = "VoduriVodaze/1.0";
constexpr long kConnectTimeoutMs = 5000;
constexpr long kTotalTimeoutMs = 15000;

void initialiseCurlOnce() {
  static std::once_flag once;
  std::call_once(once, [] {
    curl_global_init(CURL_GLOBAL_ALL);
    std::atexit(curl_global_cleanup);
  });
}

CURL* handleOf(void* handle) { return static_cast<CURL*>(handle); }

// libcurl's write callback: appends the block to the request's own buffer. A failed
// allocation ends the transfer instead of throwing through libcurl.
size_t appendReceived(char* data, size_t size, size_t count, void* target) {
  try {
    static_cast<std::string*>(target)->append(data, size * count);
    return size * count;
  } catch (...) {
    return 0;
  }
}

// libcurl's progress callback: a non-zero result aborts the transfer.
int checkCancelled(void* flag, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  const auto* cancelled = static_cast<const std::atomic<bool>*>(flag);
  return cancelled != nullptr && cancelled->load() ? 1 : 0;
}

constexpr int kMaxPostRedirects = 10;

// The host of a URL as libcurl reads it, without the brackets of an IPv6 address;
// empty for a URL it cannot read.
std::string hostOf(const char* url) {
  std::string host;
  CURLU* parsed = curl_url();
  if (parsed == nullptr || url == nullptr) {
    curl_url_cleanup(parsed);
    return host;
  }
  char* text = nullptr;
  if (curl_url_set(parsed, CURLUPART_URL, url, 0) == CURLUE_OK &&
      curl_url_get(parsed, CURLUPART_HOST, &text, 0) == CURLUE_OK && text != nullptr) {
    host = text;
  }
  curl_free(text);
  curl_url_cleanup(parsed);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
  }
  return host;
}

// OpenSSL's verification of one connection: a server certificate the user accepted for
// the host connected to is taken as it is (the user compared it; it may be self-signed
// or name another host); any other goes through the full check of the chain against
// the system's authorities and of the host name, which the connection's parameters
// carry.
int verifyServerCertificate(X509_STORE_CTX* store, void* hostArgument) {
  const std::string& host = *static_cast<const std::string*>(hostArgument);
  X509* presented = X509_STORE_CTX_get0_cert(store);
  PVSSLCertificate certificate;
  if (presented != nullptr && !host.empty() &&
      PVSSLCertificate::fromX509(presented, &certificate) &&
      PVSSLCertificateStore::isUserCertificateTrusted(host, certificate)) {
    X509_STORE_CTX_set_error(store, X509_V_OK);
    return 1;
  }
  return X509_verify_cert(store);
}

// The host a TLS context was made for lives as long as the context: the context may
// outlive the request in libcurl's connection cache.
void freeContextHost(void*, void* host, CRYPTO_EX_DATA*, int, long, void*) {
  delete static_cast<std::string*>(host);
}

int contextHostIndex() {
  static const int index = SSL_CTX_get_ex_new_index(0, nullptr, nullptr, nullptr, freeContextHost);
  return index;
}

// libcurl's hook before each TLS connection (the first and every redirect's): names
// the host the connection is for in its verification parameters and installs the
// verification above. Fails the connection when the host cannot be told.
CURLcode prepareTlsContext(CURL* curl, void* sslContext, void*) {
  try {
    char* url = nullptr;
    curl_easy_getinfo(curl, CURLINFO_EFFECTIVE_URL, &url);
    const std::string connected = hostOf(url);
    if (connected.empty() || contextHostIndex() < 0) return CURLE_SSL_CERTPROBLEM;
    auto* context = static_cast<SSL_CTX*>(sslContext);
    auto* owned = new std::string(connected);
    if (SSL_CTX_set_ex_data(context, contextHostIndex(), owned) != 1) {
      delete owned;
      return CURLE_SSL_CERTPROBLEM;
    }
    const std::string& host = *owned;
    X509_VERIFY_PARAM* parameters = SSL_CTX_get0_param(context);
    // An address is compared with the certificate's IP entries, a name with its DNS
    // entries and common name.
    if (X509_VERIFY_PARAM_set1_ip_asc(parameters, host.c_str()) != 1 &&
        X509_VERIFY_PARAM_set1_host(parameters, host.c_str(), host.size()) != 1) {
      return CURLE_SSL_CERTPROBLEM;
    }
    // The roots every client of the program trusts (the system bundle the settings
    // name), beside libcurl's own.
    if (X509_STORE* store = SSL_CTX_get_cert_store(context)) {
      for (const PVSSLCertificate& root : PVSSLCertificateStore::getSystemCertificates()) {
        X509* x509 = PVSSLCertificate::base642X509(root.getBase64());
        if (x509 == nullptr) continue;
        X509_STORE_add_cert(store, x509);
        PVSSLCertificate::freeX509(x509);
      }
    }
    SSL_CTX_set_cert_verify_callback(context, verifyServerCertificate, owned);
    return CURLE_OK;
  } catch (...) {
    return CURLE_SSL_CERTPROBLEM;
  }
}

// Scheme, host and port of a URL, in lower case; false for a URL libcurl cannot read.
bool originOf(const std::string& url, std::string (&origin)[3]) {
  CURLU* parsed = curl_url();
  if (parsed == nullptr) return false;
  bool ok = curl_url_set(parsed, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK;
  const CURLUPart parts[3] = {CURLUPART_SCHEME, CURLUPART_HOST, CURLUPART_PORT};
  for (int i = 0; ok && i < 3; ++i) {
    char* text = nullptr;
    ok = curl_url_get(parsed, parts[i], &text, CURLU_DEFAULT_PORT) == CURLUE_OK && text;
    if (ok) origin[i] = text;
    curl_free(text);
    ov::OVString::toLowerAsciiInPlace(origin[i]);
  }
  curl_url_cleanup(parsed);
  return ok;
}

// One line per server (host and port) and cause for the life of the process: a service
// that cannot be reached is tried again at every connection step, and would otherwise
// fill the log.
void logUnreachableOnce(const std::string& url, CURLcode result, const char* detail) {
  static std::mutex mutex;
  static std::set<std::pair<std::string, int>> logged;
  std::string origin[3];
  const std::string server =
      originOf(url, origin) ? origin[1] + ":" + origin[2] : hostOf(url.c_str());
  {
    std::lock_guard<std::mutex> lock(mutex);
    if (!logged.emplace(server, static_cast<int>(result)).second) return;
  }
  OV_LOG_ERROR_LINE("Chat service at {0} not reachable: {1} ({2})\n", server,
                    curl_easy_strerror(result), detail != nullptr && *detail ? detail : "-");
}

// Whether a redirect may take a body with the password or the token: only to the
// client's own server, and from https never to plain http. http to https on the
// same host is an upgrade and may change the port.
bool mayCarryCredentials(const std::string& baseUrl, const std::string& target) {
  std::string base[3], next[3];
  if (!originOf(baseUrl, base) || !originOf(target, next) || base[1] != next[1]) return false;
  if (base[0] == next[0]) return base[2] == next[2];
  return base[0] == "http" && next[0] == "https";
}

// The reply's JSON object when it is an object whose "ok" is true. Throws the JSON
// library's errors for a body that is not JSON or an "ok" that is missing or not a
// boolean; callers catch them.
std::optional<json> okReply(const std::string& body) {
  json reply = json::parse(body);
  if (!reply.is_object()) throw std::runtime_error("reply is not an object");
  if (!reply.at("ok").get<bool>()) return std::nullopt;
  return reply;
}

// A number the reply gives as an integer or as floating point (truncated). A value a
// signed 64-bit number cannot hold is refused rather than converted, which would wrap
// or, for floating point, be undefined.
int64_t readWholeNumber(const json& value) {
  if (value.is_number_unsigned()) {
    const uint64_t number = value.get<uint64_t>();
    if (number > static_cast<uint64_t>(INT64_MAX)) throw std::runtime_error("number too large");
    return static_cast<int64_t>(number);
  }
  if (value.is_number_integer()) return value.get<int64_t>();
  if (value.is_number_float()) {
    // -2^63 <= number < 2^63; also false for NaN and the infinities.
    const double number = value.get<double>();
    if (!(number >= -9223372036854775808.0 && number < 9223372036854775808.0)) {
      throw std::runtime_error("number out of range");
    }
    return static_cast<int64_t>(number);
  }
  throw std::runtime_error("not a number");
}

uint32_t readBigEndian32(const std::string& bytes, size_t at) {
  return (static_cast<uint32_t>(static_cast<unsigned char>(bytes[at])) << 24) |
         (static_cast<uint32_t>(static_cast<unsigned char>(bytes[at + 1])) << 16) |
         (static_cast<uint32_t>(static_cast<unsigned char>(bytes[at + 2])) << 8) |
         static_cast<uint32_t>(static_cast<unsigned char>(bytes[at + 3]));
}

uint16_t readLittleEndian16(const std::string& bytes, size_t at) {
  return static_cast<uint16_t>(static_cast<unsigned char>(bytes[at]) |
                               (static_cast<unsigned char>(bytes[at + 1]) << 8));
}

// The server answers for users without a picture with a 1x1 GIF or PNG; those count as
// no avatar. Everything else is handed on as Base64.
std::string encodeAvatar(const std::string& bytes) {
  if (bytes.size() >= 10 && bytes.compare(0, 3, "GIF") == 0 && readLittleEndian16(bytes, 6) == 1 &&
      readLittleEndian16(bytes, 8) == 1) {
    return {};
  }
  if (bytes.size() >= 24 && static_cast<unsigned char>(bytes[0]) == 0x89 &&
      bytes.compare(1, 3, "PNG") == 0 && readBigEndian32(bytes, 16) == 1 &&
      readBigEndian32(bytes, 20) == 1) {
    return {};
  }
  return ov::OVString::base64encode(bytes);
}

}  // namespace

PVRudidoVer::PVRudidoVer(const std::string& baseUrl, const std::string& user,
                         const std::string& password, const std::string& clientName)
    : _baseUrl(baseUrl), _user(user), _password(password), _clientName(clientName) {
  initialiseCurlOnce();
  _handle = curl_easy_init();
  if (_handle == nullptr) throw std::runtime_error("curl_easy_init failed");
}

PVRudidoVer::~PVRudidoVer() { curl_easy_cleanup(handleOf(_handle)); }

void PVRudidoVer::setCancelFlag(std::shared_ptr<const std::atomic<bool>> flag) {
  std::lock_guard<std::mutex> lock(_cancelMutex);
  _cancelFlag = std::move(flag);
}

long PVRudidoVer::perform(const std::string& url, const std::string* postBody,
                          std::string& received) {
  std::string location;
  if (postBody == nullptr) return performOnce(url, nullptr, received, location);
  // libcurl would resend a POST's body, with its password or token, along a 307 or 308
  // to any host: POST redirects are followed here, to the client's own server only.
  std::string target = url;
  for (int hop = 0;; ++hop) {
    received.clear();
    location.clear();
    const long status = performOnce(target, postBody, received, location);
    if (status < 300 || status > 399 || location.empty() || hop == kMaxPostRedirects ||
        !mayCarryCredentials(_baseUrl, location)) {
      return status;
    }
    target = location;
    // As libcurl does: only 307 and 308 repeat the POST, the others become a GET.
    if (status != 307 && status != 308) postBody = nullptr;
  }
}

long PVRudidoVer::performOnce(const std::string& url, const std::string* postBody,
                              std::string& received, std::string& location) {
  CURL* curl = handleOf(_handle);
  curl_easy_reset(curl);
  _lastAnswered = false;
  std::shared_ptr<const std::atomic<bool>> cancelFlag;
  {
    std::lock_guard<std::mutex> lock(_cancelMutex);
    cancelFlag = _cancelFlag;
  }
  if (cancelFlag && cancelFlag->load()) return 0;

  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, appendReceived);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &received);
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, kConnectTimeoutMs);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, kTotalTimeoutMs);
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, postBody == nullptr ? 1L : 0L);
  // A GET carries nothing of the user's and may follow its server anywhere on the web,
  // but an https request is never taken down to plain http.
  std::string scheme = url.substr(0, 8);
  ov::OVString::toLowerAsciiInPlace(scheme);
  const bool secure = scheme == "https://";
  curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, secure ? "https" : "http,https");
  curl_easy_setopt(curl, CURLOPT_ACCEPT_ENCODING, "");
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_TCP_KEEPALIVE, 1L);
  curl_easy_setopt(curl, CURLOPT_USERAGENT, kUserAgent);
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  char errorText[CURL_ERROR_SIZE] = {0};
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errorText);
  // Verification stays on; the hook checks the host name itself for each connection
  // (libcurl's own check would refuse a certificate the user accepted for this host
  // that names another).
  if (curl_easy_setopt(curl, CURLOPT_SSL_CTX_FUNCTION, prepareTlsContext) == CURLE_OK) {
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 0L);
  }
  if (cancelFlag) {
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, checkCancelled);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, cancelFlag.get());
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
  }

  curl_slist* headers = nullptr;
  if (postBody != nullptr) {
    headers = curl_slist_append(headers, "Content-Type: application/json; charset=utf-8");
    headers = curl_slist_append(headers, "Accept: application/json");
    headers = curl_slist_append(headers, "Expect:");
    curl_easy_setopt(curl, CURLOPT_POST, 1L);
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, postBody->c_str());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, static_cast<long>(postBody->size()));
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  } else {
    curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
  }

  const CURLcode result = curl_easy_perform(curl);
  long status = 0;
  if (result == CURLE_OK) curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  _lastAnswered = result == CURLE_OK;
  const bool cancelled = cancelFlag && cancelFlag->load();
  if (result != CURLE_OK && !cancelled) logUnreachableOnce(url, result, errorText);
  char* redirect = nullptr;
  if (result == CURLE_OK && postBody != nullptr &&
      curl_easy_getinfo(curl, CURLINFO_REDIRECT_URL, &redirect) == CURLE_OK && redirect) {
    location = redirect;
  }
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, nullptr);
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, nullptr);
  curl_slist_free_all(headers);
  return result == CURLE_OK ? status : 0;
}

std::optional<std::string> PVRudidoVer::httpGet(const std::string& method) {
  const std::string url = _baseUrl + method;
  std::string body;
  const long status = perform(url, nullptr, body);
  if (status == 0) return std::nullopt;
  if (status < 200 || status > 299) {
    OV_LOG_ERROR_LINE("HTTP GET request to {} failed with status code {}\n", url, status);
    return std::nullopt;
  }
  return body;
}

std::optional<std::string> PVRudidoVer::httpGetBase64(const std::string& method) {
  std::string body;
  const long status = perform(_baseUrl + method, nullptr, body);
  if (status < 200 || status > 299) return std::nullopt;
  return encodeAvatar(body);
}

std::optional<std::string> PVRudidoVer::httpPost(const std::string& method, json& body) {
  const std::string url = _baseUrl + method;
  const std::string text = body.dump();
  std::string received;
  const long status = perform(url, &text, received);
  if (status == 0) return std::nullopt;
  if (status < 200 || status > 299) {
    OV_LOG_INFO_LINE("HTTP POST request to {} answered with status code {}\n", url, status);
    return std::nullopt;
  }
  return received;
}

std::string PVRudidoVer::GenerateUUIDv4() {
  std::random_device device;
  std::mt19937 generator(device());
  unsigned char bytes[16];
  for (unsigned char& byte : bytes) byte = static_cast<unsigned char>(generator() >> 24);
  bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0F) | 0x40);
  bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3F) | 0x80);
  char text[37];
  std::snprintf(text, sizeof(text),
                "%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x", bytes[0],
                bytes[1], bytes[2], bytes[3], bytes[4], bytes[5], bytes[6], bytes[7], bytes[8],
                bytes[9], bytes[10], bytes[11], bytes[12], bytes[13], bytes[14], bytes[15]);
  return text;
}

std::optional<std::string> PVRudidoVer::authenticate() {
  try {
    json body = {{"username", _user},
                 {"password", _password},
                 {"external_deviceid", GenerateUUIDv4() + "-" + _clientName}};
    const std::optional<std::string> received = httpPost("pvauthentication.login.plain", body);
    if (!received) return std::nullopt;
    const std::optional<json> reply = okReply(*received);
    if (!reply) return std::nullopt;
    return reply->at("token").get<std::string>();
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

std::string PVRudidoVer::currentToken() {
  // A failed sign-in leaves the token empty, so the next call signs in again; the
  // request goes on with the empty token and the server refuses it.
  if (_token.empty()) _token = authenticate().value_or(std::string());
  return _token;
}

PVRudidoVer::VersionAnswer PVRudidoVer::queryServerVersion() {
  std::lock_guard<std::mutex> lock(_mutex);
  VersionAnswer answer;
  try {
    const std::optional<std::string> received = httpGet("version");
    answer.answered = _lastAnswered;
    if (!received) return answer;
    const std::optional<json> reply = okReply(*received);
    if (!reply) return answer;
    answer.version = reply->at("version").get<std::string>();
  } catch (const std::exception&) {
    answer.version.clear();
  }
  return answer;
}

std::string PVRudidoVer::getServerVersion() { return queryServerVersion().version; }

bool PVRudidoVer::isOldServerVersion() {
  const VersionAnswer answer = queryServerVersion();
  return answer.answered && PVIsVersionBefore(answer.version, PVJsonProtocolVersion);
}

std::string PVRudidoVer::getWssPath() {
  std::lock_guard<std::mutex> lock(_mutex);
  try {
    json body = {{"token", currentToken()},
                 {"return_conversations", true},
                 {"return_user", true},
                 {"return_channels", true}};
    const std::optional<std::string> received = httpPost("rtm.connect", body);
    if (!received) return {};
    const std::optional<json> reply = okReply(*received);
    if (!reply) return {};
    const auto user = reply->find("user");
    if (user != reply->end() && user->is_object() && user->contains("real_name")) {
      _realName = user->at("real_name").get<std::string>();
    }
    return reply->at("deviceid").get<std::string>();
  } catch (const std::exception&) {
    return {};
  }
}

std::string PVRudidoVer::getUserName() {
  std::lock_guard<std::mutex> lock(_mutex);
  return _realName;
}

std::string PVRudidoVer::getQuota() {
  std::lock_guard<std::mutex> lock(_mutex);
  try {
    const std::optional<std::string> received = httpGet("users.getQuota");
    if (!received) return {};
    const std::optional<json> reply = okReply(*received);
    if (!reply) return {};
    const auto quota = reply->find("quota");
    if (quota == reply->end() || !quota->is_object() || !quota->contains("size") ||
        !quota->contains("used")) {
      return {};
    }
    return std::to_string(readWholeNumber(quota->at("size"))) + ":" +
           std::to_string(readWholeNumber(quota->at("used")));
  } catch (const std::exception&) {
    return {};
  }
}

std::string PVRudidoVer::getAvatar(std::string& email) {
  std::lock_guard<std::mutex> lock(_mutex);
  try {
    return httpGetBase64("files.avatar?email=" + ov::OVString::urlencode(email))
        .value_or(std::string());
  } catch (const std::exception&) {
    return {};
  }
}

std::string PVRudidoVer::getShortLink(std::string& id) {
  std::lock_guard<std::mutex> lock(_mutex);
  try {
    json body = {{"token", currentToken()}, {"id", id}, {"deviceid", id}};
    const std::optional<std::string> received = httpPost("files.invite", body);
    if (!received) return {};
    const std::optional<json> reply = okReply(*received);
    if (!reply || !reply->contains("inviteticket")) return {};
    return reply->at("inviteticket").get<std::string>();
  } catch (const std::exception&) {
    return {};
  }
}

std::optional<std::map<std::string, std::string>> PVRudidoVer::getFolderInfo(std::string& folderId,
                                                                             std::string& account) {
  std::lock_guard<std::mutex> lock(_mutex);
  try {
    json body = {{"token", currentToken()}, {"id", "~" + account + "\\" + folderId}};
    const std::optional<std::string> received = httpPost("files.folders.info", body);
    if (!received) return std::nullopt;
    const std::optional<json> reply = okReply(*received);
    if (!reply) return std::nullopt;
    return std::map<std::string, std::string>{{"parentId", reply->at("parent").get<std::string>()},
                                              {"fodlerId", folderId}};
  } catch (const std::exception&) {
    return std::nullopt;
  }
}
