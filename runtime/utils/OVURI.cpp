/*
 * Splits URI text into parts, edits them and joins them again. Parsing runs left to right with one
 * shared iterator: scheme, authority, path, query, fragment, each step stopping at the delimiter
 * that starts the next. Delimiters are found before percent escapes are decoded, so an escaped "?"
 * stays inside its path. The scheme has to be stored before the authority is parsed, because a
 * missing port is filled in from it. The parse helpers leave absent parts untouched and decode
 * appends, so fields are cleared before they are parsed again.
 */
#include "runtime/utils/OVURI.h"

#include <fmt/format.h>

#include "runtime/base/OVException.h"
#include "runtime/utils/OVNumber.h"
#include "runtime/utils/OVString.h"

namespace ov {

// "%" is in this set, so encode turns a literal percent sign into "%25" and decode gives it back.
const std::string OVURI::ILLEGAL = "%<>{}|\\\"^`";
// These two characters end a path in parsePath, so inside a path they have to be escaped.
const std::string OVURI::RESERVED_PATH = "?#";
// Must stay above kQueryParameterReserved, which copies it during static initialisation, in order
// of definition.
const std::string OVURI::RESERVED_QUERY = "?#/";
const std::string OVURI::RESERVED_FRAGMENT = "";

namespace {

// Query parameters are form-encoded: "+" reads as a space, so a literal "+" (and the
// separators "=" and "&") must be escaped to survive the round trip.
const std::string kQueryParameterReserved = OVURI::RESERVED_QUERY + "=&+";

bool isUnreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == '_' || c == '~';
}

// Gives -1 for any other character, which decode turns into a syntax error.
int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

[[noreturn]] void throwSyntax(const std::string& message) { throw OVSyntaxException(message, 0); }

// Appends `text` with the characters that end or split an authority percent-encoded, so
// that a user name holding "@" (an e-mail login) or a host holding "/" cannot be read
// back as another user or host. A "[" that would open an IPv6 literal (at the start of
// a host) and brackets inside a bracketed host are encoded too; anywhere else brackets
// read back as they are. Other characters, "%" included, stand
// as stored.
enum class AuthorityPart { USER, HOST, BRACKETED_HOST };

void appendAuthorityPart(const std::string& text, AuthorityPart part, std::string& out) {
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    // Only a "[" in first position makes parseHostAndPort look for an IPv6 literal.
    const bool opensLiteral = c == '[' && i == 0 && part == AuthorityPart::HOST;
    const bool closesLiteral = (c == ']' || c == '[') && part == AuthorityPart::BRACKETED_HOST;
    if (c == '@' || c == '/' || c == '?' || c == '#' || opensLiteral || closesLiteral) {
      out += fmt::format("%{:02x}", static_cast<unsigned>(static_cast<unsigned char>(c)));
    } else {
      out += c;
    }
  }
}

}  // namespace

OVURI::OVURI() = default;

OVURI::OVURI(const std::string& uri) { parse(uri); }

OVURI::OVURI(const char* uri) { parse(uri != nullptr ? std::string(uri) : std::string()); }

OVURI::OVURI(const std::string& scheme, const std::string& pathEtc) : _scheme(scheme) {
  // Lower case comes first: getWellKnownPort compares the scheme exactly with lower-case names.
  OVString::toLowerAsciiInPlace(_scheme);
  _port = getWellKnownPort();
  auto it = pathEtc.begin();
  parsePathEtc(it, pathEtc.end());
}

OVURI::OVURI(const std::string& scheme, const std::string& authority, const std::string& pathEtc)
    : _scheme(scheme) {
  OVString::toLowerAsciiInPlace(_scheme);
  auto it = authority.begin();
  parseAuthority(it, authority.end());
  auto pathIt = pathEtc.begin();
  parsePathEtc(pathIt, pathEtc.end());
}

// Path and query are stored as given. A path of "%41" is therefore literal text, and toString
// writes it as "%2541".
OVURI::OVURI(const std::string& scheme, const std::string& authority, const std::string& path,
             const std::string& query)
    : _scheme(scheme), _path(path), _query(query) {
  OVString::toLowerAsciiInPlace(_scheme);
  auto it = authority.begin();
  parseAuthority(it, authority.end());
}

OVURI::OVURI(const std::string& scheme, const std::string& authority, const std::string& path,
             const std::string& query, const std::string& fragment)
    : _scheme(scheme), _path(path), _query(query), _fragment(fragment) {
  OVString::toLowerAsciiInPlace(_scheme);
  auto it = authority.begin();
  parseAuthority(it, authority.end());
}

OVURI::OVURI(const OVURI& baseURI, const std::string& relativeURI) : OVURI(baseURI) {
  resolve(relativeURI);
}

OVURI::OVURI(const OVURI& other) = default;
OVURI::~OVURI() = default;
OVURI& OVURI::operator=(const OVURI& other) = default;

OVURI& OVURI::operator=(const std::string& uri) {
  // parse assigns just the parts it finds and appends to the path, so old values would otherwise
  // remain or mix with the new ones.
  clear();
  parse(uri);
  return *this;
}

OVURI& OVURI::operator=(const char* uri) {
  return *this = (uri != nullptr ? std::string(uri) : std::string());
}

void OVURI::swap(OVURI& other) {
  std::swap(_scheme, other._scheme);
  std::swap(_userInfo, other._userInfo);
  std::swap(_host, other._host);
  std::swap(_port, other._port);
  std::swap(_path, other._path);
  std::swap(_query, other._query);
  std::swap(_fragment, other._fragment);
}

void OVURI::clear() {
  _scheme.clear();
  _userInfo.clear();
  _host.clear();
  _port = 0;
  _path.clear();
  _query.clear();
  _fragment.clear();
}

// With a scheme, the authority is written when it is not empty or when "//" is needed; without a
// scheme, just path, query and fragment are written.
std::string OVURI::toString() const {
  std::string uri;
  if (!_scheme.empty()) {
    uri += _scheme;
    uri += ':';
    const std::string authority = getAuthority();
    // Without an authority, a path starting with "//" would be read back as one (an empty
    // authority is written instead), and "scheme:" alone would not parse at all.
    const bool pathOnly = !_path.empty() || !_query.empty() || !_fragment.empty();
    if (!authority.empty() || _scheme == "file" || !pathOnly || _path.compare(0, 2, "//") == 0) {
      uri += "//";
      uri += authority;
    }
    if (!_path.empty()) {
      // Without this slash, host "a" and path "b" would join into the host "ab".
      if (!authority.empty() && _path[0] != '/') uri += '/';
      encode(_path, RESERVED_PATH, uri);
    } else if (!_query.empty() || !_fragment.empty()) {
      uri += '/';
    }
  } else {
    // A first segment holding ":" would be read back as a scheme: that ":" is escaped.
    const size_t colon = _path.find(':');
    if (colon != std::string::npos && colon < _path.find('/')) {
      std::string segment = _path.substr(0, colon);
      encode(segment, RESERVED_PATH, uri);
      uri += "%3a";
      encode(_path.substr(colon + 1), RESERVED_PATH, uri);
    } else {
      encode(_path, RESERVED_PATH, uri);
    }
  }
  if (!_query.empty()) {
    uri += '?';
    // The query is stored encoded; encoding it again would turn "%20" into "%2520".
    uri += _query;
  }
  if (!_fragment.empty()) {
    uri += '#';
    encode(_fragment, RESERVED_FRAGMENT, uri);
  }
  return uri;
}

void OVURI::setScheme(const std::string& scheme) {
  _scheme = scheme;
  OVString::toLowerAsciiInPlace(_scheme);
  if (_port == 0) _port = getWellKnownPort();
}

void OVURI::setUserInfo(const std::string& userInfo) {
  _userInfo.clear();
  decode(userInfo, _userInfo);
}

// The host is stored as given, without lowering its case. An IPv6 address goes in without
// brackets, which getAuthority adds when it sees a ":".
void OVURI::setHost(const std::string& host) { _host = host; }

uint16_t OVURI::getPort() const { return _port == 0 ? getWellKnownPort() : _port; }

void OVURI::setPort(uint16_t port) { _port = port; }

// Example: user "a@b", host "::1" and port 8080 under "http" give "a%40b@[::1]:8080".
std::string OVURI::getAuthority() const {
  std::string authority;
  if (!_userInfo.empty()) {
    appendAuthorityPart(_userInfo, AuthorityPart::USER, authority);
    authority += '@';
  }
  if (_host.find(':') != std::string::npos) {
    authority += '[';
    appendAuthorityPart(_host, AuthorityPart::BRACKETED_HOST, authority);
    authority += ']';
  } else {
    appendAuthorityPart(_host, AuthorityPart::HOST, authority);
  }
  // The test for 0 matters for known schemes: an unset port differs from 80 under "http", and ":0"
  // would be rejected when parsed back.
  if (_port != 0 && !isWellKnownPort()) {
    authority += ':';
    authority += OVNumber::to_string(_port);
  }
  return authority;
}

// The fields are reset first because parseAuthority sets the user information just when it meets
// "@", and parseHostAndPort returns early on empty text. An empty authority thus leaves all three
// empty or 0.
void OVURI::setAuthority(const std::string& authority) {
  _userInfo.clear();
  _host.clear();
  _port = 0;
  auto it = authority.begin();
  parseAuthority(it, authority.end());
}

// The text is decoded but not split: "/a?b" is all path, and toString writes it as "/a%3fb".
void OVURI::setPath(const std::string& path) {
  _path.clear();
  decode(path, _path);
}

// Decoding loses the difference between separators and data: raw "a=b%26c" reads as "a=b&c". Use
// getQueryParameters to take the pairs apart.
std::string OVURI::getQuery() const {
  std::string query;
  decode(_query, query);
  return query;
}

// "=" and "&" pass through as separators, while "%" becomes "%25", so text that is already encoded
// belongs in setRawQuery.
void OVURI::setQuery(const std::string& query) {
  _query.clear();
  encode(query, RESERVED_QUERY, _query);
}

void OVURI::setRawQuery(const std::string& query) { _query = query; }

// Splits the raw text before decoding, so escaped separators stay inside their name or value.
// Example: "a=1+2&b=%2b&c" gives ("a", "1 2"), ("b", "+") and ("c", ""). After the first "=",
// further ones belong to the value.
OVURI::QueryParameters OVURI::getQueryParameters() const {
  QueryParameters result;
  auto it = _query.begin();
  const auto end = _query.end();
  while (it != end) {
    std::string name;
    std::string value;
    while (it != end && *it != '=' && *it != '&') {
      // "+" is replaced before decode runs, so a plus sign that arrives as "%2b" is not turned
      // into a space.
      name += *it == '+' ? ' ' : *it;
      ++it;
    }
    if (it != end && *it == '=') {
      ++it;
      while (it != end && *it != '&') {
        value += *it == '+' ? ' ' : *it;
        ++it;
      }
    }
    std::string decodedName;
    std::string decodedValue;
    decode(name, decodedName);
    decode(value, decodedValue);
    result.emplace_back(std::move(decodedName), std::move(decodedValue));
    // Stepping over "&" here means that a trailing one adds no pair, while "a&&b" gives an empty
    // pair in the middle.
    if (it != end && *it == '&') ++it;
  }
  return result;
}

void OVURI::setQueryParameters(const QueryParameters& params) {
  _query.clear();
  for (const auto& param : params) addQueryParameter(param.first, param.second);
}

// Example: "a b" and "1+1" append "a%20b=1%2b1". The "=" is written even when the value is empty.
void OVURI::addQueryParameter(const std::string& param, const std::string& val) {
  if (!_query.empty()) _query += '&';
  encode(param, kQueryParameterReserved, _query);
  _query += '=';
  encode(val, kQueryParameterReserved, _query);
}

void OVURI::setFragment(const std::string& fragment) {
  _fragment.clear();
  decode(fragment, _fragment);
}

void OVURI::setPathEtc(const std::string& pathEtc) {
  _path.clear();
  _query.clear();
  _fragment.clear();
  auto it = pathEtc.begin();
  parsePathEtc(it, pathEtc.end());
}

std::string OVURI::getPathEtc() const {
  std::string pathEtc = getPathAndQuery();
  if (!_fragment.empty()) {
    pathEtc += '#';
    encode(_fragment, RESERVED_FRAGMENT, pathEtc);
  }
  return pathEtc;
}

// Unlike toString, this adds no slash for an empty path: a query "q" alone gives "?q".
std::string OVURI::getPathAndQuery() const {
  std::string pathAndQuery;
  encode(_path, RESERVED_PATH, pathAndQuery);
  if (!_query.empty()) {
    pathAndQuery += '?';
    pathAndQuery += _query;
  }
  return pathAndQuery;
}

// The text is parsed completely before this URI is touched, so a syntax error leaves it unchanged.
void OVURI::resolve(const std::string& relativeURI) {
  const OVURI parsed(relativeURI);
  resolve(parsed);
}

void OVURI::resolve(const OVURI& relativeURI) {
  if (!relativeURI._scheme.empty()) {
    _scheme = relativeURI._scheme;
    _userInfo = relativeURI._userInfo;
    _host = relativeURI._host;
    _port = relativeURI._port;
    _path = relativeURI._path;
    _query = relativeURI._query;
    removeDotSegments(true);
  } else if (!relativeURI._host.empty()) {
    _userInfo = relativeURI._userInfo;
    _host = relativeURI._host;
    // The reference has no scheme here, so its port is 0 unless one was given; getPort then falls
    // back to the scheme of this URI.
    _port = relativeURI._port;
    _path = relativeURI._path;
    _query = relativeURI._query;
    removeDotSegments(true);
  } else if (!relativeURI._path.empty()) {
    if (relativeURI._path[0] == '/') {
      _path = relativeURI._path;
      removeDotSegments(true);
    } else {
      mergePath(relativeURI._path);
    }
    // Taken even when empty: the old query belonged to the old path.
    _query = relativeURI._query;
  } else if (!relativeURI._query.empty()) {
    _query = relativeURI._query;
  }
  _fragment = relativeURI._fragment;
}

bool OVURI::isRelative() const { return _scheme.empty(); }

bool OVURI::empty() const {
  return _scheme.empty() && _host.empty() && _path.empty() && _query.empty() && _fragment.empty();
}

// Also true when no port is set and the scheme is unknown, since both sides are 0.
bool OVURI::isWellKnownPort() const { return _port == getWellKnownPort(); }

bool OVURI::operator==(const OVURI& uri) const { return equals(uri); }

// The text is parsed first, so a malformed one throws instead of comparing as unequal.
bool OVURI::operator==(const std::string& uri) const { return equals(OVURI(uri)); }

bool OVURI::operator!=(const OVURI& uri) const { return !equals(uri); }

bool OVURI::operator!=(const std::string& uri) const { return !equals(OVURI(uri)); }

// A relative URI keeps its leading ".." segments, which still count when it is later resolved:
// "../a" stays "../a".
void OVURI::normalize() { removeDotSegments(!isRelative()); }

void OVURI::getPathSegments(std::vector<std::string>& segments) const {
  getPathSegments(_path, segments);
}

// Works byte by byte, so each byte of a UTF-8 character gets its own escape: bytes C3 A9 become
// "%c3%a9". Letters, digits and "-._~" pass through whatever `reserved` holds.
void OVURI::encode(const std::string& str, const std::string& reserved, std::string& encodedStr) {
  for (char c : str) {
    // Plain char may be signed; the cast keeps bytes from 0x80 up positive for the range tests and
    // the hex output.
    const auto byte = static_cast<unsigned char>(c);
    if (isUnreserved(byte)) {
      encodedStr += c;
    } else if (byte >= '!' && byte <= '~' && ILLEGAL.find(c) == std::string::npos &&
               reserved.find(c) == std::string::npos) {
      encodedStr += c;
    } else {
      encodedStr += '%';
      // The 2 fills the nested width field, padding to two digits: a line feed gives "%0a".
      encodedStr += fmt::format("{:0{}x}", static_cast<unsigned>(byte), 2);
    }
  }
}

// Resolves escapes in one pass, so "%2541" becomes "%41" and not "A". If an escape is malformed,
// the text decoded before it has already been appended.
void OVURI::decode(const std::string& str, std::string& decodedStr, bool plusAsSpace) {
  bool inQuery = false;
  auto it = str.begin();
  const auto end = str.end();
  while (it != end) {
    char c = *it++;
    // Tests the character as written, so an escaped "%3f" does not start the query part.
    if (c == '?') inQuery = true;
    if (inQuery && plusAsSpace && c == '+') {
      c = ' ';
    } else if (c == '%') {
      if (it == end)
        throwSyntax(fmt::format("OVURI encoding: no hex digit following percent sign {0}", str));
      const char high = *it++;
      if (it == end)
        throwSyntax(
            fmt::format("OVURI encoding: two hex digits must follow percent sign {0}", str));
      const char low = *it++;
      const int highValue = hexDigit(high);
      const int lowValue = hexDigit(low);
      if (highValue < 0 || lowValue < 0) throwSyntax("OVURI encoding: not a hex digit");
      // For "%41" this is 4 * 16 + 1 = 65, the letter "A".
      c = static_cast<char>(highValue * 16 + lowValue);
    }
    decodedStr += c;
  }
}

// Ports compare through getPort, so an unset port equals 80 under "http". Paths compare decoded
// but queries raw: "%2B" and "%2b" match in a parsed path and differ in a query.
bool OVURI::equals(const OVURI& uri) const {
  return _scheme == uri._scheme && _userInfo == uri._userInfo && _host == uri._host &&
         getPort() == uri.getPort() && _path == uri._path && _query == uri._query &&
         _fragment == uri._fragment;
}

// Gives 0 for an unknown scheme, the same value that marks an unset port.
uint16_t OVURI::getWellKnownPort() const {
  struct WellKnown {
    const char* scheme;
    uint16_t port;
  };
  static const WellKnown kPorts[] = {
      {"ftp", 21},    {"ssh", 22},    {"telnet", 23}, {"http", 80},  {"nntp", 119},
      {"ldap", 389},  {"https", 443}, {"rtsp", 554},  {"sip", 5060}, {"sips", 5061},
      {"xmpp", 5222}, {"ws", 80},     {"wss", 443},
  };
  for (const auto& entry : kPorts) {
    if (_scheme == entry.scheme) return entry.port;
  }
  return 0;
}

void OVURI::parse(const std::string& uri) {
  auto it = uri.begin();
  const auto end = uri.end();
  if (it == end) return;
  // These characters cannot start a scheme, so the text is a relative reference. This includes
  // "//host/x", which becomes a path.
  if (*it == '.' || *it == '/' || *it == '?' || *it == '#') {
    parsePathEtc(it, end);
    return;
  }
  std::string scheme;
  while (it != end && *it != ':' && *it != '/' && *it != '?' && *it != '#') scheme += *it++;
  // A scheme needs ":" before any "/", "?" or "#": "a/b:c" is a path, whereas "host:80" reads as
  // scheme "host" with path "80". The scan has moved the iterator, so a path starts again from the
  // beginning.
  if (it == end || *it != ':') {
    it = uri.begin();
    parsePathEtc(it, end);
    return;
  }
  ++it;
  if (it == end)
    throwSyntax(fmt::format("OVURI scheme must be followed by authority or path {0}", uri));
  setScheme(scheme);
  if (*it == '/' && it + 1 != end && *(it + 1) == '/') {
    it += 2;
    parseAuthority(it, end);
  }
  parsePathEtc(it, end);
}

void OVURI::parseAuthority(std::string::const_iterator& it,
                           const std::string::const_iterator& end) {
  std::string part;
  while (it != end && *it != '/' && *it != '?' && *it != '#') {
    if (*it == '@') {
      // Percent escapes are kept here, and appendAuthorityPart leaves "%" alone, so "a%40b@h" is
      // written back unchanged.
      _userInfo = part;
      part.clear();
    } else {
      part += *it;
    }
    ++it;
  }
  // Host and port are parsed from a separate string, which leaves the caller's iterator on the
  // delimiter that starts the path, query or fragment.
  auto partIt = part.cbegin();
  parseHostAndPort(partIt, part.cend());
}

void OVURI::parseHostAndPort(std::string::const_iterator& it,
                             const std::string::const_iterator& end) {
  // Empty text leaves host and port as they were.
  if (it == end) return;
  std::string host;
  // Brackets keep the colons of an address apart from the port separator: "[::1]:8080" gives host
  // "::1" and port 8080.
  if (*it == '[') {
    ++it;
    while (it != end && *it != ']') host += *it++;
    if (it == end) throwSyntax("unterminated IPv6 address");
    ++it;
    if (host.empty()) throwSyntax("empty IPv6 address");
    // Only a port may follow the literal; anything else is not dropped silently.
    if (it != end && *it != ':')
      throwSyntax(fmt::format("unexpected text after IPv6 address {0}", std::string(it, end)));
  } else {
    while (it != end && *it != ':') host += *it++;
  }
  if (it != end && *it == ':') {
    ++it;
    const std::string portText(it, end);
    it = end;
    if (portText.empty()) {
      // A colon without digits, as in "h:", counts as no port given.
      _port = getWellKnownPort();
    } else {
      int port = 0;
      // The range is checked on the int, before narrowing: 65536 would wrap to 0, which means "no
      // port".
      if (!OVNumber::tryParseInt(portText, port) || port < 1 || port > 65535)
        throwSyntax(fmt::format("bad or invalid port number {0}", portText));
      _port = static_cast<uint16_t>(port);
    }
  } else {
    _port = getWellKnownPort();
  }
  OVString::toLowerAsciiInPlace(host);
  // Assigned last, so a bad port or address leaves the previous host in place.
  _host = host;
}

void OVURI::parsePath(std::string::const_iterator& it, const std::string::const_iterator& end) {
  std::string path;
  while (it != end && *it != '?' && *it != '#') path += *it++;
  // decode appends, so _path has to be empty on entry.
  decode(path, _path);
}

// Example: "/a?b#c?d" gives path "/a", query "b" and fragment "c?d", since a fragment runs to the
// end of the text.
void OVURI::parsePathEtc(std::string::const_iterator& it, const std::string::const_iterator& end) {
  if (it == end) return;
  if (*it != '?' && *it != '#') parsePath(it, end);
  if (it != end && *it == '?') {
    ++it;
    parseQuery(it, end);
  }
  if (it != end && *it == '#') {
    ++it;
    parseFragment(it, end);
  }
}

void OVURI::parseQuery(std::string::const_iterator& it, const std::string::const_iterator& end) {
  // Kept undecoded so that an escaped "&" can still be told from a separator.
  _query.clear();
  while (it != end && *it != '#') _query += *it++;
}

void OVURI::parseFragment(std::string::const_iterator& it, const std::string::const_iterator& end) {
  std::string fragment;
  while (it != end) fragment += *it++;
  decode(fragment, _fragment);
}

// Joins a relative path to the directory of the current one. From "/a/b/c", "../d" drops "c", lets
// ".." remove "b" and gives "/a/d".
void OVURI::mergePath(const std::string& path) {
  std::vector<std::string> segments;
  bool addLeadingSlash = false;
  if (!_path.empty()) {
    getPathSegments(segments);
    const bool endsWithSlash = _path.back() == '/';
    // The last segment is a file name unless a slash follows it, so "/a/b/" keeps "b".
    if (!endsWithSlash && !segments.empty()) segments.pop_back();
    addLeadingSlash = _path[0] == '/';
  }
  getPathSegments(path, segments);
  addLeadingSlash = addLeadingSlash || (!path.empty() && path[0] == '/');
  const bool hasTrailingSlash = !path.empty() && path.back() == '/';
  bool addTrailingSlash = false;
  std::vector<std::string> normalized;
  for (const auto& segment : segments) {
    if (segment == "..") {
      // Holds when a dot segment comes last, since it names a directory: ".." from "/a/b/c" gives
      // "/a/".
      addTrailingSlash = true;
      // A ".." beyond the root is dropped.
      if (!normalized.empty()) normalized.pop_back();
    } else if (segment == ".") {
      addTrailingSlash = true;
    } else {
      addTrailingSlash = false;
      normalized.push_back(segment);
    }
  }
  buildPath(normalized, addLeadingSlash, hasTrailingSlash || addTrailingSlash);
}

// With removeLeading, a ".." that has nothing to remove is dropped; otherwise it is kept.
// "a/../../b" gives "b" in the first case and "../b" in the second.
void OVURI::removeDotSegments(bool removeLeading) {
  if (_path.empty()) return;
  const bool leadingSlash = _path.front() == '/';
  const bool trailingSlash = _path.back() == '/';
  std::vector<std::string> segments;
  getPathSegments(segments);
  std::vector<std::string> normalized;
  for (const auto& segment : segments) {
    if (segment == "..") {
      if (!normalized.empty()) {
        // A kept ".." must not be cancelled by the next one: "../.." means two levels up.
        if (normalized.back() == "..") {
          normalized.push_back(segment);
        } else {
          normalized.pop_back();
        }
      } else if (!removeLeading) {
        normalized.push_back(segment);
      }
    } else if (segment != ".") {
      normalized.push_back(segment);
    }
  }
  buildPath(normalized, leadingSlash, trailingSlash);
}

// Empty segments are skipped, so "//a///b/" gives "a" and "b", and rebuilding a path removes
// repeated slashes. Results are appended, which lets mergePath collect both paths in one list.
void OVURI::getPathSegments(const std::string& path, std::vector<std::string>& segments) {
  std::string segment;
  for (char c : path) {
    if (c == '/') {
      if (!segment.empty()) {
        segments.push_back(segment);
        segment.clear();
      }
    } else {
      segment += c;
    }
  }
  if (!segment.empty()) segments.push_back(segment);
}

void OVURI::buildPath(const std::vector<std::string>& segments, bool leadingSlash,
                      bool trailingSlash) {
  // The segments are copies, so the old path can be cleared before it is rebuilt.
  _path.clear();
  bool first = true;
  for (const auto& segment : segments) {
    if (first) {
      if (leadingSlash) {
        _path += '/';
      } else if (_scheme.empty() && segment.find(':') != std::string::npos) {
        // Keeps "a:b" from being read back as a scheme.
        _path += "./";
      }
      first = false;
    } else {
      _path += '/';
    }
    _path += segment;
  }
  // With no segments the leading slash is not written, so "/" is rebuilt from this one alone and
  // not doubled.
  if (trailingSlash) _path += '/';
}

}  // namespace ov
