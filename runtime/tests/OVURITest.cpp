/*
 * Checks ov::OVURI from text to parts and back. Tables of texts are parsed, their parts compared
 * and the composed text parsed once more, so that parser and composer are held to the same rules.
 * Further tests cover error messages, reference resolution, path normalization, setters, equality
 * and query parameters. A recurring theme is which parts are kept decoded and which stay raw: a
 * parsed path and fragment come back decoded, while user info, host and query come back as they
 * stand in the text. Each test builds its own objects, so their order does not matter.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "runtime/base/OVException.h"
#include "runtime/utils/OVURI.h"

namespace {

// One row of the parse table: the input, the parts expected from the getters, and the text
// expected from toString(). An absent part is expected as an empty string.
struct ParseCase {
  const char* text;
  const char* scheme;
  const char* userInfo;
  const char* host;
  uint16_t port;
  const char* path;
  const char* query;
  const char* fragment;
  // Differs from the input where composing settles on one form: a default port is dropped, the
  // host is in lower case, and escapes use lower-case digits, so "%7B" comes back as "%7b".
  const char* composed;
};

TEST(OVURITest, ParseAndCompose) {
  // Some rows pin lenient parsing. In "a:b@c@Host:81" only "c", the piece before the last "@",
  // remains as user info. In "h:8080abc" the digits count and the letters are dropped. "%2F" in a
  // path decodes to "/" and is composed as a plain slash, while the query keeps "%41" untouched.
  const std::vector<ParseCase> cases = {
      {"http://Host:80/a b?x=1#f", "http", "", "host", 80, "/a b", "x=1", "f",
       "http://host/a%20b?x=1#f"},
      {"https://user@HOST/x", "https", "user", "host", 443, "/x", "", "", "https://user@host/x"},
      {"http://[::1]:8080/", "http", "", "::1", 8080, "/", "", "", "http://[::1]:8080/"},
      {"http://host:/", "http", "", "host", 80, "/", "", "", "http://host/"},
      {"HTTPS://h:8443", "https", "", "h", 8443, "", "", "", "https://h:8443"},
      {"http://a:b@c@Host:81/p", "http", "c", "host", 81, "/p", "", "", "http://c@host:81/p"},
      {"mailto:a@b", "mailto", "", "", 0, "a@b", "", "", "mailto:a@b"},
      {"docs", "", "", "", 0, "docs", "", "", "docs"},
      {"/a%2Fb%20c?q=%41#fr%61g", "", "", "", 0, "/a/b c", "q=%41", "frag", "/a/b%20c?q=%41#frag"},
      {"?only=query", "", "", "", 0, "", "only=query", "", "?only=query"},
      {"#top", "", "", "", 0, "", "", "top", "#top"},
      {"../up", "", "", "", 0, "../up", "", "", "../up"},
      {"wss://chat.example/ws?x", "wss", "", "chat.example", 443, "/ws", "x", "",
       "wss://chat.example/ws?x"},
      {"http://h:8080abc/", "http", "", "h", 8080, "/", "", "", "http://h:8080/"},
      {"file:///c/x", "file", "", "", 0, "/c/x", "", "", "file:///c/x"},
      {"http://h/%7Bx%7D?a#%25", "http", "", "h", 80, "/{x}", "a", "%", "http://h/%7bx%7d?a#%25"},
      {"", "", "", "", 0, "", "", "", ""},
  };
  for (const auto& c : cases) {
    const ov::OVURI uri(c.text);
    EXPECT_EQ(uri.getScheme(), c.scheme) << c.text;
    EXPECT_EQ(uri.getUserInfo(), c.userInfo) << c.text;
    EXPECT_EQ(uri.getHost(), c.host) << c.text;
    EXPECT_EQ(uri.getPort(), c.port) << c.text;
    EXPECT_EQ(uri.getPath(), c.path) << c.text;
    EXPECT_EQ(uri.getRawQuery(), c.query) << c.text;
    EXPECT_EQ(uri.getFragment(), c.fragment) << c.text;
    EXPECT_EQ(uri.toString(), c.composed) << c.text;
    // The composed text parses back to the same URI.
    EXPECT_EQ(ov::OVURI(uri.toString()), uri) << c.text;
  }
}

// Whatever the text, composing must not give a text that parses to another URI: the
// scheme, user, host, port and path survive parse -> compose -> parse, or the first
// parse fails.
TEST(OVURITest, ComposedTextParsesBackToTheSameAuthorityAndPath) {
  const std::vector<const char*> texts = {
      "http:////evil.example/x",
      "http://[]//evil.example/x",
      "http://",
      "https://",
      "http://[::1]junk:99/",
      "http://[::1]:99/",
      "http://[::1]/x",
      "https://a%40b@h/x",
      "http://u@h//x",
      "file:////server/share",
      "a%3ab",
      "./a:b",
      "x/y:z",
      "http://h:8080/a:b",
      "mailto:a@b",
      "http://u[@h/",
      "http://[::1]@h/",
      "http://a[b]c/",
      "http://a]b/",
  };
  for (const char* text : texts) {
    SCOPED_TRACE(text);
    // Declared outside the try block because the checks below still need it after a successful
    // assignment.
    ov::OVURI first;
    try {
      first = text;
    } catch (const ov::OVSyntaxException&) {
      // Rejection is an accepted outcome, but only as OVSyntaxException; another exception type
      // would leave the loop and fail the test.
      continue;
    }
    const std::string composed = first.toString();
    ov::OVURI second;
    // A composed text must parse. On failure the ASSERT leaves the whole test, so the comparisons
    // never run on a URI that was not filled.
    ASSERT_NO_THROW(second = composed) << composed;
    EXPECT_EQ(second.getScheme(), first.getScheme()) << composed;
    EXPECT_EQ(second.getUserInfo(), first.getUserInfo()) << composed;
    EXPECT_EQ(second.getHost(), first.getHost()) << composed;
    EXPECT_EQ(second.getPort(), first.getPort()) << composed;
    EXPECT_EQ(second.getPath(), first.getPath()) << composed;
  }

  // The same through the setters.
  struct SetterCase {
    const char* name;
    const char* start;
    // A plain function pointer is enough because the lambdas in the table capture nothing.
    void (*edit)(ov::OVURI&);
    const char* composed;
    const char* userInfo;  // as read back (raw, as it stands in the text)
    // Host and path as read back from the composed text. The parser does not decode the host, so
    // setHost("a@b") is composed as "a%40b" and is also read back as "a%40b".
    const char* host;
    const char* path;
  };
  // Each edit puts in a character that would otherwise end its part early. For the host "::1]x["
  // the composer adds the outer brackets and encodes the inner ones, giving "[::1%5dx%5b]", so the
  // literal closes only at its real end. The path "a:b" without a scheme becomes "a%3ab", since a
  // bare "a:" would read as a scheme.
  const std::vector<SetterCase> setters = {
      {"path with two slashes, no host", "http:/x",
       [](ov::OVURI& u) { u.setPath("//evil.example/x"); }, "http:////evil.example/x", "", "",
       "//evil.example/x"},
      {"e-mail login", "https://h/", [](ov::OVURI& u) { u.setUserInfo("a%40b"); },
       "https://a%40b@h/", "a%40b", "h", "/"},
      {"relative path with a colon", "x", [](ov::OVURI& u) { u.setPath("a:b"); }, "a%3ab", "", "",
       "a:b"},
      {"host with a slash", "http://h/p", [](ov::OVURI& u) { u.setHost("evil.example/x"); },
       "http://evil.example%2fx/p", "", "evil.example%2fx", "/p"},
      {"host with an at sign", "http://h/p", [](ov::OVURI& u) { u.setHost("a@b"); },
       "http://a%40b/p", "", "a%40b", "/p"},
      {"scheme alone", "", [](ov::OVURI& u) { u.setScheme("http"); }, "http://", "", "", ""},
      {"host opening a literal", "http://h/p", [](ov::OVURI& u) { u.setHost("[evil.example"); },
       "http://%5bevil.example/p", "", "%5bevil.example", "/p"},
      {"bracketed host holding brackets", "http://h/p", [](ov::OVURI& u) { u.setHost("::1]x["); },
       "http://[::1%5dx%5b]/p", "", "::1%5dx%5b", "/p"},
      {"user with brackets", "http://h/p", [](ov::OVURI& u) { u.setUserInfo("[u]"); },
       "http://[u]@h/p", "[u]", "h", "/p"},
  };
  for (const SetterCase& c : setters) {
    SCOPED_TRACE(c.name);
    ov::OVURI uri(c.start);
    c.edit(uri);
    EXPECT_EQ(uri.toString(), c.composed);
    ov::OVURI back;
    ASSERT_NO_THROW(back = uri.toString());
    // The scheme is compared with the edited object, the other parts with the table, because
    // setter and parser may hold different forms: setUserInfo("a%40b") stores "a@b", but parsing
    // the composed text gives "a%40b".
    EXPECT_EQ(back.getScheme(), uri.getScheme());
    EXPECT_EQ(back.getUserInfo(), c.userInfo);
    EXPECT_EQ(back.getHost(), c.host);
    EXPECT_EQ(back.getPath(), c.path);
  }
}

// An input that must be rejected, with the exact what() text.
struct ErrorCase {
  const char* text;
  const char* message;
};

TEST(OVURITest, ParseErrorsCarryTheirMessages) {
  // The escape errors depend on how much text follows the percent sign. "a%zz" has two characters
  // that are not hex digits, "a%z" and "a%4" have only one character left, and "x/a%" has none. A
  // port must start with digits and lie in range: "abc", "-1", 0 and 70000 fail, although
  // "8080abc" is read as 8080 in the parse table.
  const std::vector<ErrorCase> cases = {
      {"http://host:0/", "bad or invalid port number 0"},
      {"http://host:70000/", "bad or invalid port number 70000"},
      {"http://host:abc/", "bad or invalid port number abc"},
      {"http://host:-1/", "bad or invalid port number -1"},
      {"http://[::1", "unterminated IPv6 address"},
      {"http://[", "unterminated IPv6 address"},
      {"http://[]/", "empty IPv6 address"},
      {"http://[::1]junk:99/", "unexpected text after IPv6 address junk:99"},
      {"mailto:", "OVURI scheme must be followed by authority or path mailto:"},
      {"a%zz", "OVURI encoding: not a hex digit"},
      {"a%z", "OVURI encoding: two hex digits must follow percent sign a%z"},
      {"a%4", "OVURI encoding: two hex digits must follow percent sign a%4"},
      {"x/a%", "OVURI encoding: no hex digit following percent sign x/a%"},
      {"http://h/#%g1", "OVURI encoding: not a hex digit"},
  };
  for (const auto& c : cases) {
    try {
      ov::OVURI uri(c.text);
      // Reached only when the constructor did not throw. The failure is not fatal, so the
      // remaining rows still run.
      ADD_FAILURE() << "parsed " << c.text;
    } catch (const ov::OVSyntaxException& e) {
      EXPECT_STREQ(e.what(), c.message) << c.text;
      EXPECT_EQ(e.getCode(), 0) << c.text;
    }
  }
}

// A reference and the full text expected after resolving it against the base.
struct ResolveCase {
  const char* reference;
  const char* expected;
};

// RFC 3986 section 5.4 against its base URI. Where this class deliberately differs
// (a text starting with "//" is a path, not an authority) the expectation says so.
TEST(OVURITest, ResolveRfc3986Examples) {
  // The base path is "/b/c/d;p". A relative path replaces its last segment, so "../g" becomes
  // "/b/c/../g" and then "/b/g". The base query "q" survives only for a reference with neither
  // path nor query, as with "" and "#s".
  const std::vector<ResolveCase> normal = {
      {"g:h", "g:h"},
      {"g", "http://a/b/c/g"},
      {"./g", "http://a/b/c/g"},
      {"g/", "http://a/b/c/g/"},
      {"/g", "http://a/g"},
      {"//g", "http://a/g"},  // RFC: http://g
      {"?y", "http://a/b/c/d;p?y"},
      {"g?y", "http://a/b/c/g?y"},
      {"#s", "http://a/b/c/d;p?q#s"},
      {"g#s", "http://a/b/c/g#s"},
      {"g?y#s", "http://a/b/c/g?y#s"},
      {";x", "http://a/b/c/;x"},
      {"g;x", "http://a/b/c/g;x"},
      {"g;x?y#s", "http://a/b/c/g;x?y#s"},
      {"", "http://a/b/c/d;p?q"},
      {".", "http://a/b/c/"},
      {"./", "http://a/b/c/"},
      {"..", "http://a/b/"},
      {"../", "http://a/b/"},
      {"../g", "http://a/b/g"},
      {"../..", "http://a/"},
      {"../../", "http://a/"},
      {"../../g", "http://a/g"},
  };
  // Surplus ".." segments stop at the root: "../../../g" gives "/g". Dot segments are removed from
  // the path only, so "g?y/../x" keeps its query as written. "http:g" brings its own scheme and is
  // therefore taken whole, not merged.
  const std::vector<ResolveCase> abnormal = {
      {"../../../g", "http://a/g"},
      {"../../../../g", "http://a/g"},
      {"/./g", "http://a/g"},
      {"/../g", "http://a/g"},
      {"g.", "http://a/b/c/g."},
      {".g", "http://a/b/c/.g"},
      {"g..", "http://a/b/c/g.."},
      {"..g", "http://a/b/c/..g"},
      {"./../g", "http://a/b/g"},
      {"./g/.", "http://a/b/c/g/"},
      {"g/./h", "http://a/b/c/g/h"},
      {"g/../h", "http://a/b/c/h"},
      {"g;x=1/./y", "http://a/b/c/g;x=1/y"},
      {"g;x=1/../y", "http://a/b/c/y"},
      {"g?y/./x", "http://a/b/c/g?y/./x"},
      {"g?y/../x", "http://a/b/c/g?y/../x"},
      {"g#s/./x", "http://a/b/c/g#s/./x"},
      {"g#s/../x", "http://a/b/c/g#s/../x"},
      {"http:g", "http:g"},
  };
  const ov::OVURI base("http://a/b/c/d;p?q");
  for (const auto* table : {&normal, &abnormal}) {
    for (const auto& c : *table) {
      // resolve() changes the object in place, so each row starts from a fresh copy of the base.
      ov::OVURI resolved(base);
      resolved.resolve(c.reference);
      EXPECT_EQ(resolved.toString(), c.expected) << c.reference;
      // The constructor taking a base and a reference must agree with copying and then resolving.
      EXPECT_EQ(ov::OVURI(base, c.reference).toString(), c.expected) << c.reference;
    }
  }
  ov::OVURI networkPath(base);
  networkPath.resolve("//g");
  EXPECT_EQ(networkPath.getHost(), "a");
  EXPECT_EQ(networkPath.getPath(), "/g");

  // A parsed URI with an authority does replace it.
  ov::OVURI withHost(base);
  // Host and port both come from the reference, and its path is normalized on the way: "/x/../y"
  // becomes "/y".
  withHost.resolve(ov::OVURI("http://other:8080/x/../y?z"));
  EXPECT_EQ(withHost.toString(), "http://other:8080/y?z");
}

TEST(OVURITest, NormalizeAndRelativePaths) {
  // Traced: ".." at the root is dropped, "a" stays, "." is dropped, "b" is cancelled by the next
  // ".." and "c/" stays, which leaves "/a/c/".
  ov::OVURI absolute("http://h/../a/./b/../c/");
  absolute.normalize();
  EXPECT_EQ(absolute.getPath(), "/a/c/");
  // A relative path has no root to stop at, so a ".." with nothing left to cancel is kept: the
  // first stays, "a" cancels the second, and the third stays.
  ov::OVURI relative("../a/../../b");
  relative.normalize();
  EXPECT_EQ(relative.getPath(), "../../b");
  // When normalize() removes every segment the path becomes empty, not "/". Resolving "../.."
  // against the base above does end in "/".
  ov::OVURI gone("http://h/a/..");
  gone.normalize();
  EXPECT_EQ(gone.getPath(), "");
  ov::OVURI doubled("http://h/a//b");
  doubled.normalize();
  EXPECT_EQ(doubled.getPath(), "/a/b");

  // A merged relative path whose first segment holds ":" is protected by "./".
  ov::OVURI relativeBase;
  relativeBase.setPath("x");
  relativeBase.resolve("a:b/c");  // parsed as scheme "a": taken whole
  EXPECT_EQ(relativeBase.getScheme(), "a");
  ov::OVURI colon;
  colon.setPath("dir/");
  // Built from parts, because the text "a:b" would be parsed as scheme "a". After the merge the
  // colon is in the second segment and needs no protection.
  colon.resolve(ov::OVURI("", "", "a:b", ""));
  EXPECT_EQ(colon.getPath(), "dir/a:b");
  ov::OVURI colonFirst;
  // With an empty base the colon stays in the first segment, so the "./" has to survive; the last
  // check parses the composed text and finds no scheme.
  colonFirst.resolve(ov::OVURI("", "", "./a:b", ""));
  EXPECT_EQ(colonFirst.getPath(), "./a:b");
  EXPECT_EQ(ov::OVURI(colonFirst.toString()).getScheme(), "");
}

TEST(OVURITest, ComposeEdgeCases) {
  ov::OVURI queryOnly;
  queryOnly.setScheme("mailto");
  // With no host and no path, composing writes "/" before the query. A scheme followed by nothing
  // is a syntax error, as the "mailto:" row above shows.
  queryOnly.setRawQuery("subject=x");
  EXPECT_EQ(queryOnly.toString(), "mailto:/?subject=x");

  ov::OVURI file;
  file.setScheme("file");
  file.setPath("/tmp/a b");
  EXPECT_EQ(file.toString(), "file:///tmp/a%20b");

  // Between a host and a path that lacks its leading slash, composing inserts one; otherwise
  // "path" would run into the host name.
  ov::OVURI noSlash("http", "host", "path", "");
  EXPECT_EQ(noSlash.toString(), "http://host/path");

  // Illegal characters and the reserved ones are encoded with lower-case digits.
  ov::OVURI encoded;
  encoded.setScheme("http");
  encoded.setHost("h");
  // setPath() decodes escapes but does not split its text: "?" and "#" become path characters, and
  // "%25" is held as "%" and encoded back to "%25". The two UTF-8 bytes at the end are encoded one
  // by one.
  encoded.setPath("/a?b#c%25d<>\"{}|\\^`\xC3\xA9");
  encoded.setFragment("f#?");
  EXPECT_EQ(encoded.toString(), "http://h/a%3fb%23c%25d%3c%3e%22%7b%7d%7c%5c%5e%60%c3%a9#f#?");

  // encode() and decode() append to the output string, so the text already in it must still be
  // there afterwards.
  std::string out = "x:";
  ov::OVURI::encode("a b/?", ov::OVURI::RESERVED_QUERY, out);
  EXPECT_EQ(out, "x:a%20b%2f%3f");
  std::string decoded = "keep ";
  // With the last argument true, "+" becomes a space only after the "?". The one in "a+b" is left
  // alone.
  ov::OVURI::decode("a+b?c+d%20", decoded, true);
  EXPECT_EQ(decoded, "keep a+b?c d ");
}

TEST(OVURITest, ConstructorsSettersAndAccessors) {
  const ov::OVURI fromPathEtc("HTTP", "/p%20q?x=1#frag");
  EXPECT_EQ(fromPathEtc.getScheme(), "http");
  EXPECT_EQ(fromPathEtc.getPort(), 80);
  EXPECT_EQ(fromPathEtc.getPath(), "/p q");
  EXPECT_EQ(fromPathEtc.getRawQuery(), "x=1");
  EXPECT_EQ(fromPathEtc.getFragment(), "frag");

  // A whole authority is split into user, host and port, and only the host is put in lower case.
  // 8443 is not the https default, so getAuthority() shows it.
  const ov::OVURI fromAuthority("https", "me@Server.Example:8443", "/dav/?a#b");
  EXPECT_EQ(fromAuthority.getAuthority(), "me@server.example:8443");
  EXPECT_EQ(fromAuthority.getPathEtc(), "/dav/?a#b");
  EXPECT_EQ(fromAuthority.getPathAndQuery(), "/dav/?a");

  // Path and fragment are passed as plain text and encoded on output. The query is passed raw, so
  // "%20" is not encoded a second time.
  const ov::OVURI parts("https", "h", "/a b", "q=%20", "f g");
  EXPECT_EQ(parts.toString(), "https://h/a%20b?q=%20#f%20g");

  ov::OVURI uri("http://h/x");
  uri.setAuthority("[fe80::1]:99");
  EXPECT_EQ(uri.getHost(), "fe80::1");
  EXPECT_EQ(uri.getAuthority(), "[fe80::1]:99");
  // 80 is the default for http, so it disappears from the authority.
  uri.setPort(80);
  EXPECT_EQ(uri.getAuthority(), "[fe80::1]");
  EXPECT_TRUE(uri.isWellKnownPort());
  uri.setUserInfo("a%40b");
  EXPECT_EQ(uri.getUserInfo(), "a@b");
  // setHost() keeps the case it is given, whereas parsing lowers it.
  uri.setHost("MixedCase");
  EXPECT_EQ(uri.getHost(), "MixedCase");
  // setQuery() encodes plain text, including "/". setRawQuery() below stores its text as given,
  // and getQuery() leaves "+" alone; only getQueryParameters() reads it as a space.
  uri.setQuery("a b/c");
  EXPECT_EQ(uri.getRawQuery(), "a%20b%2fc");
  EXPECT_EQ(uri.getQuery(), "a b/c");
  uri.setRawQuery("x+y");
  EXPECT_EQ(uri.getQuery(), "x+y");
  uri.setPathEtc("/n?m#o");
  EXPECT_EQ(uri.getPath(), "/n");
  EXPECT_EQ(uri.getRawQuery(), "m");
  EXPECT_EQ(uri.getFragment(), "o");
  // Segments are appended to what the vector already holds, and empty ones between repeated
  // slashes are skipped.
  std::vector<std::string> segments{"kept"};
  ov::OVURI("http://h//a///b/").getPathSegments(segments);
  EXPECT_EQ(segments, (std::vector<std::string>{"kept", "a", "b"}));

  ov::OVURI scheme;
  // Setting a scheme on an empty URI also brings in its default port.
  scheme.setScheme("WSS");
  EXPECT_EQ(scheme.getScheme(), "wss");
  EXPECT_EQ(scheme.getPort(), 443);
  ov::OVURI unknown("foo://h/");
  EXPECT_EQ(unknown.getPort(), 0);
  // For a scheme without a default, port 0 counts as the well-known port.
  EXPECT_TRUE(unknown.isWellKnownPort());

  ov::OVURI a("http://a/x");
  ov::OVURI b("ftp://b/y");
  a.swap(b);
  EXPECT_EQ(a.toString(), "ftp://b/y");
  EXPECT_EQ(b.toString(), "http://a/x");
  a = "https://c/z";
  EXPECT_EQ(a.toString(), "https://c/z");
  a.clear();
  EXPECT_TRUE(a.empty());
  EXPECT_TRUE(a.isRelative());
  // empty() ignores user info and port: it stays true with both set.
  a.setUserInfo("only");
  a.setPort(5);
  EXPECT_TRUE(a.empty());
}

// Equality compares parsed parts, not text. The implied port 80 equals a written one, and the case
// of scheme and host is irrelevant, but user info, port, query and fragment each make a
// difference.
TEST(OVURITest, Equality) {
  EXPECT_TRUE(ov::OVURI("http://h/x") == ov::OVURI("http://h:80/x"));
  EXPECT_TRUE(ov::OVURI("http://h/x") == std::string("HTTP://H:80/x"));
  EXPECT_TRUE(ov::OVURI("http://h/x") != std::string("http://h:81/x"));
  EXPECT_TRUE(ov::OVURI("http://h/x") != ov::OVURI("http://h/x#f"));
  EXPECT_TRUE(ov::OVURI("http://u@h/x") != ov::OVURI("http://h/x"));
  EXPECT_TRUE(ov::OVURI("http://h/x?a") != ov::OVURI("http://h/x?b"));
}

TEST(OVURITest, QueryParameters) {
  // Traced: "a=1" is a pair, the gap in "&&" gives an empty pair, "b" has an empty value, "x+y%2B"
  // reads as "x y+", and "=v" has an empty name. The final "&" adds nothing, which leaves five
  // pairs.
  ov::OVURI uri("http://h/p?a=1&&b&c=x+y%2B&=v&");
  const ov::OVURI::QueryParameters expected = {
      {"a", "1"}, {"", ""}, {"b", ""}, {"c", "x y+"}, {"", "v"}};
  EXPECT_EQ(uri.getQueryParameters(), expected);

  ov::OVURI built("http://h/p");
  built.addQueryParameter("a b", "x&y=z");
  EXPECT_EQ(built.getRawQuery(), "a%20b=x%26y%3dz");
  // A literal "+" must be written as "%2b", since a bare one would read back as a space.
  built.addQueryParameter("plus", "1+1=2");
  EXPECT_EQ(built.getRawQuery(), "a%20b=x%26y%3dz&plus=1%2b1%3d2");

  // Every parameter reads back exactly as it was added.
  const ov::OVURI::QueryParameters params = {
      {"a b", "x&y=z"}, {"plus", "1+1"}, {"sl/ash", "?#"}, {"", ""}, {"\xC3\xA9", "%"}};
  // Replaces the two parameters added above instead of extending them; the comparison would fail
  // on leftovers.
  built.setQueryParameters(params);
  EXPECT_EQ(built.getQueryParameters(), params);
  EXPECT_EQ(ov::OVURI(built.toString()).getQueryParameters(), params);

  // The parser keeps the query raw, so the broken escape goes unnoticed until the parameters are
  // decoded.
  ov::OVURI broken("http://h/?a=%zz");
  EXPECT_THROW(broken.getQueryParameters(), ov::OVSyntaxException);
}

}  // namespace
