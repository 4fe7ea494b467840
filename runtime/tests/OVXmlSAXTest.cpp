/*
 * Tests the chain that turns XML into records. OVXmlExpatParser feeds start, text and end events
 * to OVXmlSAX, which tracks the element path and looks it up among the extractions registered on
 * its handler. While a registered element is open, its extractor gathers texts under paths
 * relative to that element; at its end tag extract() turns them into a result. Extractions must
 * therefore be registered before parsing. The remaining tests cover malformed input, the nesting
 * limit, exceptions thrown inside callbacks, typed reads from the extractor and text escaping.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "runtime/base/OVException.h"
#include "runtime/tests/support/OVTempDir.h"
#include "runtime/utils/OVURI.h"
#include "runtime/xml/OVXMLExtraction.h"
#include "runtime/xml/OVXMLExtractor.h"
#include "runtime/xml/OVXMLHandler.h"
#include "runtime/xml/OVXmlExpatParser.h"
#include "runtime/xml/OVXmlSAX.h"
#include "runtime/xml/OVXmlText.h"

// A small listing record, filled the way the WebDAV client fills its resources.
struct ListedResource {
  std::string href;
  std::string displayName;
  std::string etag;
  uint64_t size = 0;
  // Set by the presence of an element, not by a text: "collection" is an empty element.
  bool collection = false;
  std::string status;
};

template <>
struct ov::xml::OVXMLExtractionTraits<ListedResource> {
  // Called for each finished element with its gathered texts. The paths are relative to the
  // registered element, so "/href" here is "/multistatus/response/href" in the document. A missing
  // path leaves its field as it was.
  static void fill(const OVXMLAbstractExtractor& texts, ListedResource& target) {
    texts.get("/href", target.href);
    texts.get("/propstat/prop/displayname", target.displayName);
    texts.get("/propstat/prop/getetag", target.etag);
    texts.get("/propstat/prop/getcontentlength", target.size);
    std::map<std::string, std::string> type;
    // Collects whatever lies below resourcetype. An empty child still has an entry with an empty
    // text, so counting the key tells whether it was present; comparing its text would not.
    texts.getTree("/propstat/prop/resourcetype", type);
    target.collection = type.count("/collection") > 0;
    texts.get("/propstat/status", target.status);
  }
};

namespace {

using ov::xml::OVXmlExpatParser;
using ov::xml::OVXmlSAX;
using Texts = std::map<std::string, std::string>;

// Keeps a snapshot of the extractor's texts at every extract().
class RecordingExtraction : public ov::xml::OVXMLAbstractExtraction {
 public:
  // The base class receives a fresh extractor, so two recorders never share texts. The vector is
  // held by reference and must outlive the parsing.
  explicit RecordingExtraction(std::vector<Texts>& calls)
      : OVXMLAbstractExtraction(
            ov::OVSharedPtr<ov::xml::OVXMLAbstractExtractor>(new ov::xml::OVXMLExtractor())),
        _calls(calls) {}

  // Runs at the end tag of the registered element. It copies the texts, because the extractor is
  // cleared when the next matching element opens.
  int extract(const std::string& text) override {
    EXPECT_EQ(text, "");
    Texts snapshot;
    _extractor->getTree("", snapshot);
    // The element's own text has the empty path and is fetched separately from the tree.
    std::string own;
    if (_extractor->get("", own)) snapshot[""] = own;
    _calls.push_back(snapshot);
    return 1;
  }

 private:
  std::vector<Texts>& _calls;
};

// Registers a recorder for one absolute path. The handler holds it through the shared pointer, so
// the caller keeps only the vector.
void record(OVXmlSAX& sax, const std::string& path, std::vector<Texts>& calls) {
  sax.handler()->add(
      path, ov::OVSharedPtr<ov::xml::OVXMLAbstractExtraction>(new RecordingExtraction(calls)));
}

// Parses a complete document in one go. The true marks the end of input, without which an
// unfinished document could not be told from one still arriving.
void parse(OVXmlSAX& sax, const std::string& xml) {
  OVXmlExpatParser parser(sax);
  parser.parse(xml, true);
}

// The first response is a folder with a second propstat block for a property that was not found,
// and so has two status texts. The second is a file with entities, padding around its name and the
// largest 64-bit size.
const char* const kMultistatus = R"(<?xml version="1.0" encoding="utf-8"?>
<d:multistatus xmlns:d="DAV:" xmlns:p="urn:parvel">
  <d:response>
    <d:href>/files/Reports/</d:href>
    <d:propstat>
      <d:prop>
        <d:displayname>Reports</d:displayname>
        <d:resourcetype><d:collection/><p:filecollection/></d:resourcetype>
        <d:getetag>"dir-1"</d:getetag>
      </d:prop>
      <d:status>HTTP/1.1 200 OK</d:status>
    </d:propstat>
    <d:propstat>
      <d:prop><d:getcontentlength/></d:prop>
      <d:status>HTTP/1.1 404 Not Found</d:status>
    </d:propstat>
  </d:response>
  <d:response>
    <d:href>/files/Reports/q1 &amp; q2.pdf</d:href>
    <d:propstat>
      <d:prop>
        <d:displayname>  q1 &amp; q2.pdf
        </d:displayname>
        <d:resourcetype/>
        <d:getetag>"f-7"</d:getetag>
        <d:getcontentlength>18446744073709551615</d:getcontentlength>
      </d:prop>
      <d:status>HTTP/1.1 200 OK</d:status>
    </d:propstat>
  </d:response>
</d:multistatus>
)";

TEST(OVXmlSAXTest, MultistatusFillsOneRecordPerResponse) {
  OVXmlSAX sax;
  // Starts with one element so that the clearing on registration can be seen.
  std::vector<ListedResource> resources{ListedResource{}};
  sax.handler()->addExtraction("/multistatus/response", resources);
  EXPECT_TRUE(resources.empty());  // registration empties the target
  parse(sax, kMultistatus);

  ASSERT_EQ(resources.size(), 2u);
  EXPECT_EQ(resources[0].href, "/files/Reports/");
  EXPECT_EQ(resources[0].displayName, "Reports");
  EXPECT_EQ(resources[0].etag, "\"dir-1\"");
  EXPECT_TRUE(resources[0].collection);
  EXPECT_EQ(resources[0].size, 0u);
  // Of two propstat blocks the first text of a path stays.
  EXPECT_EQ(resources[0].status, "HTTP/1.1 200 OK");

  EXPECT_EQ(resources[1].href, "/files/Reports/q1 & q2.pdf");
  // The source text has spaces before the name and a line break after it; both are trimmed, while
  // the spaces inside stay.
  EXPECT_EQ(resources[1].displayName, "q1 & q2.pdf");
  EXPECT_EQ(resources[1].etag, "\"f-7\"");
  // 18446744073709551615 is 2^64 - 1, so the size must be read as an unsigned 64-bit number.
  EXPECT_EQ(resources[1].size, UINT64_MAX);
  EXPECT_FALSE(resources[1].collection);
}

TEST(OVXmlSAXTest, ExtractorHoldsRelativePathsOwnTextAndAbsolutePath) {
  OVXmlSAX sax;
  std::vector<Texts> calls;
  record(sax, "/multistatus/response", calls);
  parse(sax,
        "<d:multistatus xmlns:d='DAV:'>\n"
        "  <d:response>\n    <d:href>x</d:href>\n  </d:response>\n"
        "  <d:response>\n    <d:href>y</d:href>\n  </d:response>\n"
        "</d:multistatus>");
  ASSERT_EQ(calls.size(), 2u);
  // Three keys are expected: the element's own text under "", the child under its relative path,
  // and the own text again under the absolute path. The indentation counts as text but is trimmed
  // to nothing.
  EXPECT_EQ(calls[0], (Texts{{"", ""}, {"/href", "x"}, {"/multistatus/response", ""}}));
  // The extractor is cleared when the next response opens.
  EXPECT_EQ(calls[1], (Texts{{"", ""}, {"/href", "y"}, {"/multistatus/response", ""}}));
}

TEST(OVXmlSAXTest, TextsAreTrimmedAndGatheredSinceThePreviousEndTag) {
  struct Case {
    const char* name;
    const char* xml;
    Texts expected;
  };
  // Text is cut at end tags, not at start tags. In "<a>foo<b>bar</b></a>" the "foo" is still
  // pending when "b" opens, so "b" gets "foobar" and "a" is left with nothing. In "<a>1</a>tail"
  // the end of "a" has cleared the text, so only "tail" belongs to "r".
  const std::vector<Case> cases = {
      {"trimmed at both ends",
       "<r><a> \t\r\n inner  space \n\t</a></r>",
       {{"", ""}, {"/a", "inner  space"}, {"/r", ""}}},
      {"mixed content counts in the child",
       "<r><a>foo<b>bar</b></a></r>",
       {{"", ""}, {"/a", ""}, {"/a/b", "foobar"}, {"/r", ""}}},
      {"own text after the last child",
       "<r><a>1</a>tail</r>",
       {{"", "tail"}, {"/a", "1"}, {"/r", "tail"}}},
      {"empty element", "<r><a/></r>", {{"", ""}, {"/a", ""}, {"/r", ""}}},
      {"attributes and namespaces play no part",
       "<r xmlns='urn:x' xmlns:q='urn:q'><q:a q:k='v'>t</q:a></r>",
       {{"", ""}, {"/a", "t"}, {"/r", ""}}},
  };
  // A new OVXmlSAX for each row keeps registrations and element paths apart.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    OVXmlSAX sax;
    std::vector<Texts> calls;
    record(sax, "/r", calls);
    parse(sax, c.xml);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0], c.expected);
  }
}

TEST(OVXmlSAXTest, UnregisteredElementsCollectNothing) {
  OVXmlSAX sax;
  std::vector<Texts> calls;
  record(sax, "/multistatus/response", calls);
  // Paths are matched from the root: this document has "/other/response", so the registration for
  // "/multistatus/response" does not apply.
  parse(sax, "<other><response><href>x</href></response></other>");
  EXPECT_TRUE(calls.empty());

  OVXmlSAX direct;
  // The callbacks are called directly, without a parser. start() returns 1 even for an element
  // nobody registered.
  EXPECT_EQ(direct.start(nullptr, "any", nullptr), 1);
  EXPECT_EQ(direct.cdata("t", 1), 0);
  EXPECT_EQ(direct.end(nullptr, "any"), 0);
  // An unbalanced end is ignored.
  EXPECT_EQ(direct.end(nullptr, "any"), 0);
}

TEST(OVXmlSAXTest, NestedRegisteredElementEndsOnlyItsOwnExtraction) {
  OVXmlSAX sax;
  std::vector<Texts> outer;
  std::vector<Texts> inner;
  record(sax, "/a", outer);
  record(sax, "/a/b", inner);
  parse(sax, "<a><b><c>1</c></b><d>2</d><b><c>3</c></b></a>");
  ASSERT_EQ(inner.size(), 2u);
  // The inner extractor starts afresh with each "b", so the second snapshot holds only "3".
  EXPECT_EQ(inner[0], (Texts{{"", ""}, {"/c", "1"}, {"/a/b", ""}}));
  EXPECT_EQ(inner[1], (Texts{{"", ""}, {"/c", "3"}, {"/a/b", ""}}));
  ASSERT_EQ(outer.size(), 1u);
  // The outer extraction goes on through both "b" elements and sees their texts too. "/b/c" stays
  // "1" because the first text of a path is kept.
  EXPECT_EQ(outer[0], (Texts{{"", ""}, {"/b", ""}, {"/b/c", "1"}, {"/d", "2"}, {"/a", ""}}));
}

TEST(OVXmlSAXTest, SingleTargetTakesTheLastOccurrence) {
  OVXmlSAX sax;
  std::string version = "stale";
  // A single target is emptied on registration and then overwritten at each match, where a vector
  // gains one element per match.
  sax.handler()->addExtraction("/info/version", version);
  EXPECT_EQ(version, "");
  parse(sax, "<info><version> 1.2 </version><version>14.3.0</version></info>");
  EXPECT_EQ(version, "14.3.0");
}

TEST(OVXmlSAXTest, DocumentFedInPiecesGivesTheSameResult) {
  OVXmlSAX sax;
  std::vector<ListedResource> resources;
  sax.handler()->addExtraction("/multistatus/response", resources);
  OVXmlExpatParser parser(sax);
  const std::string xml = kMultistatus;
  // Steps of seven bytes cut through tags, names and entities, so parser and text gathering must
  // carry their state from one call to the next. substr() shortens the last piece by itself.
  for (size_t at = 0; at < xml.size(); at += 7) {
    parser.parse(xml.substr(at, 7), false);
  }
  // The empty final call only announces the end of the document.
  parser.parse(std::string(), true);
  ASSERT_EQ(resources.size(), 2u);
  EXPECT_EQ(resources[1].displayName, "q1 & q2.pdf");
}

TEST(OVXmlSAXTest, MalformedXmlThrowsSyntaxException) {
  OVXmlSAX sax;
  OVXmlExpatParser parser(sax);
  try {
    parser.parse("<a>\n<b></a>", true);
    ADD_FAILURE() << "no exception";
  } catch (const ov::OVSyntaxException& e) {
    // Counting from 0, the "a" of "</a>" is at offset 5 in the second line "<b></a>", which is the
    // column reported.
    EXPECT_EQ(std::string(e.what()), "XML error at line 2, column 5: mismatched tag");
  }
  // The parser stays failed.
  EXPECT_THROW(parser.parse("", true), ov::OVSyntaxException);
}

// Replies from a server are hostile input: an entity never reads a file (nor anything
// else outside the document), an expanding entity bomb and undecodable text are refused.
TEST(OVXmlSAXTest, HostileDocumentsReadNothingOutsideAndBombsAreRefused) {
  ov::test::TempDir dir;
  const std::string secret = "marker-of-a-local-file";
  dir.writeFile("secret.txt", secret);
  dir.writeFile("secret.dtd", "<!ENTITY leak \"" + secret + "\">");
  // The entity needs a URL to a file that really exists; otherwise an empty result would prove
  // nothing.
  const std::string file = "file://" + dir.nativeOf("secret.txt");
  const std::string dtd = "file://" + dir.nativeOf("secret.dtd");
  // Each of the levels 1 to 9 refers ten times to the level below, so "&l9;" stands for 10^9
  // copies of "lol", about 3 GB from a text of well under a kilobyte.
  std::string bomb = "<!DOCTYPE a [<!ENTITY l0 \"lol\">";
  for (int level = 1; level < 10; ++level) {
    bomb += "<!ENTITY l" + std::to_string(level) + " \"";
    for (int i = 0; i < 10; ++i) bomb += "&l" + std::to_string(level - 1) + ";";
    bomb += "\">";
  }
  bomb += "]><a>&l9;</a>";
  struct Case {
    const char* name;
    // A std::string, because one row contains a NUL byte. That row passes its length, 10,
    // explicitly; built from the bare literal it would end at the NUL.
    std::string xml;
    // True where the document is well formed and the external reference simply contributes
    // nothing; false where parsing must throw.
    bool accepted;
  };
  const Case cases[] = {
      {"external entity", "<!DOCTYPE a [<!ENTITY x SYSTEM \"" + file + "\">]><a>[&x;]</a>", true},
      {"external DTD", "<!DOCTYPE a SYSTEM \"" + dtd + "\"><a>[&leak;]</a>", true},
      {"external parameter entity",
       "<!DOCTYPE a [<!ENTITY % p SYSTEM \"" + dtd + "\"> %p;]><a>[&leak;]</a>", true},
      {"billion laughs", bomb, false},
      {"undefined entity", "<a>&nope;</a>", false},
      {"invalid UTF-8", "<a>\xC0\xAF</a>", false},
      {"unknown encoding", "<?xml version=\"1.0\" encoding=\"X-NONE\"?><a>x</a>", false},
      {"NUL byte", std::string("<a>x\0y</a>", 10), false},
      {"NUL by reference", "<a>&#0;</a>", false},
      {"surrogate by reference", "<a>&#xD800;</a>", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    OVXmlSAX sax;
    std::vector<Texts> calls;
    record(sax, "/a", calls);
    if (c.accepted) {
      ASSERT_NO_THROW(parse(sax, c.xml));
      ASSERT_EQ(calls.size(), 1u);
      // The brackets in the document frame the place of the entity: "[]" shows that it expanded to
      // nothing and that the text around it was still collected.
      EXPECT_EQ(calls[0].at(""), "[]");
    } else {
      EXPECT_THROW(parse(sax, c.xml), ov::OVSyntaxException);
    }
  }
}

// An extraction registered without an extractor.
class BareExtraction : public ov::xml::OVXMLAbstractExtraction {
 public:
  // Hands the base class an empty pointer, which the test below expects to surface as
  // OVNullPointerException when the element opens.
  BareExtraction() : OVXMLAbstractExtraction(ov::OVSharedPtr<ov::xml::OVXMLAbstractExtractor>()) {}
  int extract(const std::string&) override { return 1; }
};

// An extraction whose extract() fails.
class FailingExtraction : public ov::xml::OVXMLAbstractExtraction {
 public:
  FailingExtraction()
      : OVXMLAbstractExtraction(
            ov::OVSharedPtr<ov::xml::OVXMLAbstractExtractor>(new ov::xml::OVXMLExtractor())) {}
  // The message and the code 2 are checked below, to show that the exception arrives unchanged.
  int extract(const std::string&) override { throw ov::OVInvalidArgumentException("bad", 2); }
};

// Wraps the inner text in the given number of equal elements: depth 2 with "a" and "x" gives
// "<a><a>x</a></a>". Depth 0 returns the inner text alone.
std::string nested(size_t depth, const std::string& name, const std::string& inner) {
  std::string xml;
  for (size_t i = 0; i < depth; ++i) xml += "<" + name + ">";
  xml += inner;
  for (size_t i = 0; i < depth; ++i) xml += "</" + name + ">";
  return xml;
}

TEST(OVXmlSAXTest, NestingIsLimited) {
  const size_t limit = OVXmlSAX::kMaxDepth;
  const std::string longName(100, 'n');
  struct Case {
    const char* name;
    size_t depth;
    std::string element;
    bool accepted;
  };
  // The limit counts open elements and not the length of the path, so 100-character names pass at
  // the same depth as "a".
  const Case cases[] = {
      {"at the limit", limit, "a", true},
      {"one level more", limit + 1, "a", false},
      {"long names at the limit", limit, longName, true},
      {"far deeper", 20000, "a", false},
      {"far deeper with long names", 5000, longName, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    OVXmlSAX sax;
    std::vector<Texts> calls;
    // The innermost element at the limit is registered: its path is still built right.
    std::string deepest;
    // Always built for the limit itself. In the accepted rows the document has exactly that depth,
    // so the registered path meets the innermost element.
    for (size_t i = 0; i < limit; ++i) deepest += "/" + c.element;
    record(sax, deepest, calls);
    std::string xml = nested(c.depth, c.element, "text");
    if (c.accepted) {
      ASSERT_NO_THROW(parse(sax, xml));
      ASSERT_EQ(calls.size(), 1u);
      EXPECT_EQ(calls[0].at(""), "text");
    } else {
      EXPECT_THROW(parse(sax, xml), ov::OVSyntaxException);
    }
  }
  // After closing a deep subtree, a sibling gets its own short path.
  OVXmlSAX sax;
  std::vector<Texts> calls;
  record(sax, "/r/b", calls);
  // "r" is level one and the nested elements fill the remaining limit - 1 levels, so this goes
  // right up to the limit. If the path were not cut back on each end tag, "/r/b" would not match.
  parse(sax, "<r>" + nested(limit - 1, "a", "") + "<b>x</b></r>");
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].at(""), "x");
}

TEST(OVXmlSAXTest, ExceptionsFromCallbacksComeOutOfParse) {
  {
    OVXmlSAX sax;
    sax.handler()->add("/a",
                       ov::OVSharedPtr<ov::xml::OVXMLAbstractExtraction>(new BareExtraction()));
    // Called directly first, which shows that the exception comes from start() itself. The second
    // half sends it through Expat, a C library, and out of parse().
    EXPECT_THROW(sax.start(nullptr, "a", nullptr), ov::OVNullPointerException);
    OVXmlSAX viaExpat;
    viaExpat.handler()->add(
        "/a", ov::OVSharedPtr<ov::xml::OVXMLAbstractExtraction>(new BareExtraction()));
    EXPECT_THROW(parse(viaExpat, "<a/>"), ov::OVNullPointerException);
  }
  {
    OVXmlSAX sax;
    sax.handler()->add("/a/b",
                       ov::OVSharedPtr<ov::xml::OVXMLAbstractExtraction>(new FailingExtraction()));
    try {
      // Two matching elements, both with a failing extraction; the caller sees a single exception.
      parse(sax, "<a><b/><b/></a>");
      ADD_FAILURE() << "no exception";
    } catch (const ov::OVInvalidArgumentException& e) {
      // message() puts the class name and the code in brackets before the text.
      EXPECT_EQ(e.message(), "OVInvalidArgumentException[2]: bad");
    }
  }
}

TEST(OVXmlExtractorTest, StoreKeepsTheFirstTextAndTypedReadsParse) {
  ov::xml::OVXMLExtractor texts;
  // store() keeps the first value of a path, set() replaces it; the reads below expect 42 and
  // "second".
  texts.store("/n", "42");
  texts.store("/n", "43");
  texts.set("/s", "first");
  texts.set("/s", "second");
  texts.store("/neg", "-5");
  texts.store("/junk", "12a");
  // One more than the largest unsigned 64-bit number.
  texts.store("/big", "18446744073709551616");
  texts.store("/yes", "1");
  texts.store("/true", "true");
  texts.store("/no", "0");
  texts.store("/empty", "");
  texts.store("/url", "https://dav.example.com/files/a%20b?x=1");
  texts.store("/badurl", "http://[::1");

  // The number targets start at 7 so that "set to 0" and "left alone" can be told apart.
  uint64_t u = 7;
  int32_t i = 7;
  int64_t l = 7;
  bool b = false;
  std::string s;
  EXPECT_TRUE(texts.get("/n", u));
  EXPECT_EQ(u, 42u);
  EXPECT_TRUE(texts.get("/s", s));
  EXPECT_EQ(s, "second");
  EXPECT_TRUE(texts.get("/neg", i));
  EXPECT_EQ(i, -5);
  // The result only says whether the path exists. A text that is no valid number for the type
  // still returns true and sets the target to 0; "12a" gives 0 as well, not 12. Callers cannot
  // tell this from a real zero.
  EXPECT_TRUE(texts.get("/neg", u));
  EXPECT_EQ(u, 0u);  // not an unsigned number
  EXPECT_TRUE(texts.get("/junk", l));
  EXPECT_EQ(l, 0);
  EXPECT_TRUE(texts.get("/big", u));
  EXPECT_EQ(u, 0u);  // out of range
  EXPECT_TRUE(texts.get("/yes", b));
  EXPECT_TRUE(b);
  EXPECT_TRUE(texts.get("/true", b));
  EXPECT_TRUE(b);
  EXPECT_TRUE(texts.get("/no", b));
  EXPECT_FALSE(b);
  ov::OVURI uri;
  EXPECT_TRUE(texts.get("/url", uri));
  EXPECT_EQ(uri.getHost(), "dav.example.com");
  EXPECT_EQ(uri.getPath(), "/files/a b");
  EXPECT_FALSE(texts.get("/missing", uri));
  // A malformed URI is reported by an exception, unlike a malformed number.
  EXPECT_THROW(texts.get("/badurl", uri), ov::OVSyntaxException);
  EXPECT_TRUE(texts.has("/empty"));
  EXPECT_FALSE(texts.has("/missing"));
  // Set again because the earlier reads changed it; a missing path must leave the target
  // untouched.
  u = 7;
  EXPECT_FALSE(texts.get("/missing", u));
  EXPECT_EQ(u, 7u);

  texts.clear();
  EXPECT_FALSE(texts.has("/n"));
  // After clear() the path is free again, so store() accepts a new first value.
  texts.store("/n", "43");
  EXPECT_TRUE(texts.get("/n", u));
  EXPECT_EQ(u, 43u);
}

TEST(OVXmlExtractorTest, GetTreeTakesPathsBelowThePrefix) {
  ov::xml::OVXMLExtractor texts;
  texts.store("/a", "top");
  texts.store("/a/b", "1");
  texts.store("/a/b/c", "2");
  texts.store("/ab", "other");
  texts.store("/b", "3");
  // Entries already in the target map stay. "/a" itself is not part of its own tree, and "/ab" is
  // left out because the prefix has to end at a segment border.
  std::map<std::string, std::string> tree{{"/kept", "k"}};
  EXPECT_TRUE(texts.getTree("/a", tree));
  EXPECT_EQ(tree, (std::map<std::string, std::string>{{"/b", "1"}, {"/b/c", "2"}, {"/kept", "k"}}));
  std::map<std::string, std::string> none;
  // Returns true even when nothing lies below the prefix, so callers have to look at the map.
  EXPECT_TRUE(texts.getTree("/zzz", none));
  EXPECT_TRUE(none.empty());
}

}  // namespace

TEST(OVXmlTextTest, EscapesTheFivePredefinedEntities) {
  // The accented letters pass through unchanged; only the five markup characters are replaced.
  const std::string text = "a & b < c > d \"e\" 'f' été";
  EXPECT_EQ(ov::xml::escape(text), "a &amp; b &lt; c &gt; d &quot;e&quot; &apos;f&apos; été");
  EXPECT_EQ(ov::xml::escape(""), "");
}

// The ways of escaping differ only in the apostrophe and the line breaks: "&", "<", ">"
// and '"' are entities in every one of them.
TEST(OVXmlTextTest, EachWayDiffersOnlyInApostrophesAndLineBreaks) {
  using ov::xml::OVXmlEscape;
  // Holds each special character plus a lone line feed and a carriage return with line feed, so
  // that one text shows every difference between the ways.
  const std::string text = "a & b < c > \"d\" it's\nnext\r\nlast";
  const struct {
    const char* name;
    OVXmlEscape how;
    // For one line, each line break character becomes its own space, so "\r\n" leaves two spaces
    // in "next  last". Apostrophes are kept in that way too.
    std::string expected;
  } cases[] = {
      {"all", OVXmlEscape::kAll, "a &amp; b &lt; c &gt; &quot;d&quot; it&apos;s\nnext\r\nlast"},
      {"apostrophes kept", OVXmlEscape::kKeepApostrophes,
       "a &amp; b &lt; c &gt; &quot;d&quot; it's\nnext\r\nlast"},
      {"one line", OVXmlEscape::kOneLine, "a &amp; b &lt; c &gt; &quot;d&quot; it's next  last"},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(ov::xml::escape(text, row.how), row.expected);
  }
}
