/*
 * Feeds literal multistatus XML through neon's parser into the SAX collector and checks the
 * PVWebdavResource records that come out. The three callbacks forward neon's events to the
 * collector, which travels as userdata. A test first registers a path and a target on the
 * collector's handler, then parses; the target is filled when parse returns. A vector target gains
 * one record per response element, while a single object is overwritten in place.
 */
#include <gtest/gtest.h>
#include <ne_xml.h>

#include <string>
#include <vector>

#include "PVMultiStatusBody.h"
#include "runtime/xml/OVXMLHandler.h"
#include "runtime/xml/OVXmlSAX.h"
#include "webdav/PVWebdavResourceExtraction.h"

namespace {

// neon's XML parser driving the SAX collector, as the SEARCH request does.
int startElement(void* userdata, int, const char* nspace, const char* name, const char** atts) {
  return static_cast<ov::xml::OVXmlSAX*>(userdata)->start(nspace, name, atts);
}
int characters(void* userdata, int, const char* data, size_t length) {
  // neon may deliver one element's text in several calls and does not end the data with a null
  // byte, so the length has to go along.
  return static_cast<ov::xml::OVXmlSAX*>(userdata)->cdata(data, length);
}
int endElement(void* userdata, int, const char* nspace, const char* name) {
  return static_cast<ov::xml::OVXmlSAX*>(userdata)->end(nspace, name);
}

void parse(ov::xml::OVXmlSAX& sax, const std::string& body) {
  ne_xml_parser* parser = ne_xml_create();
  ne_xml_push_handler(parser, startElement, characters, endElement, &sax);
  // ASSERT_EQ leaves this helper, not the test that called it, so after a parse error the caller
  // still runs its own checks.
  ASSERT_EQ(ne_xml_parse(parser, body.data(), body.size()), 0) << ne_xml_get_error(parser);
  // The zero-length call tells neon that the input has ended; a body cut off inside an element is
  // reported here, not by the call above.
  ASSERT_EQ(ne_xml_parse(parser, nullptr, 0), 0) << ne_xml_get_error(parser);
  ne_xml_destroy(parser);
}

TEST(PVWebdavResourceExtractionTest, SearchResponsesBecomeRecords) {
  const std::string body = pvtest::multiStatusBody(
      " <D:response>\n"
      "  <D:href> /webdav/Team%20Files/ </D:href>\n"
      "  <D:propstat><D:prop>\n"
      "   <D:resourcetype><PV:filecollection/><D:collection/></D:resourcetype>\n"
      "   <D:displayname>Team Files</D:displayname>\n"
      "   <D:getetag>\"e1:4\"</D:getetag>\n"
      "   <PV:collectionowner>alice</PV:collectionowner>\n"
      "   <PV:collectionid>77</PV:collectionid>\n"
      "   <D:getcontentlength>99</D:getcontentlength>\n"
      "  </D:prop><D:status>HTTP/1.1 200 OK</D:status></D:propstat>\n"
      " </D:response>\n"
      " <D:response>\n"
      "  <D:href>/webdav/plain.txt</D:href>\n"
      "  <D:propstat><D:prop>\n"
      "   <D:resourcetype/>\n"
      "   <D:getetag>W/\"weak\"</D:getetag>\n"
      "  </D:prop><D:status>HTTP/1.1 200 OK</D:status></D:propstat>\n"
      " </D:response>\n"
      " <D:response>\n"
      "  <D:href>https://dav.example:8443/webdav/Shared%20Work/</D:href>\n"
      "  <D:propstat><D:prop><D:resourcetype><D:collection/></D:resourcetype></D:prop>\n"
      "  <D:status>HTTP/1.1 200 OK</D:status></D:propstat>\n"
      " </D:response>\n");

  std::vector<PVWebdavResource> list;
  ov::xml::OVXmlSAX sax;
  // The path carries no prefix or namespace, so it matches D:response here as well as the
  // unprefixed elements of the second test.
  sax.handler()->addExtraction("/multistatus/response", list);
  parse(sax, body);

  ASSERT_EQ(list.size(), 3u);
  const PVWebdavResource& team = list[0];
  // The blanks around the href text are trimmed. href keeps its escapes, while path holds the
  // decoded form.
  EXPECT_EQ(team.href, "/webdav/Team%20Files/");
  EXPECT_EQ(team.path, "/webdav/Team Files/");
  // Child elements come out sorted by name and without namespace: the server sent filecollection
  // first, yet collection leads. isFileCollection has to accept this bare form too.
  EXPECT_EQ(team.resourceType, "<collection></collection><filecollection></filecollection>");
  EXPECT_TRUE(team.isFileCollection());
  EXPECT_EQ(team.displayName, "Team Files");
  EXPECT_EQ(team.etag, "\"e1:4\"");
  EXPECT_EQ(team.collectionOwner, "alice");
  EXPECT_EQ(team.collectionId, "77");
  EXPECT_EQ(team.size, 0u);  // not read from SEARCH responses
  EXPECT_TRUE(team.isValid());

  const PVWebdavResource& plain = list[1];
  EXPECT_EQ(plain.path, "/webdav/plain.txt");
  EXPECT_EQ(plain.resourceType, "");
  EXPECT_FALSE(plain.isDirectory());
  EXPECT_EQ(plain.etag, "W/\"weak\"");
  // No displayname element: empty, even though the previous response had one.
  EXPECT_EQ(plain.displayName, "");
  EXPECT_EQ(plain.collectionOwner, "");

  // an href the server wrote as an absolute URL: the record's path is its path
  EXPECT_EQ(list[2].href, "https://dav.example:8443/webdav/Shared%20Work/");
  EXPECT_EQ(list[2].path, "/webdav/Shared Work/");
}

TEST(PVWebdavResourceExtractionTest, SingleTargetAndNestedTypes) {
  const std::string body =
      "<multistatus xmlns=\"DAV:\"><response><href>/a</href><propstat><prop>"
      "<resourcetype><b><z/><a/></b><collection/></resourcetype>"
      "</prop></propstat></response></multistatus>";
  PVWebdavResource single;
  // Gives the reused target an old value, to show that a response without a displayname clears the
  // field.
  single.displayName = "stale";
  ov::xml::OVXmlSAX sax;
  sax.handler()->addExtraction("/multistatus/response", single);
  parse(sax, body);
  EXPECT_EQ(single.href, "/a");
  // Sorting applies at each level: a goes before z inside b, and b before collection.
  EXPECT_EQ(single.resourceType, "<b><a></a><z></z></b><collection></collection>");
  EXPECT_EQ(single.displayName, "");
}

}  // namespace
