/*
 * Runs OVDNSLookup against a small DNS server inside the test process and checks the status,
 * message and record lists it returns. A typical test fills a Reply, starts a Responder with it
 * and passes the responder's address to the lookup. The helpers at the top encode names and
 * records to wire bytes, and Responder::build joins them into a message. The responder serves UDP
 * and TCP on the same port number from one background thread, and its query counters show which
 * transport was used. Malformed replies are made either by altering a finished message or by
 * appending hand-built record bytes.
 */
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "runtime/net/OVDNSLookup.h"

namespace {

using ov::net::OVDNSLookup;
using ov::net::OVDNSLookupResult;
using Bytes = std::vector<uint8_t>;

// Writes the high byte first, as DNS messages require: 8443 (0x20FB) becomes 20 FB.
void put16(Bytes& out, uint16_t value) {
  out.push_back(static_cast<uint8_t>(value >> 8));
  out.push_back(static_cast<uint8_t>(value));
}

// The high half goes first, so a time-to-live of 300 becomes 00 00 01 2C.
void put32(Bytes& out, uint32_t value) {
  put16(out, static_cast<uint16_t>(value >> 16));
  put16(out, static_cast<uint16_t>(value));
}

// Turns a dotted name into length-prefixed labels closed by a zero byte: "a.test" becomes 1 'a' 4
// 't' 'e' 's' 't' 0. An empty name gives the lone zero of the root. Label lengths are not checked,
// so callers must stay within 63 bytes; in a larger length byte the top bits no longer mean a
// plain label.
Bytes encodeName(const std::string& name) {
  Bytes out;
  size_t start = 0;
  while (start < name.size()) {
    size_t dot = name.find('.', start);
    if (dot == std::string::npos) dot = name.size();
    out.push_back(static_cast<uint8_t>(dot - start));
    out.insert(out.end(), name.begin() + start, name.begin() + dot);
    // After the last label dot equals the size, so start ends up one past it and the loop stops.
    start = dot + 1;
  }
  out.push_back(0);
  return out;
}

// One resource record before framing. The data is already in wire form; build adds the class and
// the data length.
struct Record {
  std::string name;
  uint16_t type;
  uint32_t ttl;
  Bytes data;
};

// Builds a service record (type 33): priority, weight and port as 16-bit values, then the target
// name uncompressed. The fixed time-to-live of 300 is what the ordering test expects back.
Record srv(const std::string& name, uint16_t priority, uint16_t weight, uint16_t port,
           const std::string& target) {
  Bytes data;
  put16(data, priority);
  put16(data, weight);
  put16(data, port);
  const Bytes encoded = encodeName(target);
  data.insert(data.end(), encoded.begin(), encoded.end());
  return {name, 33, 300, data};
}

Record a(const std::string& name, uint8_t b0, uint8_t b1, uint8_t b2, uint8_t b3) {
  return {name, 1, 60, {b0, b1, b2, b3}};
}

// Builds a text record (type 16) in which one length byte precedes each string, so a string can
// hold at most 255 bytes. {"a", "b"} becomes 1 'a' 1 'b', and the lookup has to drop those length
// bytes when joining.
Record txt(const std::string& name, const std::vector<std::string>& strings) {
  Bytes data;
  for (const std::string& s : strings) {
    data.push_back(static_cast<uint8_t>(s.size()));
    data.insert(data.end(), s.begin(), s.end());
  }
  return {name, 16, 30, data};
}

// Serves the record types whose data is a host name. A preference of 0 or more is written as 16
// bits before the name, as a mail exchange record needs; the default of -1 writes nothing, because
// 0 is itself a valid preference.
Record hostRecord(const std::string& name, uint16_t type, const std::string& host,
                  int preference = -1) {
  Bytes data;
  if (preference >= 0) put16(data, static_cast<uint16_t>(preference));
  const Bytes encoded = encodeName(host);
  data.insert(data.end(), encoded.begin(), encoded.end());
  return {name, type, 120, data};
}

// What the responder answers to one query.
struct Reply {
  // Goes into the low four bits of the flags without masking, so it must stay within 0 to 15.
  uint8_t rcode = 0;
  std::vector<Record> answers;
  std::vector<Record> authority;
  std::vector<Record> additional;
  bool sendForgedFirst = false;  // a datagram with a wrong id before the real one
  bool truncateUdp = false;      // answer UDP with the TC bit only; the records go over TCP
  // Instead of an answer, with the query's id: the query itself sent back, a response
  // of another operation, a few bytes that are no message, or the answer to another name.
  // Raw: a response whose answer count is rawCount and whose bytes after the question
  // are rawAnswer, as given (the question ends at offset 12 + its size).
  enum Shape { Answer, EchoedQuery, OtherOpcode, Garbage, OtherQuestion, Raw } shape = Answer;
  // Only the low byte reaches the message, which limits the count to 255.
  uint16_t rawCount = 0;
  // Receives the offset at which its bytes will start, so that a record can contain compression
  // pointers to its own position. Must be set when the shape is Raw.
  std::function<Bytes(size_t answerOffset)> rawAnswer;
};

// A DNS server on 127.0.0.1 that answers every query with `reply`, echoing the
// question. Serves until destroyed.
class Responder {
 public:
  // Binds both sockets before the thread starts, so the port is known when the constructor
  // returns, and a query sent before the first poll waits in the socket.
  explicit Responder(Reply reply) : _reply(std::move(reply)) {
    // The system picks a free UDP port; the same number over TCP (for answers too long
    // for a datagram) may be in use by another test's connection, so try again then.
    bool bound = false;
    for (int attempt = 0; attempt < 100 && !bound; ++attempt) {
      _socket = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
      sockaddr_in address{};
      address.sin_family = AF_INET;
      address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      // The port in the address is still zero here, which lets the system choose one. getsockname
      // then writes the choice back into the same address, and the TCP bind reuses it.
      EXPECT_EQ(::bind(_socket, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
      socklen_t length = sizeof(address);
      ::getsockname(_socket, reinterpret_cast<sockaddr*>(&address), &length);
      _port = ntohs(address.sin_port);
      _tcp = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      const int on = 1;
      ::setsockopt(_tcp, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
      bound = ::bind(_tcp, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
      // Both sockets are given up, since keeping the UDP one would tie the next attempt to the
      // same busy number.
      if (!bound) {
        ::close(_tcp);
        ::close(_socket);
        _tcp = _socket = -1;
      }
    }
    EXPECT_TRUE(bound) << "no port free over both UDP and TCP";
    // Without a thread the destructor still works: it joins only a joinable thread and skips
    // descriptors that are -1.
    if (!bound) return;
    EXPECT_EQ(::listen(_tcp, 4), 0);
    _thread = std::thread([this] { serve(); });
  }
  // Joins before closing, because the thread polls these descriptors until it sees the stop flag.
  // An idle thread notices within about 50 ms.
  ~Responder() {
    _stop = true;
    if (_thread.joinable()) _thread.join();
    if (_socket >= 0) ::close(_socket);
    if (_tcp >= 0) ::close(_tcp);
  }

  std::string server() const { return "127.0.0.1:" + std::to_string(_port); }
  int queries() const { return _queries.load(); }
  int tcpQueries() const { return _tcpQueries.load(); }

 private:
  void serve() {
    while (!_stop) {
      pollfd entries[2] = {{_socket, POLLIN, 0}, {_tcp, POLLIN, 0}};
      // The timeout bounds how long a stop request goes unseen. Timeouts and errors both lead back
      // to the check of the flag.
      if (::poll(entries, 2, 50) <= 0) continue;
      if (entries[0].revents & POLLIN) serveDatagram();
      if (entries[1].revents & POLLIN) serveStream();
    }
  }

  // The id and the question of a query; empty question when it is malformed.
  static Bytes questionOf(const uint8_t* query, size_t size) {
    // 12 bytes is the fixed DNS header; the question starts right after it. Only the question is
    // returned, and callers read the id themselves.
    if (size < 12) return {};
    size_t end = 12;
    while (end < size && query[end] != 0) end += query[end] + 1;
    // Steps over the closing zero, the type and the class (1 + 2 + 2). For "host.test" the labels
    // start at 12 and 17 and the zero is at 22, so the end is 27 and the question has 15 bytes. A
    // name that runs off the buffer also fails the size check below.
    end += 5;
    if (end > size) return {};
    return Bytes(query + 12, query + end);
  }

  // Builds the regular answer first and then lets the shape alter or replace it, so the cases
  // below state only how they differ.
  void serveDatagram() {
    uint8_t buffer[512];
    sockaddr_in from{};
    socklen_t fromLength = sizeof(from);
    const ssize_t size = ::recvfrom(_socket, buffer, sizeof(buffer), 0,
                                    reinterpret_cast<sockaddr*>(&from), &fromLength);
    // Also covers the -1 of a failed receive, so such calls are not counted as queries.
    if (size < 12) return;
    ++_queries;
    const Bytes question = questionOf(buffer, static_cast<size_t>(size));
    const uint16_t id = static_cast<uint16_t>(buffer[0] << 8 | buffer[1]);
    // XOR with a nonzero constant guarantees a different id. The forged datagram leaves first and
    // carries its own address, so a client that accepted it would report 6.6.6.6.
    if (_reply.sendForgedFirst) {
      Bytes forged = build(static_cast<uint16_t>(id ^ 0x5555), question, 0,
                           {a("evil.test", 6, 6, 6, 6)}, {}, {}, false);
      ::sendto(_socket, forged.data(), forged.size(), 0, reinterpret_cast<sockaddr*>(&from),
               fromLength);
    }
    // A truncated reply has empty sections and the TC bit, so the records can be obtained only
    // over TCP.
    Bytes answer = _reply.truncateUdp ? build(id, question, _reply.rcode, {}, {}, {}, true)
                                      : build(id, question, _reply.rcode, _reply.answers,
                                              _reply.authority, _reply.additional, false);
    switch (_reply.shape) {
      case Reply::Answer:
        break;
      case Reply::EchoedQuery:
        answer.assign(buffer, buffer + size);
        break;
      case Reply::OtherOpcode:
        // The mask keeps the response bit and the three low flags and clears the four opcode bits;
        // 2 << 3 then sets opcode 2. The first flag byte goes from 0x85 to 0x95.
        answer[2] = static_cast<uint8_t>((answer[2] & 0x87) | (2 << 3));  // status
        break;
      case Reply::Garbage:
        // The id and the response flags are right, but five bytes cannot hold the 12-byte header.
        answer = {buffer[0], buffer[1], 0x81, 0x80, 0x00};
        break;
      // Id, flags and record are consistent with each other here; only the question differs from
      // the one asked.
      case Reply::OtherQuestion: {
        Bytes other = encodeName("other.test");
        put16(other, 1);
        put16(other, 1);
        answer = build(id, other, 0, {a("other.test", 6, 6, 6, 6)}, {}, {}, false);
        break;
      }
      case Reply::Raw: {
        answer = build(id, question, 0, {}, {}, {}, false);
        // Offset 7 is the low byte of the answer count. The high byte is already zero because
        // build was given no answers.
        answer[7] = static_cast<uint8_t>(_reply.rawCount);
        const Bytes tail = _reply.rawAnswer(answer.size());
        answer.insert(answer.end(), tail.begin(), tail.end());
        break;
      }
    }
    ::sendto(_socket, answer.data(), answer.size(), 0, reinterpret_cast<sockaddr*>(&from),
             fromLength);
  }

  // Handles one query per connection. TCP messages carry a 16-bit length in front, both ways. The
  // reply shape is ignored here: the configured records are sent.
  void serveStream() {
    const int connection = ::accept4(_tcp, nullptr, nullptr, SOCK_CLOEXEC);
    if (connection < 0) return;
    // A client that connects and then stays silent must not block the thread, and with it the
    // destructor's join, without limit.
    timeval timeout{2, 0};
    ::setsockopt(connection, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout));
    uint8_t buffer[514];
    size_t have = 0;
    // Checking for two bytes first keeps the length from being computed out of buffer bytes not
    // yet received. If the announced length exceeds the buffer, the receive size drops to 0, recv
    // returns 0 and the loop ends.
    while (have < 2 || have < 2 + static_cast<size_t>(buffer[0] << 8 | buffer[1])) {
      const ssize_t got = ::recv(connection, buffer + have, sizeof(buffer) - have, 0);
      if (got <= 0) break;
      have += static_cast<size_t>(got);
    }
    // Two prefix bytes plus the 12-byte header make 14, so something must follow the header.
    if (have > 14) {
      ++_tcpQueries;
      const Bytes question = questionOf(buffer + 2, have - 2);
      const Bytes answer =
          build(static_cast<uint16_t>(buffer[2] << 8 | buffer[3]), question, _reply.rcode,
                _reply.answers, _reply.authority, _reply.additional, false);
      Bytes framed;
      // The prefix counts the message without its own two bytes.
      put16(framed, static_cast<uint16_t>(answer.size()));
      framed.insert(framed.end(), answer.begin(), answer.end());
      ::send(connection, framed.data(), framed.size(), MSG_NOSIGNAL);
    }
    ::close(connection);
  }

  // Lays out a message as id, flags, four counts, the question and the three record sections.
  // Names are written in full, without compression pointers; tests that need pointers supply raw
  // bytes.
  static Bytes build(uint16_t id, const Bytes& question, uint8_t rcode,
                     const std::vector<Record>& answers, const std::vector<Record>& authority,
                     const std::vector<Record>& additional, bool truncated) {
    Bytes out;
    put16(out, id);
    // QR AA RD RA, and TC for a truncated answer.
    put16(out, static_cast<uint16_t>(0x8000 | 0x0400 | (truncated ? 0x0200 : 0) | 0x0100 | 0x0080 |
                                     rcode));
    put16(out, 1);
    put16(out, static_cast<uint16_t>(answers.size()));
    put16(out, static_cast<uint16_t>(authority.size()));
    put16(out, static_cast<uint16_t>(additional.size()));
    out.insert(out.end(), question.begin(), question.end());
    // The sections must follow in the order of the counts above, as the reader tells them apart by
    // count alone.
    for (const auto* section : {&answers, &authority, &additional}) {
      for (const Record& record : *section) {
        const Bytes name = encodeName(record.name);
        out.insert(out.end(), name.begin(), name.end());
        put16(out, record.type);
        put16(out, 1);
        put32(out, record.ttl);
        put16(out, static_cast<uint16_t>(record.data.size()));
        out.insert(out.end(), record.data.begin(), record.data.end());
      }
    }
    return out;
  }

  // Set before the thread starts and not changed afterwards, so the thread reads it without a
  // lock.
  Reply _reply;
  int _socket = -1;
  int _tcp = -1;
  uint16_t _port = 0;
  std::atomic<bool> _stop{false};
  // Atomic because the test thread reads the counters while the server thread runs. They are
  // raised before the answer is sent, so a finished lookup finds its own query counted.
  std::atomic<int> _queries{0};
  std::atomic<int> _tcpQueries{0};
  std::thread _thread;
};

// The answers arrive as c, a, b with priorities 20, 10, 10 and must come out as a, b, c. Only a's
// address is in the additional section, so one host address is expected even though three targets
// are named.
TEST(OVDNSLookupTest, ServiceRecordsOrderedWithAddressesFromAdditionalSection) {
  Reply reply;
  reply.answers = {srv("_caldav._tcp.example.test", 20, 5, 8443, "c.example.test"),
                   srv("_caldav._tcp.example.test", 10, 0, 443, "a.example.test"),
                   srv("_caldav._tcp.example.test", 10, 7, 8080, "b.example.test")};
  reply.additional = {a("a.example.test", 10, 1, 2, 3)};
  Responder responder(reply);

  const OVDNSLookupResult result =
      OVDNSLookup(OVDNSLookup::OV_DNS_SRV, "_caldav._tcp.example.test", responder.server())
          .lookup();
  ASSERT_EQ(result.status, 0) << result.message;
  EXPECT_EQ(result.message, "");
  ASSERT_EQ(result.srvRecords.size(), 3u);
  EXPECT_EQ(result.srvRecords[0].target(), "a.example.test");
  EXPECT_EQ(result.srvRecords[0].port(), 443);
  EXPECT_EQ(result.srvRecords[0].priority(), 10);
  EXPECT_EQ(result.srvRecords[0].weight(), 0);
  EXPECT_EQ(result.srvRecords[1].target(), "b.example.test");
  EXPECT_EQ(result.srvRecords[1].weight(), 7);
  EXPECT_EQ(result.srvRecords[2].target(), "c.example.test");
  EXPECT_EQ(result.srvRecords[2].priority(), 20);
  EXPECT_EQ(result.srvRecords[2].name(), "_caldav._tcp.example.test");
  EXPECT_EQ(result.srvRecords[2].timeToLive(), 300u);

  ASSERT_EQ(result.hostAddressRecords.size(), 1u);
  EXPECT_EQ(result.hostAddressRecords[0].name(), "a.example.test");
  EXPECT_EQ(result.hostAddressRecords[0].value().toString(), "10.1.2.3");
  EXPECT_EQ(result.hostAddressRecords[0].value().protocol(), ov::net::OV_PROTOCOL_IPV4);
  EXPECT_EQ(result.hostAddressRecords[0].timeToLive(), 60u);
}

// The record with priority 1 is sent third and moves to the front; the rest stay as sent. Their
// weights fall (9, 3, 1), while the previous test has 0 before 7, so together the two tests rule
// out sorting by weight in either direction.
TEST(OVDNSLookupTest, EqualPrioritiesWithWeightsKeepAnswerOrder) {
  Reply reply;
  reply.answers = {srv("_s._tcp.t", 5, 9, 1, "first.t"), srv("_s._tcp.t", 5, 3, 2, "second.t"),
                   srv("_s._tcp.t", 1, 0, 3, "zero.t"), srv("_s._tcp.t", 5, 1, 4, "third.t")};
  Responder responder(reply);
  const OVDNSLookupResult result =
      OVDNSLookup(OVDNSLookup::OV_DNS_SRV, "_s._tcp.t", responder.server()).lookup();
  ASSERT_EQ(result.status, 0) << result.message;
  std::vector<std::string> order;
  for (const auto& record : result.srvRecords) order.push_back(record.target());
  EXPECT_EQ(order, std::vector<std::string>({"zero.t", "first.t", "second.t", "third.t"}));
}

// Strings within a record are joined without a separator, while separate records stay separate.
// The two-byte UTF-8 letter survives, and the lone 0xFF becomes a single question mark.
TEST(OVDNSLookupTest, TextRecordsJoinTheirStrings) {
  Reply reply;
  reply.answers = {txt("t.example.test", {"a", "b"}), txt("t.example.test", {"v=1;", " key", "=x"}),
                   txt("t.example.test", {"caf\xC3\xA9", "\xFF!"})};
  Responder responder(reply);
  const OVDNSLookupResult result =
      OVDNSLookup(OVDNSLookup::OV_DNS_TXT, "t.example.test", responder.server()).lookup();
  ASSERT_EQ(result.status, 0) << result.message;
  ASSERT_EQ(result.txtRecords.size(), 3u);
  EXPECT_EQ(result.txtRecords[0].values(), "ab");
  EXPECT_EQ(result.txtRecords[0].name(), "t.example.test");
  EXPECT_EQ(result.txtRecords[0].timeToLive(), 30u);
  EXPECT_EQ(result.txtRecords[1].values(), "v=1; key=x");
  EXPECT_EQ(result.txtRecords[2].values(), "caf\xC3\xA9?!") << "undecodable bytes become ?";
}

// Records are filed by their own type, not by the type asked for, and their owner names need not
// match the question. The name server record comes from the authority section. Both address kinds
// share one list in answer order, so the IPv6 one is first.
TEST(OVDNSLookupTest, EveryRecordKindLandsInItsList) {
  Reply reply;
  const uint8_t v6[16] = {0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
  reply.answers = {hostRecord("www.example.test", 5, "web.example.test"),
                   {"web.example.test", 28, 90, Bytes(v6, v6 + 16)},
                   a("web.example.test", 192, 0, 2, 7),
                   hostRecord("example.test", 15, "mx.example.test", 10),
                   hostRecord("7.2.0.192.in-addr.arpa", 12, "web.example.test")};
  reply.authority = {hostRecord("example.test", 2, "ns1.example.test")};
  Responder responder(reply);
  const OVDNSLookupResult result =
      OVDNSLookup(OVDNSLookup::OV_DNS_A, "www.example.test", responder.server()).lookup();
  ASSERT_EQ(result.status, 0) << result.message;
  ASSERT_EQ(result.cnameRecords.size(), 1u);
  EXPECT_EQ(result.cnameRecords[0].value(), "web.example.test");
  ASSERT_EQ(result.hostAddressRecords.size(), 2u);
  EXPECT_EQ(result.hostAddressRecords[0].value().toString(), "2001:db8::1");
  EXPECT_EQ(result.hostAddressRecords[0].value().protocol(), ov::net::OV_PROTOCOL_IPV6);
  EXPECT_EQ(result.hostAddressRecords[1].value().toString(), "192.0.2.7");
  ASSERT_EQ(result.mxRecords.size(), 1u);
  EXPECT_EQ(result.mxRecords[0].exchange(), "mx.example.test");
  EXPECT_EQ(result.mxRecords[0].name(), "example.test");
  EXPECT_EQ(result.mxRecords[0].preference(), 10);
  ASSERT_EQ(result.ptrRecords.size(), 1u);
  EXPECT_EQ(result.ptrRecords[0].value(), "web.example.test");
  ASSERT_EQ(result.nsRecords.size(), 1u);
  EXPECT_EQ(result.nsRecords[0].value(), "ns1.example.test");
  EXPECT_TRUE(result.srvRecords.empty());
  EXPECT_TRUE(result.txtRecords.empty());
}

// The status is not the response code itself: code 3 gives status 7 and code 5 gives status 6. A
// reply with code 0 and no records is a success with empty lists.
TEST(OVDNSLookupTest, ResponseCodesMapToStatus) {
  struct Case {
    const char* name;
    uint8_t rcode;
    int32_t status;
    const char* message;  // null: any non-empty text
  };
  const Case cases[] = {
      {"no error, no records", 0, 0, ""},
      {"format error", 1, 3, "Server could not process query"},
      {"server failure", 2, 5, "Server failure"},
      {"name error", 3, 7, "Non existent domain"},
      {"not implemented", 4, 4, nullptr},
      {"refused", 5, 6, "Server refused to answer"},
  };
  for (const Case& c : cases) {
    Reply reply;
    reply.rcode = c.rcode;
    Responder responder(reply);
    const OVDNSLookupResult result =
        OVDNSLookup(OVDNSLookup::OV_DNS_SRV, "_x._tcp.example.test", responder.server()).lookup();
    EXPECT_EQ(result.status, c.status) << c.name;
    if (c.message != nullptr) {
      EXPECT_EQ(result.message, c.message) << c.name;
    } else {
      EXPECT_FALSE(result.message.empty()) << c.name;
    }
    EXPECT_TRUE(result.srvRecords.empty()) << c.name;
  }
}

TEST(OVDNSLookupTest, EmptyNameSendsNothing) {
  Reply reply;
  reply.answers = {a("host.test", 1, 2, 3, 4)};
  Responder responder(reply);
  const OVDNSLookupResult empty =
      OVDNSLookup(OVDNSLookup::OV_DNS_A, "", responder.server()).lookup();
  EXPECT_EQ(empty.status, 3);
  EXPECT_EQ(empty.message, "Invalid domain name");
  EXPECT_TRUE(empty.hostAddressRecords.empty());

  // A zero byte would cut the name to "host.test" and ask for that instead.
  const OVDNSLookupResult cut =
      OVDNSLookup(OVDNSLookup::OV_DNS_A, std::string("host.test\0.example", 18), responder.server())
          .lookup();
  EXPECT_EQ(cut.status, 4);
  EXPECT_EQ(cut.message, "Invalid DNS name host.test\\000.example");
  EXPECT_TRUE(cut.hostAddressRecords.empty());

  // A real query afterwards is the first and only one the server sees.
  const OVDNSLookupResult real =
      OVDNSLookup(OVDNSLookup::OV_DNS_A, "host.test", responder.server()).lookup();
  EXPECT_EQ(real.status, 0);
  // A count of one proves that the two rejected names were never sent.
  EXPECT_EQ(responder.queries(), 1);
}

// The 40 records make an answer of 1496 bytes, beyond the classic 512-byte datagram limit. One
// query per transport shows that the truncated reply caused a single switch to TCP and no repeat
// over UDP.
TEST(OVDNSLookupTest, TruncatedAnswerIsFetchedOverTcp) {
  Reply reply;
  reply.truncateUdp = true;
  for (int i = 0; i < 40; ++i)
    reply.answers.push_back(txt("big.test", {"record number " + std::to_string(i)}));
  Responder responder(reply);
  const OVDNSLookupResult result =
      OVDNSLookup(OVDNSLookup::OV_DNS_TXT, "big.test", responder.server()).lookup();
  ASSERT_EQ(result.status, 0) << result.message;
  ASSERT_EQ(result.txtRecords.size(), 40u);
  EXPECT_EQ(result.txtRecords[39].values(), "record number 39");
  EXPECT_EQ(responder.queries(), 1);
  EXPECT_EQ(responder.tcpQueries(), 1);
}

// The forged datagram arrives first, so the lookup has to discard it and go on waiting for the
// genuine answer.
TEST(OVDNSLookupTest, ForgedIdIsIgnored) {
  Reply reply;
  reply.sendForgedFirst = true;
  reply.answers = {a("host.test", 10, 9, 8, 7)};
  Responder responder(reply);
  const OVDNSLookupResult result =
      OVDNSLookup(OVDNSLookup::OV_DNS_A, "host.test", responder.server()).lookup();
  ASSERT_EQ(result.status, 0) << result.message;
  ASSERT_EQ(result.hostAddressRecords.size(), 1u);
  EXPECT_EQ(result.hostAddressRecords[0].value().toString(), "10.9.8.7");
}

// A reply with the query's id that is no answer to it is refused at once, not taken
// for an empty success and not waited out.
TEST(OVDNSLookupTest, RepliesThatAreNoAnswerAreBadPackets) {
  struct Case {
    const char* name;
    Reply::Shape shape;
  };
  const Case cases[] = {
      {"the query echoed back", Reply::EchoedQuery},
      {"a response of another operation", Reply::OtherOpcode},
      {"a few bytes", Reply::Garbage},
      {"the answer to another name", Reply::OtherQuestion},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Reply reply;
    reply.shape = c.shape;
    // The reply of another operation carries this record, so its opcode is the only thing wrong
    // with it.
    reply.answers = {a("host.test", 1, 2, 3, 4)};
    Responder responder(reply);
    const OVDNSLookupResult result =
        OVDNSLookup(OVDNSLookup::OV_DNS_A, "host.test", responder.server()).lookup();
    EXPECT_EQ(result.status, 4);
    EXPECT_EQ(result.message, "Bad DNS packet");
    EXPECT_TRUE(result.hostAddressRecords.empty());
  }
}

// Answer records built by hand: owner name bytes, type, TTL, the record data length as
// sent and the data bytes (which may be fewer).
Bytes rawRecord(const Bytes& owner, uint16_t type, uint32_t ttl, uint16_t length,
                const Bytes& data) {
  // The length is written as given and not taken from the data, which is how a case can announce
  // more bytes than it sends.
  Bytes out = owner;
  put16(out, type);
  put16(out, 1);
  put32(out, ttl);
  put16(out, length);
  out.insert(out.end(), data.begin(), data.end());
  return out;
}

// Replies a hostile or broken server may send: each malformed one is refused as a bad
// packet (never read beyond the message, never followed in circles); well-formed
// extremes are taken as they stand.
TEST(OVDNSLookupTest, MalformedRecordsAreBadPacketsAndExtremesAreKept) {
  // The two top bits mark a pointer and the other 14 hold the offset, here 12, just past the
  // header.
  const Bytes question = {0xC0, 0x0C};  // a pointer to the question's name
  struct Case {
    const char* name;
    OVDNSLookup::OVQueryType type;
    uint16_t count;
    std::function<Bytes(size_t)> records;
    bool good;
  };
  const Case cases[] = {
      {"an owner name pointing at itself", OVDNSLookup::OV_DNS_A, 1,
       [](size_t at) {
         // The pointer encodes the record's own offset. For "host.test" that is 27, giving C0 1B,
         // and a reader that followed it without a limit would never finish.
         return rawRecord({static_cast<uint8_t>(0xC0 | (at >> 8)), static_cast<uint8_t>(at)}, 1, 60,
                          4, {1, 2, 3, 4});
       },
       false},
      {"an owner name pointing beyond the message", OVDNSLookup::OV_DNS_A, 1,
       [](size_t) {
         // Refers to offset 0x3FF = 1023, while the whole message is only 43 bytes long.
         return rawRecord({0xC3, 0xFF}, 1, 60, 4, {1, 2, 3, 4});
       },
       false},
      {"record data shorter than its length", OVDNSLookup::OV_DNS_A, 1,
       [&](size_t) {
         return rawRecord(question, 1, 60, 4, {1, 2});
       },
       false},
      {"an address of five bytes", OVDNSLookup::OV_DNS_A, 1,
       [&](size_t) {
         return rawRecord(question, 1, 60, 5, {1, 2, 3, 4, 5});
       },
       false},
      {"more answers counted than sent", OVDNSLookup::OV_DNS_A, 2,
       [&](size_t) {
         // The single record is valid; the fault lies in the count of 2, which sends the reader
         // past the end.
         return rawRecord(question, 1, 60, 4, {1, 2, 3, 4});
       },
       false},
      {"a service target pointing at itself", OVDNSLookup::OV_DNS_SRV, 1,
       [&](size_t at) {
         // Skips the owner name, the 10 fixed bytes (type, class, time-to-live, length) and the 6
         // bytes of priority, weight and port. With the record at 27 the target is at 45, so its
         // pointer is C0 2D.
         const size_t target = at + question.size() + 10 + 6;
         return rawRecord(question, 33, 60, 8,
                          {0, 1, 0, 2, 0, 3, static_cast<uint8_t>(0xC0 | (target >> 8)),
                           static_cast<uint8_t>(target)});
       },
       false},
      {"a canonical name running into the next record", OVDNSLookup::OV_DNS_CNAME, 2,
       [&](size_t) {
         // "x" without its closing zero, which the next record's owner name (the
         // root) provides.
         Bytes records = rawRecord(question, 5, 60, 2, {1, 'x'});
         const Bytes next = rawRecord({0}, 1, 60, 4, {1, 2, 3, 4});
         records.insert(records.end(), next.begin(), next.end());
         return records;
       },
       false},
      {"a mail exchange without its name", OVDNSLookup::OV_DNS_MX, 1,
       [&](size_t) {
         // The two bytes are the preference, 5, and nothing is left for the name.
         return rawRecord(question, 15, 60, 2, {0, 5});
       },
       false},
      {"a text string longer than its record", OVDNSLookup::OV_DNS_TXT, 1,
       [&](size_t) {
         // The string claims 9 bytes, but the record's length of 3 leaves only 2 after the length
         // byte.
         return rawRecord(question, 16, 60, 3, {9, 'a', 'b'});
       },
       false},
      {"the largest time-to-live", OVDNSLookup::OV_DNS_A, 1,
       [&](size_t) {
         // Must come back as 4294967295; a signed 32-bit value in between would turn it negative.
         return rawRecord(question, 1, 0xFFFFFFFFu, 4, {1, 2, 3, 4});
       },
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Reply reply;
    reply.shape = Reply::Raw;
    reply.rawCount = c.count;
    reply.rawAnswer = c.records;
    Responder responder(reply);
    const OVDNSLookupResult result = OVDNSLookup(c.type, "host.test", responder.server()).lookup();
    if (!c.good) {
      EXPECT_EQ(result.status, 4);
      EXPECT_EQ(result.message, "Bad DNS packet");
      // Nothing may be kept from a rejected message, not even the valid first record of the case
      // that counts two answers.
      EXPECT_TRUE(result.hostAddressRecords.empty());
      EXPECT_TRUE(result.srvRecords.empty());
      EXPECT_TRUE(result.cnameRecords.empty());
      continue;
    }
    ASSERT_EQ(result.status, 0) << result.message;
    ASSERT_EQ(result.hostAddressRecords.size(), 1u);
    EXPECT_EQ(result.hostAddressRecords[0].name(), "host.test");
    EXPECT_EQ(result.hostAddressRecords[0].value().toString(), "1.2.3.4");
    EXPECT_EQ(result.hostAddressRecords[0].timeToLive(), 0xFFFFFFFFu);
  }
}

TEST(OVDNSLookupTest, TransportFailuresAreStatusFour) {
  // A port nobody listens on: the kernel refuses the datagram.
  int probe = ::socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
  socklen_t length = sizeof(address);
  ::getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length);
  ::close(probe);
  // The port was just bound and released, so it is a real number that is very likely unused when
  // the lookup runs.
  const std::string closed = "127.0.0.1:" + std::to_string(ntohs(address.sin_port));

  const OVDNSLookupResult refused =
      OVDNSLookup(OVDNSLookup::OV_DNS_A, "host.test", closed).lookup();
  EXPECT_EQ(refused.status, 4);
  EXPECT_FALSE(refused.message.empty());

  // A name in place of an address, port 0, a port above 65535 and an unclosed bracket: each must
  // yield a status with a message and not an exception.
  for (const char* bad : {"not-an-address", "127.0.0.1:0", "127.0.0.1:99999", "[::1"}) {
    const OVDNSLookupResult result = OVDNSLookup(OVDNSLookup::OV_DNS_A, "host.test", bad).lookup();
    EXPECT_EQ(result.status, 4) << bad;
    EXPECT_FALSE(result.message.empty()) << bad;
  }
}

// The target starts with another type, another name and no server argument, so the checks show
// that assignment replaces all three. No lookup is run.
TEST(OVDNSLookupTest, LookupValuesCopy) {
  OVDNSLookup lookup(OVDNSLookup::OV_DNS_MX, "example.test", "127.0.0.1:53");
  OVDNSLookup copy(OVDNSLookup::OV_DNS_A, "other.test");
  copy = lookup;
  EXPECT_EQ(copy.type(), OVDNSLookup::OV_DNS_MX);
  EXPECT_EQ(copy.name(), "example.test");
  EXPECT_EQ(copy.server(), "127.0.0.1:53");
}

}  // namespace
