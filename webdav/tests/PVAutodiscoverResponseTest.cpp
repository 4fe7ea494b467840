/*
 * Feeds small autodiscover documents through neon's XML parser into an OVXmlSAX object and checks
 * what a pv::AutodiscoverResponse has read from them. Each test keeps the same order: register the
 * response's readings on the SAX object, parse, then look at the results, because readings can
 * only take part in a parse that starts after they are registered. Three C callbacks carry neon's
 * events to the SAX object, and two helpers build the document text. Covered are the choice of the
 * WebDAV server, the error block and the version text, with unusable and very long input among the
 * cases.
 */
#include <gtest/gtest.h>
#include <ne_xml.h>

#include <string>

#include "runtime/xml/OVXmlSAX.h"
#include "webdav/PVAutodiscoverResponse.h"

namespace {

// The SAX object comes back through `userdata`, the last argument parse() gives to
// ne_xml_push_handler. Its result goes to neon unchanged and steers the parse: a positive value
// accepts the element, zero declines it and a negative one aborts.
int startElement(void* userdata, int, const char* nspace, const char* name, const char** atts) {
  return static_cast<ov::xml::OVXmlSAX*>(userdata)->start(nspace, name, atts);
}
// neon may deliver one text in several pieces, and a piece has no terminating zero, so the length
// must travel with the pointer.
int characters(void* userdata, int, const char* data, size_t length) {
  return static_cast<ov::xml::OVXmlSAX*>(userdata)->cdata(data, length);
}
int endElement(void* userdata, int, const char* nspace, const char* name) {
  return static_cast<ov::xml::OVXmlSAX*>(userdata)->end(nspace, name);
}

// ASSERT_EQ returns from the function it stands in, so a failure here ends parse() but not the
// calling test, which goes on to its own checks.
void parse(ov::xml::OVXmlSAX& sax, const std::string& body) {
  ne_xml_parser* parser = ne_xml_create();
  ne_xml_push_handler(parser, startElement, characters, endElement, &sax);
  ASSERT_EQ(ne_xml_parse(parser, body.data(), body.size()), 0) << ne_xml_get_error(parser);
  // A call with length 0 tells neon that the document is complete; without it, a document with
  // unclosed elements would pass as merely unfinished.
  ASSERT_EQ(ne_xml_parse(parser, nullptr, 0), 0) << ne_xml_get_error(parser);
  ne_xml_destroy(parser);
}

// The inner xmlns replaces the default namespace, so elements in `inner` belong to the Response's
// namespace without a prefix. `inner` is inserted unescaped and must be well-formed XML.
std::string answer(const std::string& inner) {
  return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
         "<Autodiscover "
         "xmlns=\"http://schemas.microsoft.com/exchange/autodiscover/responseschema/2006\">"
         "<Response "
         "xmlns=\"http://schemas.microsoft.com/exchange/autodiscover/outlook/responseschema/"
         "2006a\">" +
         inner + "</Response></Autodiscover>";
}

std::string protocol(const std::string& type, const std::string& server) {
  return "<Protocol><Type>" + type + "</Type><Server>" + server + "</Server></Protocol>";
}

TEST(PVAutodiscoverResponseTest, FirstExactDavProtocolWins) {
  struct Row {
    const char* name;
    std::string account;
    std::string expected;
  };
  // An empty `expected` means that no WebDAV server was found. In the first row the type "dav" is
  // passed over although it comes earlier, and the DAV address loses its path "/webdav/". Port
  // 8443 stays in the result, while 80 disappears because it is the default for http.
  const std::vector<Row> rows = {
      {"case matters",
       protocol("IMAP", "imaps://mail.example.org") + protocol("dav", "https://wrong.example.org") +
           protocol("DAV", "https://dav.example.org/webdav/"),
       "https://dav.example.org"},
      {"port kept, path dropped", protocol("DAV", "https://dav.example.org:8443/webdav/?x=1"),
       "https://dav.example.org:8443"},
      {"default port not written", protocol("DAV", "http://dav.example.org:80/"),
       "http://dav.example.org"},
      {"user information dropped", protocol("DAV", "https://joe:pw@dav.example.org/"),
       "https://dav.example.org"},
      {"no DAV entry", protocol("IMAP", "imaps://mail.example.org"), ""},
      // A DAV entry whose server is no http or https address with a host names no
      // WebDAV server.
      {"server without scheme", protocol("DAV", "dav.example.org"), ""},
      {"empty server", protocol("DAV", ""), ""},
      {"server without host", protocol("DAV", "https:///webdav/"), ""},
      {"file address", protocol("DAV", "file:///etc/passwd"), ""},
      {"other scheme", protocol("DAV", "ftp://dav.example.org/"), ""},
      {"scheme in capitals", protocol("DAV", "HTTPS://dav.example.org/"),
       "https://dav.example.org"},
      {"no protocols", "", ""},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    pv::AutodiscoverResponse response;
    ov::xml::OVXmlSAX sax;
    response.addAutodiscoverReadings(sax);
    parse(sax, answer("<Account>" + row.account + "</Account>"));
    // None of these answers contains an Error element, so the status has to stay 0 even in rows
    // without a usable server.
    EXPECT_EQ(response.error.status(), 0);
    EXPECT_EQ(response.davServer(), row.expected);
  }
}

TEST(PVAutodiscoverResponseTest, ErrorAndVersion) {
  pv::AutodiscoverResponse response;
  ov::OVVersion version;
  ov::xml::OVXmlSAX sax;
  response.addVersionReadings(sax, version);
  parse(sax, answer("<Error><Status>5</Status><Message>Server busy</Message></Error>"
                    "<Version>14.3.1</Version>"));
  EXPECT_EQ(response.error.status(), 5);
  EXPECT_EQ(response.error.message(), "Server busy");
  EXPECT_EQ(version, ov::OVVersion(14, 3, 1));

  pv::AutodiscoverResponse plain;
  // The target starts at 1.2.3 and the answer has no Version element, so 0.0.0 can only come from
  // the registration.
  ov::OVVersion none(1, 2, 3);
  ov::xml::OVXmlSAX sax2;
  plain.addVersionReadings(sax2, none);  // registering resets the target
  parse(sax2, answer("<Account></Account>"));
  EXPECT_EQ(none, ov::OVVersion(0, 0, 0));
  EXPECT_EQ(plain.error.status(), 0);
}

TEST(PVAutodiscoverResponseTest, VersionTextsOfAnyLength) {
  struct Row {
    const char* name;
    std::string text;
    ov::OVVersion expected;
  };
  const std::vector<Row> rows = {
      {"plain", "14.3.1", ov::OVVersion(14, 3, 1)},
      {"white space around", "\n  14.3.1 \n", ov::OVVersion(14, 3, 1)},
      {"build suffix", "14.3.1.207 (x64)", ov::OVVersion(14, 3, 1)},
      {"not a version", "a.b.c", ov::OVVersion()},
      {"empty", "", ov::OVVersion()},
      // An endless line from the server must not exhaust the stack.
      {"very long line", "14.3.1" + std::string(2000000, 'x'), ov::OVVersion(14, 3, 1)},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    pv::AutodiscoverResponse response;
    // No row expects 9.9.9, so a target that was never written fails the comparison, in the
    // "empty" row too.
    ov::OVVersion version(9, 9, 9);
    ov::xml::OVXmlSAX sax;
    response.addVersionReadings(sax, version);
    parse(sax, answer("<Version>" + row.text + "</Version>"));
    EXPECT_EQ(version, row.expected);
  }
}

TEST(PVAutodiscoverResponseTest, UnreadableServerLeavesEmptyUri) {
  pv::AutodiscoverResponse response;
  ov::xml::OVXmlSAX sax;
  response.addAutodiscoverReadings(sax);
  parse(sax, answer("<Account>" + protocol("DAV", "http://[bad") + "</Account>"));
  // This must be an ASSERT, since indexing an empty vector in the next line would be undefined
  // behaviour.
  ASSERT_EQ(response.protocols.size(), 1u);
  EXPECT_TRUE(response.protocols[0].server.empty());
}

}  // namespace
