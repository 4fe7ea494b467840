/*
 * Checks PVWebdavResource first as a plain value (constructor, percent decoding, type tests, date
 * parsing, property lists) and then as the result of a real PROPFIND. For the latter, propfind()
 * starts an in-process civetweb server with a canned body and lets neon call getProps for each
 * response, which appends a record to the vector passed as userdata. The server has to exist
 * before the session, because its port is known only once it listens.
 */
#include <civetweb.h>
#include <gtest/gtest.h>
#include <ne_basic.h>
#include <ne_props.h>
#include <ne_session.h>
#include <ne_socket.h>

#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "PVMultiStatusBody.h"
#include "webdav/PVNamespaces.h"
#include "webdav/PVWebdavResource.h"

namespace {

PVWebdavResource withType(const std::string& type) {
  return PVWebdavResource("h", "/p/", type, "", "", "", "", "", "", "", "", "");
}

TEST(PVWebdavResourceTest, DefaultIsEmpty) {
  PVWebdavResource resource;
  EXPECT_TRUE(resource.href.empty());
  EXPECT_TRUE(resource.resourceType.empty());
  EXPECT_EQ(resource.size, 0u);
  EXPECT_FALSE(resource.isDirectory());
  EXPECT_FALSE(resource.isValid());
}

TEST(PVWebdavResourceTest, ConstructorTakesArgumentsInOrder) {
  // All twelve arguments are text, the size included, so the compiler cannot catch two that were
  // swapped. Distinct values make a swap show up below.
  PVWebdavResource r("host", "/webdav/a", "  <DAV:collection></DAV:collection>\n", "lm", "ct", "et",
                     "fh", "77", "owner", "cid", "url", "name");
  EXPECT_EQ(r.href, "host");
  EXPECT_EQ(r.path, "/webdav/a");
  // The blanks and the line break around the resource type were trimmed by the constructor.
  EXPECT_EQ(r.resourceType, "<DAV:collection></DAV:collection>");
  EXPECT_EQ(r.lastModified, "lm");
  EXPECT_EQ(r.contentType, "ct");
  EXPECT_EQ(r.etag, "et");
  EXPECT_EQ(r.fileHash, "fh");
  EXPECT_EQ(r.size, 77u);
  EXPECT_EQ(r.collectionOwner, "owner");
  EXPECT_EQ(r.collectionId, "cid");
  EXPECT_EQ(r.publicUrl, "url");
  EXPECT_EQ(r.displayName, "name");
  EXPECT_TRUE(r.isValid());

  PVWebdavResource copy = r;
  PVWebdavResource moved = std::move(copy);
  EXPECT_EQ(moved.displayName, "name");
  EXPECT_EQ(moved.size, 77u);
}

// The size is read from the leading digits after optional blanks, and the rest is ignored: "12ab"
// gives 12, and text without digits gives 0. A number above 18446744073709551615 gives 0 instead
// of being capped, while "-1" wraps modulo 2^64 to exactly that largest value.
TEST(PVWebdavResourceTest, ContentLengthTable) {
  struct Row {
    const char* name;
    const char* text;
    uint64_t size;
  } rows[] = {
      {"plain", "1024", 1024},
      {"trailing letters", "12ab", 12},
      {"empty", "", 0},
      {"letters", "abc", 0},
      {"twenty nines", "99999999999999999999", 0},
      {"minus one wraps", "-1", 18446744073709551615ull},
      {"leading blanks", "  5", 5},
  };
  for (const Row& row : rows) {
    PVWebdavResource r("h", "p", "", "", "", "", "", row.text, "", "", "", "");
    EXPECT_EQ(r.size, row.size) << row.name;
  }
}

// An escape is decoded only when two hex digits, in either case, follow the percent sign; %zz and
// the cut-off %4 stay as they are. Since %2F turns into a slash, a decoded path can no longer be
// split into its original segments. The last row gives the length 5 explicitly, because a string
// built from the bare literal would end at the null byte.
TEST(PVWebdavResourceTest, PercentDecodeTable) {
  struct Row {
    const char* text;
    std::string decoded;
  } rows[] = {
      {"/webdav/a%20b/", "/webdav/a b/"},
      {"/x%2Fy", "/x/y"},
      {"/plus+stays", "/plus+stays"},
      {"/bad%zz%4", "/bad%zz%4"},
      {"%C3%a4", "\xC3\xA4"},
      {"/nul%00", std::string("/nul\0", 5)},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(PVWebdavResource::percentDecode(row.text), row.decoded) << row.text;
  }
}

TEST(PVWebdavResourceTest, ResourceTypeTests) {
  // The types count as directories even without a DAV:collection element beside them. In these
  // rows a directory is displayed exactly when it is an account root or a file collection; plain
  // and upload collections are directories that stay hidden.
  struct Row {
    const char* type;
    bool directory, accountRoot, fileCollection, uploadCollection, display;
  } rows[] = {
      {"", false, false, false, false, false},
      {"<DAV:collection></DAV:collection>", true, false, false, false, false},
      {"<urn:vaccount-root-ancestor></urn:vaccount-root-ancestor>", true, true, false, false, true},
      {"<urn:vaccount-root></urn:vaccount-root>", true, true, false, false, true},
      {"<urn:vfilecollection></urn:vfilecollection>", true, false, true, false, true},
      {"<urn:vuploadcollection></urn:vuploadcollection>", true, false, false, true, false},
  };
  for (const Row& row : rows) {
    PVWebdavResource r = withType(row.type);
    EXPECT_EQ(r.isDirectory(), row.directory) << row.type;
    EXPECT_EQ(r.isAccountRoot(), row.accountRoot) << row.type;
    EXPECT_EQ(r.isFileCollection(), row.fileCollection) << row.type;
    EXPECT_EQ(r.isUploadCollection(), row.uploadCollection) << row.type;
    EXPECT_EQ(r.shouldDisplayDirectory(), row.display) << row.type;
  }
}

TEST(PVWebdavResourceTest, LastModifiedRfc1123) {
  PVWebdavResource r;
  r.lastModified = "Sun, 06 Nov 1994 08:49:37 GMT";
  struct tm out;
  // Fills the struct with a pattern, so that a field the parser leaves unset shows up as a wrong
  // number and not as a plausible zero.
  std::memset(&out, 0x7f, sizeof out);
  ASSERT_TRUE(r.getLastModified(&out));
  // struct tm counts years from 1900 and months from 0, so November 1994 is year 94, month 10.
  EXPECT_EQ(out.tm_year, 94);
  EXPECT_EQ(out.tm_mon, 10);
  EXPECT_EQ(out.tm_mday, 6);
  EXPECT_EQ(out.tm_wday, 0);
  EXPECT_EQ(out.tm_hour, 8);
  EXPECT_EQ(out.tm_min, 49);
  EXPECT_EQ(out.tm_sec, 37);
  // Neither the day of the year nor daylight saving is part of the text, so both are set to -1. A
  // caller who needs tm_yday has to work it out.
  EXPECT_EQ(out.tm_yday, -1);
  EXPECT_EQ(out.tm_isdst, -1);

  // A zero numeric offset is accepted as equal to GMT. The same struct is reused, so the changed
  // fields also show that old values are overwritten.
  r.lastModified = "Tue, 15 Dec 2026 23:01:02 +0000";
  ASSERT_TRUE(r.getLastModified(&out));
  EXPECT_EQ(out.tm_year, 126);
  EXPECT_EQ(out.tm_mon, 11);
  EXPECT_EQ(out.tm_wday, 2);

  struct Row {
    const char* name;
    const char* text;
  } refused[] = {
      {"other zone", "Sun, 06 Nov 1994 08:49:37 +0100"},
      {"rfc 850", "Sunday, 06-Nov-94 08:49:37 GMT"},
      {"no zone", "Sun, 06 Nov 1994 08:49:37"},
      {"unknown month", "Sun, 06 Foo 1994 08:49:37 GMT"},
      {"unknown weekday", "Xyz, 06 Nov 1994 08:49:37 GMT"},
      {"day 0", "Sun, 00 Nov 1994 08:49:37 GMT"},
      {"day 32", "Sun, 32 Nov 1994 08:49:37 GMT"},
      {"hour 24", "Sun, 06 Nov 1994 24:49:37 GMT"},
      {"minute 60", "Sun, 06 Nov 1994 08:60:37 GMT"},
      {"second 61", "Sun, 06 Nov 1994 08:49:61 GMT"},
      {"negative hour", "Sun, 06 Nov 1994 -1:49:37 GMT"},
      {"empty", ""},
  };
  // Other offsets are refused, not converted, and values out of range are not carried over into
  // the next day or hour. The content of out after a refusal is not checked, so callers should
  // look at it only on success.
  for (const Row& row : refused) {
    r.lastModified = row.text;
    EXPECT_FALSE(r.getLastModified(&out)) << row.name;
  }
  // A valid date is put back first, so that the null pointer alone can cause the refusal.
  r.lastModified = "Sun, 06 Nov 1994 08:49:37 GMT";
  EXPECT_FALSE(r.getLastModified(nullptr));
}

TEST(PVWebdavResourceTest, PropertyLists) {
  const std::string vendor = PVVendorNamespace;
  const std::vector<std::pair<std::string, std::string>> full = {
      {"DAV:", "resourcetype"},    {"DAV:", "getlastmodified"}, {"DAV:", "getcontenttype"},
      {"DAV:", "getetag"},         {vendor, "filehash"},        {"DAV:", "getcontentlength"},
      {vendor, "collectionowner"}, {vendor, "collectionid"},    {vendor, "filepublicurl"},
      {"DAV:", "displayname"}};
  // The short list leaves out getcontenttype, filehash and filepublicurl; records read with it
  // have to do without these three.
  const std::vector<std::pair<std::string, std::string>> shortList = {
      {"DAV:", "resourcetype"},     {"DAV:", "getlastmodified"}, {"DAV:", "getetag"},
      {"DAV:", "getcontentlength"}, {vendor, "collectionowner"}, {vendor, "collectionid"},
      {"DAV:", "displayname"}};
  auto check = [](const ne_propname* list,
                  const std::vector<std::pair<std::string, std::string>>& expected) {
    size_t i = 0;
    // neon finds the end of a property list by an entry with a null name. The bound check inside
    // the loop keeps expected[i] in range when the list is longer than expected; the comparison
    // after the loop catches one that is shorter.
    for (; list[i].name; ++i) {
      ASSERT_LT(i, expected.size());
      EXPECT_EQ(list[i].nspace, expected[i].first) << i;
      EXPECT_EQ(list[i].name, expected[i].second) << i;
    }
    EXPECT_EQ(i, expected.size());
    EXPECT_EQ(list[i].nspace, nullptr);
  };
  check(PVWebdavResource::fullPropertyList(), full);
  check(PVWebdavResource::shortPropertyList(), shortList);
}

// A one-shot WebDAV server on 127.0.0.1 answering every request with the same 207.
class MultiStatusServer {
 public:
  explicit MultiStatusServer(std::string body) : _body(std::move(body)) {
    // Port 0 lets the system pick a free port, so parallel test runs do not collide. civetweb
    // reads the options as name and value pairs up to the null pointer.
    const char* options[] = {"listening_ports", "127.0.0.1:0", "num_threads", "2", nullptr};
    mg_callbacks callbacks;
    std::memset(&callbacks, 0, sizeof callbacks);
    _context = mg_start(&callbacks, nullptr, options);
    // When the start fails, _port stays 0, which propfind() reports through its own check.
    if (!_context) return;
    // The handler keeps a pointer to this object, so the server must stay at its address while
    // civetweb runs.
    mg_set_request_handler(_context, "/", &MultiStatusServer::handle, this);
    mg_server_port ports[1];
    if (mg_get_server_ports(_context, 1, ports) > 0) _port = ports[0].port;
  }
  ~MultiStatusServer() {
    // mg_stop waits for the worker threads, so none of them is still using _body or _method when
    // the members are destroyed.
    if (_context) mg_stop(_context);
  }
  int port() const { return _port; }
  const std::string& lastMethod() const { return _method; }

 private:
  static int handle(mg_connection* connection, void* data) {
    auto* self = static_cast<MultiStatusServer*>(data);
    // Stored before the reply goes out; the test reads it after the request has finished.
    self->_method = mg_get_request_info(connection)->request_method;
    char discard[4096];
    // Reads the PROPFIND body to its end before answering. Closing a socket with unread input can
    // reset the connection and lose the reply.
    while (mg_read(connection, discard, sizeof discard) > 0) {
    }
    mg_printf(connection,
              "HTTP/1.1 207 Multi-Status\r\nContent-Type: application/xml; charset=utf-8\r\n"
              "Content-Length: %zu\r\nConnection: close\r\n\r\n",
              self->_body.size());
    mg_write(connection, self->_body.data(), self->_body.size());
    // A non-zero result tells civetweb that the request was handled; zero would pass it on to the
    // server's default handling.
    return 207;
  }

  std::string _body;
  std::string _method;
  mg_context* _context = nullptr;
  int _port = 0;
};

std::vector<PVWebdavResource> propfind(const std::string& body) {
  // neon's socket layer has to be initialised before the session is used.
  ne_sock_init();
  MultiStatusServer server(body);
  EXPECT_GT(server.port(), 0);
  std::vector<PVWebdavResource> list;
  ne_session* session = ne_session_create("http", "127.0.0.1", server.port());
  int result =
      ne_simple_propfind(session, "/webdav/Docs%20Folder/", NE_DEPTH_ONE,
                         PVWebdavResource::fullPropertyList(), &PVWebdavResource::getProps, &list);
  EXPECT_EQ(result, NE_OK) << ne_get_error(session);
  EXPECT_EQ(server.lastMethod(), "PROPFIND");
  ne_session_destroy(session);
  return list;
}

TEST(PVWebdavResourceTest, GetPropsReadsRealMultiStatus) {
  const std::string vendor = PVVendorNamespace;
  const std::string body = pvtest::multiStatusBody(
      " <D:response>\n"
      "  <D:href>/webdav/Docs%20Folder/</D:href>\n"
      "  <D:propstat><D:prop>\n"
      "   <D:resourcetype>\n    <D:collection/>\n    <PV:filecollection/>\n"
      "   </D:resourcetype>\n"
      "   <D:getlastmodified>Sun, 06 Nov 1994 08:49:37 GMT</D:getlastmodified>\n"
      "   <D:getetag>\"abc123\"</D:getetag>\n"
      "   <D:displayname>Docs &amp; Folder</D:displayname>\n"
      "   <PV:collectionowner>\n<D:href xmlns=\"DAV:\">/webdav/users/bob/</D:href>\n"
      "</PV:collectionowner>\n"
      "   <PV:collectionid>42</PV:collectionid>\n"
      "  </D:prop><D:status>HTTP/1.1 200 OK</D:status></D:propstat>\n"
      "  <D:propstat><D:prop><D:getcontentlength/><PV:filehash/><PV:filepublicurl/>"
      "<D:getcontenttype/></D:prop>\n"
      "  <D:status>HTTP/1.1 404 Not Found</D:status></D:propstat>\n"
      " </D:response>\n"
      " <D:response>\n"
      "  <D:href>http://files.example/webdav/Docs%20Folder/report%2Bfinal%zz.txt</D:href>\n"
      "  <D:propstat><D:prop>\n"
      "   <D:resourcetype/>\n"
      "   <D:getcontentlength>1024</D:getcontentlength>\n"
      "   <D:getetag>W/\"weak-7\"</D:getetag>\n"
      "   <D:getcontenttype>text/plain</D:getcontenttype>\n"
      "   <PV:filehash>deadbeef</PV:filehash>\n"
      "   <PV:filepublicurl>https://s.example/x?a=1&amp;b=2</PV:filepublicurl>\n"
      "  </D:prop><D:status>HTTP/1.1 200 OK</D:status></D:propstat>\n"
      "  <D:propstat><D:prop><D:displayname>Hidden</D:displayname></D:prop>\n"
      "  <D:status>HTTP/1.1 404 Not Found</D:status></D:propstat>\n"
      " </D:response>\n"
      " <D:response>\n"
      "  <D:href>/webdav/Docs%20Folder/Team/</D:href>\n"
      "  <D:propstat><D:prop>\n"
      "   <D:resourcetype><D:collection/><PV:account-root-ancestor/></D:resourcetype>\n"
      "   <D:getcontentlength>abc</D:getcontentlength>\n"
      "  </D:prop><D:status>HTTP/1.1 200 OK</D:status></D:propstat>\n"
      " </D:response>\n");

  std::vector<PVWebdavResource> list = propfind(body);
  ASSERT_EQ(list.size(), 3u);

  const PVWebdavResource& folder = list[0];
  // Here href holds a host: the session's for a relative href, the URL's own for an absolute one.
  // Records extracted by the SAX route keep the raw href text instead.
  EXPECT_EQ(folder.href, "127.0.0.1");
  EXPECT_EQ(folder.path, "/webdav/Docs Folder/");
  // The namespace is written directly in front of the element name. Whitespace at both ends is
  // trimmed, but the line break and indent between the two elements stay, as does the server's
  // order.
  EXPECT_EQ(folder.resourceType, "<DAV:collection></DAV:collection>\n    <" + vendor +
                                     "filecollection></" + vendor + "filecollection>");
  EXPECT_TRUE(folder.isDirectory());
  EXPECT_TRUE(folder.isFileCollection());
  EXPECT_TRUE(folder.shouldDisplayDirectory());
  EXPECT_FALSE(folder.isAccountRoot());
  // A quote is removed from either end on its own: "abc123" loses both, while the next record's
  // W/"weak-7" starts with W and loses just the last. The SAX route keeps the quotes.
  EXPECT_EQ(folder.etag, "abc123");
  EXPECT_EQ(folder.displayName, "Docs & Folder");
  // A nested element is kept as markup, and the surrounding line breaks stay, unlike those of the
  // resource type.
  EXPECT_EQ(folder.collectionOwner, "\n<DAV:href xmlns='DAV:'>/webdav/users/bob/</DAV:href>\n");
  EXPECT_EQ(folder.collectionId, "42");
  EXPECT_EQ(folder.lastModified, "Sun, 06 Nov 1994 08:49:37 GMT");
  // Asked for but answered 404: empty.
  EXPECT_EQ(folder.size, 0u);
  EXPECT_EQ(folder.fileHash, "");
  EXPECT_EQ(folder.publicUrl, "");
  EXPECT_EQ(folder.contentType, "");

  const PVWebdavResource& file = list[1];
  EXPECT_EQ(file.href, "files.example");
  // Scheme and host are gone from the path, %2B became a plus sign, and the malformed %zz was left
  // alone.
  EXPECT_EQ(file.path, "/webdav/Docs Folder/report+final%zz.txt");
  EXPECT_EQ(file.resourceType, "");
  EXPECT_FALSE(file.isDirectory());
  // A plain file is not valid even with host, path and size set, so isValid does not tell whether
  // a record was read.
  EXPECT_FALSE(file.isValid());
  EXPECT_EQ(file.size, 1024u);
  EXPECT_EQ(file.etag, "W/\"weak-7");
  EXPECT_EQ(file.contentType, "text/plain");
  EXPECT_EQ(file.fileHash, "deadbeef");
  EXPECT_EQ(file.publicUrl, "https://s.example/x?a=1&b=2");
  // The body does hold the text "Hidden", but in a propstat with status 404; the status decides,
  // not the presence of a value.
  EXPECT_EQ(file.displayName, "");
  EXPECT_EQ(file.lastModified, "");

  const PVWebdavResource& team = list[2];
  EXPECT_TRUE(team.isAccountRoot());
  EXPECT_TRUE(team.shouldDisplayDirectory());
  // The length "abc" has no leading digits and reads as 0, the same as a missing length.
  EXPECT_EQ(team.size, 0u);
  EXPECT_EQ(team.etag, "");
}

}  // namespace
