#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "runtime/base/OVExport.h"

namespace ov {

// A URI value (RFC 3986): split into scheme, user information, host, port, path, raw
// query and fragment, composed again by toString, with reference resolution and query
// parameters. A plain copyable value; not synchronised.
//
// The path, fragment and user information set through the setters are stored decoded;
// the query is kept as it stands in the text (getRawQuery). The scheme and a parsed host
// are stored in lower case. Port 0 means "no port": getPort then answers the scheme's
// well-known port.
//
// Parsing and decoding throw OVSyntaxException (code 0); the URI may then hold the parts
// parsed before the error.
class OV_API OVURI {
 public:
  using QueryParameters = std::vector<std::pair<std::string, std::string>>;

  // Characters that are always percent-encoded: % < > { } | \ " ^ `
  static const std::string ILLEGAL;
  // Encoded in paths, queries and fragments respectively besides ILLEGAL.
  static const std::string RESERVED_PATH;
  static const std::string RESERVED_QUERY;
  static const std::string RESERVED_FRAGMENT;

  OVURI();
  explicit OVURI(const std::string& uri);
  explicit OVURI(const char* uri);
  // The scheme and a text of path, "?" query and "#" fragment; the port is the scheme's
  // well-known port.
  OVURI(const std::string& scheme, const std::string& pathEtc);
  // The scheme, an authority ("user@host:port") and a text of path, query and fragment.
  OVURI(const std::string& scheme, const std::string& authority, const std::string& pathEtc);
  // Path and fragment as plain (decoded) text, query as raw (encoded) text.
  OVURI(const std::string& scheme, const std::string& authority, const std::string& path,
        const std::string& query);
  OVURI(const std::string& scheme, const std::string& authority, const std::string& path,
        const std::string& query, const std::string& fragment);
  // `baseURI` resolved against `relativeURI`.
  OVURI(const OVURI& baseURI, const std::string& relativeURI);
  OVURI(const OVURI& other);
  ~OVURI();

  OVURI& operator=(const OVURI& other);
  // Clears the URI and parses `uri`.
  OVURI& operator=(const std::string& uri);
  OVURI& operator=(const char* uri);

  void swap(OVURI& other);
  // Empties every text and sets the port to 0.
  void clear();

  // The composed URI text (see the class comment for what is encoded). It parses back to
  // the same scheme, user, host, port and path: a path starting with "//" or a URI of a
  // scheme alone gets an empty authority ("http://"), and a ":" in the first segment of a
  // relative path is escaped so that it is not read as a scheme.
  std::string toString() const;

  const std::string& getScheme() const { return _scheme; }
  // Stores the scheme in lower case; sets the well-known port when no port is set.
  void setScheme(const std::string& scheme);

  const std::string& getUserInfo() const { return _userInfo; }
  void setUserInfo(const std::string& userInfo);

  const std::string& getHost() const { return _host; }
  void setHost(const std::string& host);

  // The port, or the scheme's well-known port (0 for an unknown scheme) when none is set.
  uint16_t getPort() const;
  void setPort(uint16_t port);

  // "user@" when there is user information, the host ("[host]" when it holds a ":"),
  // and ":port" when the port is set and not the scheme's well-known one. "@", "/", "?",
  // "#", "[" and "]" in the user information and the host are percent-encoded.
  std::string getAuthority() const;
  // Replaces user information, host and port by those parsed from `authority`.
  void setAuthority(const std::string& authority);

  const std::string& getPath() const { return _path; }
  void setPath(const std::string& path);

  // The query decoded ("+" stays "+").
  std::string getQuery() const;
  // Stores `query` encoded.
  void setQuery(const std::string& query);
  const std::string& getRawQuery() const { return _query; }
  void setRawQuery(const std::string& query);

  // The query's "name=value" pairs in order, with "+" read as a space and percent escapes
  // decoded; an empty parameter gives an empty pair.
  QueryParameters getQueryParameters() const;
  // Replaces the query by `params`, each added with addQueryParameter.
  void setQueryParameters(const QueryParameters& params);
  // Appends "name=value", both encoded so that getQueryParameters gives them back
  // unchanged ("&", "=" and "+" included).
  void addQueryParameter(const std::string& param, const std::string& val = "");

  const std::string& getFragment() const { return _fragment; }
  void setFragment(const std::string& fragment);

  // Replaces path, query and fragment by those parsed from `pathEtc`.
  void setPathEtc(const std::string& pathEtc);
  // The encoded path, "?" query and "#" fragment.
  std::string getPathEtc() const;
  // The encoded path and "?" query.
  std::string getPathAndQuery() const;

  // Resolves a relative reference against this URI (RFC 3986, 5.2.2). A text is parsed
  // first, so '//host/x' is taken as the path "/host/x".
  void resolve(const std::string& relativeURI);
  void resolve(const OVURI& relativeURI);

  // True when there is no scheme.
  bool isRelative() const;
  // True when scheme, host, path, query and fragment are all empty.
  bool empty() const;
  // True when the stored port equals the scheme's well-known port.
  bool isWellKnownPort() const;

  bool operator==(const OVURI& uri) const;
  bool operator==(const std::string& uri) const;
  bool operator!=(const OVURI& uri) const;
  bool operator!=(const std::string& uri) const;

  // Removes "." and ".." segments; a leading ".." is dropped only for absolute URIs.
  void normalize();

  // Appends the non-empty segments of the path to `segments`.
  void getPathSegments(std::vector<std::string>& segments) const;

  // Appends `str` to `encodedStr`, percent-encoding (lower-case digits) every byte that
  // is not printable ASCII or is in ILLEGAL or `reserved`.
  static void encode(const std::string& str, const std::string& reserved, std::string& encodedStr);
  // Appends `str` to `decodedStr` with percent escapes resolved; with `plusAsSpace`, a
  // "+" after the first "?" becomes a space. Throws OVSyntaxException on a malformed
  // escape.
  static void decode(const std::string& str, std::string& decodedStr, bool plusAsSpace = false);

 protected:
  bool equals(const OVURI& uri) const;
  uint16_t getWellKnownPort() const;
  void parse(const std::string& uri);
  void parseAuthority(std::string::const_iterator& it, const std::string::const_iterator& end);
  void parseHostAndPort(std::string::const_iterator& it, const std::string::const_iterator& end);
  void parsePath(std::string::const_iterator& it, const std::string::const_iterator& end);
  void parsePathEtc(std::string::const_iterator& it, const std::string::const_iterator& end);
  void parseQuery(std::string::const_iterator& it, const std::string::const_iterator& end);
  void parseFragment(std::string::const_iterator& it, const std::string::const_iterator& end);
  void mergePath(const std::string& path);
  void removeDotSegments(bool removeLeading = true);
  static void getPathSegments(const std::string& path, std::vector<std::string>& segments);
  void buildPath(const std::vector<std::string>& segments, bool leadingSlash, bool trailingSlash);

 private:
  std::string _scheme;
  std::string _userInfo;
  std::string _host;
  uint16_t _port = 0;
  std::string _path;
  std::string _query;
  std::string _fragment;
};

}  // namespace ov
