/*
 * Asks one DNS question and turns the reply into decoded records or an error code with a message.
 * The query is built once and goes to the candidate servers in turn, over UDP first and over TCP
 * when the UDP reply is marked truncated. Exchange helpers return 0 or an errno value, and one
 * deadline bounds the work with one server, both transports included. A reply must match the
 * query's id and question before its response code is looked at; then it is either parsed as the
 * result or set aside while other servers are tried.
 */
#include "runtime/platform/OVResolver.h"

// The resolver library does the packet work (configuration, query building,
// response parsing, name expansion); the exchange itself is done here, because
// res_nsend turns a server failure or refusal into a generic time-out and callers
// need to tell those apart.
#include <arpa/inet.h>
#include <arpa/nameser.h>
#include <netinet/in.h>
#include <poll.h>
#include <resolv.h>
#include <sys/socket.h>
#include <unistd.h>

#include <strings.h>
#include <cerrno>
#include <chrono>
#include <cstring>

namespace ov {
namespace platform {
namespace {

using Clock = std::chrono::steady_clock;

// No UDP payload can be this large, so recv never cuts a datagram short.
constexpr int kMaxUdpAnswer = 65536;
constexpr uint16_t kDnsPort = 53;

// An IPv4 or IPv6 socket address. The storage is big enough for both, so `length` carries the size
// of the one really held, which connect needs.
struct ServerAddress {
  sockaddr_storage address{};
  socklen_t length = 0;
};

// Owns one socket descriptor.
class Socket {
 public:
  explicit Socket(int fd) : _fd(fd) {}
  // Not copyable: two owners would close the same descriptor twice, and by then the number may
  // belong to another file.
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;
  ~Socket() {
    if (_fd >= 0) ::close(_fd);
  }
  int fd() const { return _fd; }

 private:
  int _fd;
};

// Owns a resolver state from res_ninit.
class ResolverState {
 public:
  // Reads the system configuration into a state private to this object, so concurrent queries
  // share no resolver state. Check ok() before using get().
  ResolverState() { _ok = ::res_ninit(&_state) == 0; }
  ResolverState(const ResolverState&) = delete;
  ResolverState& operator=(const ResolverState&) = delete;
  ~ResolverState() { ::res_nclose(&_state); }
  bool ok() const { return _ok; }
  res_state get() { return &_state; }

 private:
  struct __res_state _state {};
  bool _ok = false;
};

std::string errnoText(int error) {
  char buffer[256];
  // This relies on the GNU strerror_r, which returns the text and may leave `buffer` untouched, so
  // the string is made from the return value.
  return std::string(::strerror_r(error, buffer, sizeof(buffer)));
}

// Accepts one to five decimal digits with a value from 1 to 65535; signs and spaces are refused.
// `port` is written only on success, so a caller's default survives a failure.
bool parsePort(const std::string& text, uint16_t& port) {
  // Five digits give at most 99999, so the sum below cannot overflow before the range check.
  if (text.empty() || text.size() > 5) return false;
  unsigned value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  if (value == 0 || value > 65535) return false;
  port = static_cast<uint16_t>(value);
  return true;
}

// "ipv4[:port]", "ipv6" or "[ipv6]:port"; numeric addresses only.
bool parseServer(const std::string& text, ServerAddress& out) {
  std::string host = text;
  uint16_t port = kDnsPort;
  // Brackets separate an IPv6 address from its port: "[::1]:5353" gives host "::1" and rest
  // ":5353". An empty rest keeps port 53; a rest without a leading colon is refused.
  if (!text.empty() && text.front() == '[') {
    const size_t close = text.find(']');
    if (close == std::string::npos) return false;
    host = text.substr(1, close - 1);
    const std::string rest = text.substr(close + 1);
    if (!rest.empty() && (rest[0] != ':' || !parsePort(rest.substr(1), port))) return false;
  } else if (text.find(':') == text.rfind(':') && text.find(':') != std::string::npos) {
    host = text.substr(0, text.find(':'));
    if (!parsePort(text.substr(text.find(':') + 1), port)) return false;
  }
  // inet_pton takes numeric text only, so no name lookup can start from here. Text with several
  // colons and no brackets arrives whole and is tried as IPv6 once the IPv4 parse fails.
  sockaddr_in v4{};
  if (::inet_pton(AF_INET, host.c_str(), &v4.sin_addr) == 1) {
    v4.sin_family = AF_INET;
    v4.sin_port = htons(port);
    std::memcpy(&out.address, &v4, sizeof(v4));
    out.length = sizeof(v4);
    return true;
  }
  sockaddr_in6 v6{};
  if (::inet_pton(AF_INET6, host.c_str(), &v6.sin6_addr) == 1) {
    v6.sin6_family = AF_INET6;
    v6.sin6_port = htons(port);
    std::memcpy(&out.address, &v6, sizeof(v6));
    out.length = sizeof(v6);
    return true;
  }
  return false;
}

// The name servers res_ninit read, in configuration order.
std::vector<ServerAddress> configuredServers(res_state state) {
  std::vector<ServerAddress> servers;
  for (int i = 0; i < state->nscount && i < MAXNS; ++i) {
    ServerAddress server;
    // IPv4 servers sit in the classic list; an IPv6 server is reached through the extension
    // pointer at the same index. Using one index for both keeps the configured order.
    if (state->nsaddr_list[i].sin_family == AF_INET) {
      std::memcpy(&server.address, &state->nsaddr_list[i], sizeof(sockaddr_in));
      server.length = sizeof(sockaddr_in);
    } else if (state->_u._ext.nsaddrs[i] != nullptr) {
      std::memcpy(&server.address, state->_u._ext.nsaddrs[i], sizeof(sockaddr_in6));
      server.length = sizeof(sockaddr_in6);
    } else {
      continue;
    }
    servers.push_back(server);
  }
  return servers;
}

// Milliseconds left, rounded down and never negative: poll would take a negative time-out as "wait
// forever".
int remainingMs(Clock::time_point deadline) {
  const auto left =
      std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left > 0 ? static_cast<int>(left) : 0;
}

// Waits until `fd` is ready for `events` or the deadline passes. 0 when ready,
// otherwise an errno value.
int waitFor(int fd, short events, Clock::time_point deadline) {
  for (;;) {
    // The remaining time is computed afresh on each pass, so signals that interrupt poll do not
    // stretch the wait beyond the deadline.
    pollfd entry{fd, events, 0};
    const int ready = ::poll(&entry, 1, remainingMs(deadline));
    // An error or hang-up on the descriptor also counts as ready; the caller's next socket call
    // then reports it.
    if (ready > 0) return 0;
    if (ready == 0) return ETIMEDOUT;
    if (errno != EINTR) return errno;
  }
}

// The single question of a message: owner name, type and class.
bool readQuestion(const unsigned char* packet, int length, std::string& name, int& type,
                  int& klass) {
  // Fails on a message that cannot be parsed or has a question count other than one, leaving the
  // outputs untouched.
  ns_msg message;
  ns_rr question;
  if (::ns_initparse(packet, length, &message) != 0 || ns_msg_count(message, ns_s_qd) != 1 ||
      ::ns_parserr(&message, ns_s_qd, 0, &question) != 0)
    return false;
  name = ns_rr_name(question);
  type = ns_rr_type(question);
  klass = ns_rr_class(question);
  return true;
}

// True when `packet` is a response (QR set) to a standard query (opcode 0); a query
// echoed back, or any other operation, is not an answer.
bool isQueryResponse(const unsigned char* packet, int length) {
  // The length test comes first because it guards the read of byte 2. For 0x81, the top bit is set
  // and (0x81 >> 3) & 0x0F is 0, so it passes; a query's 0x01 lacks the top bit.
  return length >= HFIXEDSZ && (packet[2] & 0x80) != 0 && ((packet[2] >> 3) & 0x0F) == ns_o_query;
}

// True when `answer` carries the message id of `query`.
bool sameId(const std::vector<unsigned char>& query, const unsigned char* answer,
            int answerLength) {
  return answerLength >= 2 && std::memcmp(query.data(), answer, 2) == 0;
}

// True when `answer` answers `query`: a response with the same question.
bool sameQuestion(const std::vector<unsigned char>& query, const unsigned char* answer,
                  int answerLength) {
  if (!isQueryResponse(answer, answerLength)) return false;
  std::string askedName, answeredName;
  int askedType = 0, askedClass = 0, answeredType = 0, answeredClass = 0;
  if (!readQuestion(query.data(), static_cast<int>(query.size()), askedName, askedType,
                    askedClass) ||
      !readQuestion(answer, answerLength, answeredName, answeredType, answeredClass))
    return false;
  // DNS names compare without regard to case, so a server that changes the case of the name still
  // matches.
  return askedType == answeredType && askedClass == answeredClass &&
         ::strcasecmp(askedName.c_str(), answeredName.c_str()) == 0;
}

// One exchange over UDP. Returns 0 with the answer filled, or an errno value.
int exchangeUdp(const ServerAddress& server, const std::vector<unsigned char>& query,
                Clock::time_point deadline, std::vector<unsigned char>& answer) {
  Socket socket(::socket(server.address.ss_family, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  if (socket.fd() < 0) return errno;
  // A connected socket only receives datagrams from the server it asked.
  if (::connect(socket.fd(), reinterpret_cast<const sockaddr*>(&server.address), server.length) !=
      0)
    return errno;
  if (::send(socket.fd(), query.data(), query.size(), MSG_NOSIGNAL) < 0) return errno;
  // Sized before the loop so that dropped datagrams reuse the buffer. It shrinks to the received
  // length only on success; after an error the contents mean nothing.
  answer.resize(kMaxUdpAnswer);
  for (;;) {
    const int waited = waitFor(socket.fd(), POLLIN, deadline);
    if (waited != 0) return waited;
    const ssize_t received = ::recv(socket.fd(), answer.data(), answer.size(), 0);
    if (received < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      return errno;
    }
    // A datagram with another id (a stale or forged one) is dropped; keep waiting. One
    // with our id is the server's answer: if it is not a response to our question, it
    // is refused at once rather than waited out.
    if (!sameId(query, answer.data(), static_cast<int>(received))) continue;
    if (!sameQuestion(query, answer.data(), static_cast<int>(received))) return EBADMSG;
    answer.resize(static_cast<size_t>(received));
    return 0;
  }
}

// Sends the whole buffer, going round again after a partial send. MSG_NOSIGNAL makes a closed
// connection come back as an errno value instead of raising SIGPIPE.
int sendAll(int fd, const unsigned char* data, size_t size, Clock::time_point deadline) {
  while (size > 0) {
    const int waited = waitFor(fd, POLLOUT, deadline);
    if (waited != 0) return waited;
    const ssize_t sent = ::send(fd, data, size, MSG_NOSIGNAL);
    if (sent < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      return errno;
    }
    data += sent;
    size -= static_cast<size_t>(sent);
  }
  return 0;
}

// Fills exactly `size` bytes, since TCP may deliver a message in pieces. A size of 0 succeeds
// without touching the socket.
int receiveAll(int fd, unsigned char* data, size_t size, Clock::time_point deadline) {
  while (size > 0) {
    const int waited = waitFor(fd, POLLIN, deadline);
    if (waited != 0) return waited;
    const ssize_t received = ::recv(fd, data, size, 0);
    // End of stream before the buffer is full sets no errno, so an error is chosen here.
    if (received == 0) return ECONNRESET;
    if (received < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      return errno;
    }
    data += received;
    size -= static_cast<size_t>(received);
  }
  return 0;
}

// One exchange over TCP (two-byte length prefix each way).
int exchangeTcp(const ServerAddress& server, const std::vector<unsigned char>& query,
                Clock::time_point deadline, std::vector<unsigned char>& answer) {
  // Non-blocking, so that connecting is bounded by the deadline too and not by the system's own
  // connect time-out.
  Socket socket(::socket(server.address.ss_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (socket.fd() < 0) return errno;
  if (::connect(socket.fd(), reinterpret_cast<const sockaddr*>(&server.address), server.length) !=
      0) {
    if (errno != EINPROGRESS) return errno;
    const int waited = waitFor(socket.fd(), POLLOUT, deadline);
    if (waited != 0) return waited;
    // Becoming writable only says that the connection attempt has ended; SO_ERROR tells whether it
    // succeeded.
    int error = 0;
    socklen_t length = sizeof(error);
    ::getsockopt(socket.fd(), SOL_SOCKET, SO_ERROR, &error, &length);
    if (error != 0) return error;
  }
  // High byte first: a 300-byte query gets the prefix 0x01 0x2C. The query buffer is at most
  // NS_PACKETSZ bytes, so its length fits in two.
  std::vector<unsigned char> framed{static_cast<unsigned char>(query.size() >> 8),
                                    static_cast<unsigned char>(query.size())};
  framed.insert(framed.end(), query.begin(), query.end());
  int error = sendAll(socket.fd(), framed.data(), framed.size(), deadline);
  if (error != 0) return error;
  unsigned char prefix[2];
  error = receiveAll(socket.fd(), prefix, sizeof(prefix), deadline);
  if (error != 0) return error;
  // Prefix bytes 0x02 0x10 give 528. A zero length leaves the answer empty, which the id check
  // below turns into EBADMSG.
  answer.resize((static_cast<size_t>(prefix[0]) << 8) | prefix[1]);
  error = receiveAll(socket.fd(), answer.data(), answer.size(), deadline);
  if (error != 0) return error;
  const int length = static_cast<int>(answer.size());
  return sameId(query, answer.data(), length) && sameQuestion(query, answer.data(), length)
             ? 0
             : EBADMSG;
}

// The name at `at`, which must lie within its record's data ending at `end` (a pointer
// may lead anywhere in the message).
bool expandName(const ns_msg& message, const unsigned char* at, const unsigned char* end,
                std::string& out) {
  char buffer[NS_MAXDNAME];
  const int used =
      ::dn_expand(ns_msg_base(message), ns_msg_end(message), at, buffer, sizeof(buffer));
  // dn_expand returns the bytes used at `at`, not the length of the expanded name: a lone
  // compression pointer counts as 2, however long the name it leads to.
  if (used < 0 || used > end - at) return false;
  out = buffer;
  return true;
}

// Decodes the data of one record; false for data that does not fit its type.
bool decodeRecord(const ns_msg& message, const ns_rr& rr, OVResolverRecord& record) {
  const unsigned char* data = ns_rr_rdata(rr);
  const size_t length = ns_rr_rdlen(rr);
  record.type = static_cast<uint16_t>(ns_rr_type(rr));
  record.name = ns_rr_name(rr);
  record.ttl = static_cast<uint32_t>(ns_rr_ttl(rr));
  switch (record.type) {
    case ns_t_a:
      // The exact length is required before copying, which also keeps the copy within the 16-byte
      // address field.
      if (length != 4) return false;
      std::memcpy(record.address, data, 4);
      return true;
    case ns_t_aaaa:
      if (length != 16) return false;
      std::memcpy(record.address, data, 16);
      return true;
    case ns_t_ns:
    case ns_t_cname:
    case ns_t_ptr:
      return expandName(message, data, data + length, record.host);
    case ns_t_mx:
      // Two bytes of preference plus at least one for the name; the root name is a single zero
      // byte.
      if (length < 3) return false;
      record.preference = static_cast<uint16_t>(ns_get16(data));
      return expandName(message, data + 2, data + length, record.host);
    case ns_t_srv:
      // Three 16-bit fields take 6 bytes, and the shortest name takes one more.
      if (length < 7) return false;
      record.priority = static_cast<uint16_t>(ns_get16(data));
      record.weight = static_cast<uint16_t>(ns_get16(data + 2));
      record.port = static_cast<uint16_t>(ns_get16(data + 4));
      return expandName(message, data + 6, data + length, record.host);
    case ns_t_txt: {
      // A run of strings, each led by its length byte. The data 03 'a' 'b' 'c' 00 yields "abc" and
      // an empty string, with `at` going 0, 4, 5. A count that reaches past the record's end fails
      // the record.
      size_t at = 0;
      while (at < length) {
        const size_t count = data[at];
        if (at + 1 + count > length) return false;
        record.strings.emplace_back(reinterpret_cast<const char*>(data + at + 1), count);
        at += 1 + count;
      }
      return true;
    }
    default:
      // Other types keep their owner name, type and TTL without decoded data, so an unfamiliar
      // record does not spoil the answer.
      return true;
  }
}

OVResolverAnswer failure(int32_t code, const std::string& message) {
  OVResolverAnswer answer;
  answer.code = code;
  answer.message = message;
  return answer;
}

// Turns a raw reply into the caller's result. A response code other than NOERROR gives a failure
// without records; NOERROR with no records is a success with an empty list.
OVResolverAnswer parseAnswer(const std::vector<unsigned char>& packet) {
  ns_msg message;
  if (!isQueryResponse(packet.data(), static_cast<int>(packet.size())) ||
      ::ns_initparse(packet.data(), static_cast<int>(packet.size()), &message) != 0)
    return failure(OV_RESOLVER_BAD_PACKET, "Bad DNS packet");
  const int rcode = ::ns_msg_getflag(message, ns_f_rcode);
  if (rcode != ns_r_noerror) {
    std::string text;
    switch (rcode) {
      case ns_r_formerr:
        text = "Server could not process query";
        break;
      case ns_r_servfail:
        text = "Server failure";
        break;
      case ns_r_nxdomain:
        text = "Non existent domain";
        break;
      case ns_r_notimpl:
        text = "DNS request not supported by name server";
        break;
      case ns_r_refused:
        text = "Server refused to answer";
        break;
      default:
        text = "DNS server answered with response code " + std::to_string(rcode);
        break;
    }
    // A name error, response code 3, becomes 9003.
    return failure(OV_RESOLVER_RCODE_BASE + rcode, text);
  }
  OVResolverAnswer answer;
  for (ns_sect section : {ns_s_an, ns_s_ns, ns_s_ar}) {
    const int count = ns_msg_count(message, section);
    for (int i = 0; i < count; ++i) {
      ns_rr rr;
      OVResolverRecord record;
      // One unreadable record rejects the whole reply, so a caller never gets a partial list that
      // looks complete.
      if (::ns_parserr(&message, section, i, &rr) != 0 || !decodeRecord(message, rr, record))
        return failure(OV_RESOLVER_BAD_PACKET, "Bad DNS packet");
      answer.records.push_back(std::move(record));
    }
  }
  return answer;
}

// True for response codes that speak of the server rather than the name. A name error is a real
// answer and stops the search. The code is the low half of byte 3: 0x82 gives 2, server failure.
bool retryElsewhere(const std::vector<unsigned char>& packet) {
  if (packet.size() < HFIXEDSZ) return false;
  const int rcode = packet[3] & 0x0F;
  return rcode == ns_r_servfail || rcode == ns_r_notimpl || rcode == ns_r_refused;
}

// Tests the truncation bit in the header, which asks the client to repeat the query over TCP.
bool truncated(const std::vector<unsigned char>& packet) {
  return packet.size() >= HFIXEDSZ && (packet[2] & 0x02) != 0;
}

}  // namespace

OVResolverAnswer resolverQuery(const std::string& name, uint16_t type, const std::string& server) {
  // Needed even when a server is given: the state also supplies the query builder, the time-out
  // and the attempt count.
  ResolverState state;
  if (!state.ok()) return failure(OV_RESOLVER_CONFIG, "Cannot read the resolver configuration");

  std::vector<ServerAddress> servers;
  if (server.empty()) {
    servers = configuredServers(state.get());
  } else {
    ServerAddress address;
    if (!parseServer(server, address))
      return failure(OV_RESOLVER_BAD_SERVER, "Invalid DNS server address " + server);
    servers.push_back(address);
  }
  if (servers.empty()) return failure(OV_RESOLVER_NO_SERVER, "No DNS servers configured");

  // The query is built from a C string: a zero byte would cut the name short and ask
  // for another domain than the one given.
  if (name.find('\0') != std::string::npos) {
    std::string shown = name;
    // The search resumes at the replaced spot, and the inserted text, a backslash and three
    // digits, holds no zero byte, so the loop ends.
    for (size_t at = shown.find('\0'); at != std::string::npos; at = shown.find('\0', at))
      shown.replace(at, 1, "\\000");
    return failure(OV_RESOLVER_BAD_NAME, "Invalid DNS name " + shown);
  }
  std::vector<unsigned char> query(NS_PACKETSZ);
  const int queryLength =
      ::res_nmkquery(state.get(), ns_o_query, name.c_str(), ns_c_in, type, nullptr, 0, nullptr,
                     query.data(), static_cast<int>(query.size()));
  if (queryLength <= 0) return failure(OV_RESOLVER_BAD_NAME, "Invalid DNS name " + name);
  query.resize(static_cast<size_t>(queryLength));

  const int timeoutSeconds = state.get()->retrans > 0 ? state.get()->retrans : RES_TIMEOUT;
  const int attempts = state.get()->retry > 0 ? state.get()->retry : 1;
  std::vector<unsigned char> rejected;  // a failure answer, kept in case no server does better
  int lastError = ETIMEDOUT;
  bool badPacket = false;  // a server answered with something that is not an answer
  for (int attempt = 0; attempt < attempts; ++attempt) {
    for (const ServerAddress& address : servers) {
      // A fresh deadline for each server and attempt. With 3 silent servers, 2 attempts and 5
      // seconds, the call can block for about 30 seconds.
      const Clock::time_point deadline = Clock::now() + std::chrono::seconds(timeoutSeconds);
      std::vector<unsigned char> packet;
      int error = exchangeUdp(address, query, deadline, packet);
      // TCP gets what is left of the same deadline. If it fails, the truncated UDP reply is not
      // used and the error is handled like any other.
      if (error == 0 && truncated(packet)) error = exchangeTcp(address, query, deadline, packet);
      if (error == EBADMSG) {
        badPacket = true;
        continue;
      }
      if (error != 0) {
        lastError = error;
        continue;
      }
      if (retryElsewhere(packet)) {
        // A later rejection replaces an earlier one, so the last such server's code is the one
        // reported.
        rejected = std::move(packet);
        continue;
      }
      return parseAnswer(packet);
    }
    // A rejection ends the search after the full round of servers: further attempts are made only
    // when a round brought nothing but errors or unreadable replies.
    if (!rejected.empty()) return parseAnswer(rejected);
  }
  // An unreadable reply outranks network errors, whichever came last. Otherwise the most recent
  // error decides between time-out and network failure.
  if (badPacket) return failure(OV_RESOLVER_BAD_PACKET, "Bad DNS packet");
  if (lastError == ETIMEDOUT) return failure(OV_RESOLVER_TIMEOUT, errnoText(lastError));
  return failure(OV_RESOLVER_NETWORK, errnoText(lastError));
}

}  // namespace platform
}  // namespace ov
