// The listing and search requests of PVWebdavClient.
#include <ne_basic.h>
#include <ne_props.h>
#include <ne_request.h>
#include <ne_xml.h>
#include <ne_xmlreq.h>

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <memory>
#include <optional>
#include <type_traits>
#include <vector>

#include "runtime/base/OVLog.h"
#include "runtime/base/OVLogOnce.h"
#include "runtime/fs/OVPath.h"
#include "runtime/utils/OVString.h"
#include "runtime/xml/OVXmlSAX.h"
#include "runtime/xml/OVXmlText.h"
#include "webdav/PVException.h"
#include "webdav/PVMultiStatusMeter.h"
#include "webdav/PVMultiStatusParts.h"
#include "webdav/PVNamespaces.h"
#include "webdav/PVWebdavClient.h"
#include "webdav/PVWebdavListing.h"
#include "webdav/PVWebdavResourceExtraction.h"

namespace {

// The trailing slash matters: getDefaultRoots appends a user name directly, and getAllUsers strips
// exactly this prefix from each path.
const char* const kUsersPath = "/webdav/users/";

// Deleters that let unique_ptr own neon's C handles, so a request or a parser is released on early
// returns and exceptions too.
struct RequestFree {
  void operator()(ne_request* request) const { ne_request_destroy(request); }
};
struct ParserFree {
  void operator()(ne_xml_parser* parser) const { ne_xml_destroy(parser); }
};

// Gives the decoded path of a response, or an empty string when neon passes no address; propfind
// uses it as the key of the resource.
std::string responsePath(const ne_uri* uri) {
  return PVWebdavResource::percentDecode(uri && uri->path ? uri->path : "");
}

// What a results callback needs besides its target: the client, to record a failure.
template <class Target>
struct ReaderContext {
  const PVWebdavClient* client;
  Target* target;
  std::string* error;
};

// Called from the catch blocks of C callbacks, so it must not throw itself: even a failed
// allocation is swallowed. Only the first failure is kept, since later ones are often just its
// consequences.
void recordFailure(std::string* error, const char* where) {
  try {
    if (error && error->empty()) *error = std::string("failure in ") + where;
  } catch (...) {
  }
}

// The SAX bridge for neon's XML parser. Exceptions stop the parse and are kept.
//
// A propstat reports its properties with its status: the bridge holds back what one
// holds until its end and passes the properties on only when the status is 2xx (or
// missing), so that a property the server reports as not found or forbidden leaves its
// field empty, as in PROPFIND records. The propstat element itself always passes.
struct SaxBridge {
  SaxBridge(ov::xml::OVXmlSAX* sax, std::string* error) : sax(sax), error(error) {}

  ov::xml::OVXmlSAX* sax;
  std::string* error;

  // multistatus (1) / response (2) / propstat (3)
  static constexpr int kPropstatDepth = 3;
  // Holds copies of the names and the text, because the parser's pointers are good only during the
  // callback. Attributes are not kept, so replay passes null for them.
  struct Event {
    enum Kind { Start, Text, End } kind;
    std::string nspace;
    std::string name;  // or the text
  };
  // The number of elements open at the moment; the root makes it 1. onStart raises it and onEnd
  // lowers it, also while events are held back, so the two must stay paired.
  int depth = 0;
  bool holding = false;
  bool inStatus = false;
  std::string status;
  std::vector<Event> held;

  static bool local(const char* name, const char* wanted) {
    return name && std::strcmp(name, wanted) == 0;
  }
  // "HTTP/1.1 200 OK": the class digit after the first blank.
  bool statusIsSuccess() const {
    // For "HTTP/1.1 200 OK" the blank is at index 8 and the characters at 9, 10 and 11 are "200",
    // so it passes; "HTTP/1.1 404 Not Found" fails on the "4". A text that ends before the third
    // digit fails as well.
    std::string text = status;
    ov::OVString::trim(text, [](unsigned char c) { return std::isspace(c) != 0; });
    // A propstat without a status text counts as successful, so its properties are passed on.
    if (text.empty()) return true;
    const size_t blank = text.find(' ');
    return blank != std::string::npos && blank + 3 < text.size() && text[blank + 1] == '2' &&
           std::isdigit(static_cast<unsigned char>(text[blank + 2])) &&
           std::isdigit(static_cast<unsigned char>(text[blank + 3]));
  }
  // Sends the held events to the extraction in their first order. It calls sax directly and not
  // onStart, so depth and holding do not change.
  void replay() {
    for (const Event& event : held) {
      switch (event.kind) {
        case Event::Start:
          sax->start(event.nspace.c_str(), event.name.c_str(), nullptr);
          break;
        case Event::Text:
          sax->cdata(event.name.data(), event.name.size());
          break;
        case Event::End:
          sax->end(event.nspace.c_str(), event.name.c_str());
          break;
      }
    }
    held.clear();
  }

  int onStart(const char* nspace, const char* name, const char** attributes) {
    ++depth;
    if (holding) {
      // Only a status that is a direct child of the propstat counts. An element of the same name
      // deeper down, inside a property's value, is held like the others and does not affect the
      // decision.
      if (depth == kPropstatDepth + 1 && local(name, "status")) inStatus = true;
      held.push_back({Event::Start, nspace ? nspace : "", name ? name : ""});
      // A result above zero tells neon that the element is accepted; with zero it would be
      // declined and its content would not reach this bridge.
      return 1;
    }
    // The state is reset for each propstat, so one response can hold a 200 group and a 404 group
    // and each is judged by its own status. The start of the propstat itself still goes to sax
    // below.
    if (depth == kPropstatDepth && local(name, "propstat")) {
      holding = true;
      status.clear();
      held.clear();
    }
    return sax->start(nspace, name, attributes);
  }
  int onText(const char* data, size_t length) {
    if (!holding) return sax->cdata(data, length);
    // The parser may deliver one text in several pieces, so the status is collected by appending
    // and judged only when the propstat ends.
    if (inStatus) status.append(data, length);
    held.push_back({Event::Text, std::string(), std::string(data, length)});
    return 0;
  }
  int onEnd(const char* nspace, const char* name) {
    // This is the depth of the element being closed: 3 for a propstat, 4 for its status or prop.
    const int at = depth--;
    if (!holding) return sax->end(nspace, name);
    if (at == kPropstatDepth) {
      // Holding ends before the closing tag is passed on, so sax sees the propstat's start, then
      // the replayed content or nothing, then its end.
      holding = false;
      if (statusIsSuccess()) replay();
      held.clear();
      return sax->end(nspace, name);
    }
    if (at == kPropstatDepth + 1) inStatus = false;
    held.push_back({Event::End, nspace ? nspace : "", name ? name : ""});
    return 0;
  }

  // These three static functions are what neon calls. An exception must not pass through its C
  // frames, so it becomes a recorded message and an abort of the parse; the methods that send the
  // request raise the message afterwards through raiseCallbackError.
  static int start(void* userdata, int, const char* nspace, const char* name,
                   const char** attributes) {
    auto* bridge = static_cast<SaxBridge*>(userdata);
    try {
      return bridge->onStart(nspace, name, attributes);
    } catch (...) {
      recordFailure(bridge->error, "the SEARCH response reader");
      return NE_XML_ABORT;
    }
  }
  static int cdata(void* userdata, int, const char* data, size_t length) {
    auto* bridge = static_cast<SaxBridge*>(userdata);
    try {
      return bridge->onText(data, length);
    } catch (...) {
      recordFailure(bridge->error, "the SEARCH response reader");
      return NE_XML_ABORT;
    }
  }
  static int end(void* userdata, int, const char* nspace, const char* name) {
    auto* bridge = static_cast<SaxBridge*>(userdata);
    try {
      return bridge->onEnd(nspace, name);
    } catch (...) {
      recordFailure(bridge->error, "the SEARCH response reader");
      return NE_XML_ABORT;
    }
  }
};

// Only the path is escaped for XML here, on top of its URL escaping. select and where go in as
// markup, so a caller must escape the values it places in them, as getResourcePathFromServerId
// does with the item id. Both may use the prefixes D and PV declared on the root.
std::string searchBody(const std::string& select, const std::string& escapedPath, const char* depth,
                       const std::string& where) {
  return fmt::format(
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<D:searchrequest xmlns:D=\"DAV:\" xmlns:PV=\"{0}\">\n"
      "<D:basicsearch>\n"
      "<D:select><D:prop>{1}</D:prop></D:select>\n"
      "<D:from><D:scope><D:href>{2}</D:href><D:depth>{3}</D:depth></D:scope></D:from>\n"
      "<D:where>{4}</D:where>\n"
      "</D:basicsearch>\n"
      "</D:searchrequest>\n",
      PVVendorNamespace, select, ov::xml::escape(escapedPath), depth, where);
}

}  // namespace

namespace {

struct PropfindFree {
  void operator()(ne_propfind_handler* handler) const { ne_propfind_destroy(handler); }
};

// neon's text for an answer its XML parser refused.
bool isParseFailure(const std::string& text) {
  return text.find("XML parse error") != std::string::npos;
}

// Accepts each element, so the parser descends through the whole document and checks it all; a
// declined element would have its content passed over.
int acceptAll(void*, int, const char*, const char*, const char**) { return 1; }

// Whether neon's XML parser reads `document` to its end without a fault.
bool isWellFormed(const std::string& document) {
  std::unique_ptr<ne_xml_parser, ParserFree> parser(ne_xml_create());
  ne_xml_push_handler(parser.get(), &acceptAll, nullptr, nullptr, nullptr);
  if (ne_xml_parse(parser.get(), document.data(), document.size()) != 0) return false;
  // The empty block tells the parser that the input has ended. Without it a document that stops in
  // the middle of an element would pass, since more input could still follow.
  return ne_xml_parse(parser.get(), "", 0) == 0;
}

// A text for the log: bytes below 0x20 and 0x7F written as "\xNN".
std::string printable(const std::string& text) {
  std::string out;
  // The unsigned type keeps the bytes of UTF-8 characters at 0x80 and above, so they are not taken
  // for control characters and are copied as they are. A line feed becomes "\x0A" and cannot break
  // a log line.
  for (unsigned char c : text) {
    if (c < 0x20 || c == 0x7F) {
      out += fmt::format("\\x{0:02X}", static_cast<unsigned>(c));
    } else {
      out.push_back(static_cast<char>(c));
    }
  }
  return out;
}

// A neon body reader that appends to a std::string, up to kMaxBody bytes.
struct BodyReader {
  static constexpr size_t kMaxBody = 512u * 1024u * 1024u;
  std::string body;
  bool tooLong = false;
  static int read(void* userdata, const char* block, size_t length) {
    auto* reader = static_cast<BodyReader*>(userdata);
    // Tested before appending, so body never grows past the limit. A result other than zero makes
    // neon give up the response, and tooLong records that the limit was the cause.
    if (reader->body.size() + length > kMaxBody) {
      reader->tooLong = true;
      return -1;
    }
    try {
      reader->body.append(block, length);
    } catch (...) {
      return -1;
    }
    return 0;
  }
};

// Keeps the records of one answer whose response could be read, `shapes` being what a
// meter saw of the same answer's responses, in the same order: a response without a
// propstat (no properties: a status alone) or whose href is no readable address is left
// out, its href added to `unread` and logged once. When the two do not pair up, every
// record is kept and the answer counts as not read whole.
template <class Record>
std::vector<PVWebdavResource> keepReadable(std::vector<Record>& records,
                                           const std::vector<PVMultiStatusMeter::Response>& shapes,
                                           const std::string& escapedPath,
                                           std::vector<std::string>& unread) {
  // Lets the one function serve both record types. The branch is chosen at compile time, because
  // only the listed record has a resource member.
  auto resourceOf = [](Record& record) -> PVWebdavResource& {
    if constexpr (std::is_same<Record, PVWebdavListedResource>::value) {
      return record.resource;
    } else {
      return record;
    }
  };
  std::vector<PVWebdavResource> out;
  out.reserve(records.size());
  // With different counts the index no longer links a record to its response, and a good record
  // could be dropped for a neighbour's fault. So nothing is filtered, and unread gets a text such
  // as "3 of 4 responses read" instead of an address.
  if (records.size() != shapes.size()) {
    unread.push_back(fmt::format("{0} of {1} responses read", records.size(), shapes.size()));
    for (Record& record : records) out.push_back(std::move(resourceOf(record)));
    return out;
  }
  for (size_t i = 0; i < records.size(); ++i) {
    PVWebdavResource& resource = resourceOf(records[i]);
    if (shapes[i].propstat && PVWebdavListing::isReadableHref(resource.href)) {
      // The resource is moved, so the records passed in are used up after this call.
      out.push_back(std::move(resource));
      continue;
    }
    // The address as the record has it is preferred; the meter's copy stands in when the record
    // has none.
    const std::string href = printable(resource.href.empty() ? shapes[i].href : resource.href);
    unread.push_back(href);
    if (ov::OVLogOnce::first("Listing: unreadable entry " + escapedPath + " " + href)) {
      OV_LOG(ov::OV_LOG_ERROR, "PROPFIND({0}): an entry could not be read: {1}\n", escapedPath,
             href);
    }
  }
  return out;
}

// Whether neon's multi-status reader made one record for every response of an answer:
// it silently passes over a response without a propstat and one whose href it cannot
// parse, and reads an href holding "?" or "#" as a shorter address.
bool neonReadEvery(const std::vector<PVMultiStatusMeter::Response>& shapes, size_t records) {
  // The count alone is not enough: an href that neon cut at a "?" still yields a record, which
  // only the check of each address in the loop finds out. An answer with no responses and no
  // records passes.
  if (shapes.size() != records) return false;
  for (const PVMultiStatusMeter::Response& shape : shapes) {
    if (!shape.propstat || !PVWebdavListing::isStrictHref(shape.href)) return false;
  }
  return true;
}

// A PROPFIND whose answer neon's parser refused, sent again on `session` and read one
// DAV:response at a time: a response that is not well-formed XML (a name holding a
// control character, say) is left out, named in `unread` and logged once, and the rest
// is read by our own reader (a failure inside it goes to `callbackError`), as
// keepReadable keeps them. Nothing when the request fails, or when the answer does not
// split into whole responses (one cut short, say).
std::optional<std::vector<PVWebdavResource>> readWellFormedPart(
    ne_session* session, std::string* callbackError, const std::string& escapedPath, int depth,
    const ne_propname* properties, std::vector<std::string>& unread) {
  std::string select;
  for (const ne_propname* name = properties; name && name->name; ++name) {
    // The element name is written as it stands, while the namespace is escaped because it sits
    // inside an attribute value.
    select += fmt::format("<{0} xmlns=\"{1}\"/>", name->name, ov::xml::escape(name->nspace));
  }
  const std::string request =
      "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
      "<propfind xmlns=\"DAV:\"><prop>" +
      select + "</prop></propfind>\n";
  BodyReader reader;
  {
    std::unique_ptr<ne_request, RequestFree> sent(
        ne_request_create(session, "PROPFIND", escapedPath.c_str()));
    ne_add_request_header(sent.get(), "Depth",
                          depth == NE_DEPTH_INFINITE ? "infinity" : std::to_string(depth).c_str());
    ne_add_request_header(sent.get(), "Content-Type", "application/xml");
    ne_set_request_body_buffer(sent.get(), request.data(), request.size());
    // The body is only collected for a 207, the multi-status answer, and the check below accepts
    // no other code, so an error page is never split as if it were a listing.
    ne_add_response_body_reader(sent.get(), ne_accept_207, &BodyReader::read, &reader);
    const int result = ne_request_dispatch(sent.get());
    if (result != NE_OK || ne_get_status(sent.get())->code != 207 || reader.tooLong) {
      return std::nullopt;
    }
  }
  const std::optional<PVMultiStatusParts> parts = PVMultiStatusParts::split(reader.body);
  reader.body.clear();
  if (!parts || parts->children.empty()) return std::nullopt;
  std::string document = parts->head;
  for (size_t i = 0; i < parts->children.size(); ++i) {
    const std::string& child = parts->children[i];
    // Each response is tried between the answer's own head and tail, so a fault in one rejects
    // that one alone. With three responses and a bad second, the document becomes the head, the
    // first, the third and the tail.
    if (isWellFormed(parts->head + child + parts->tail)) {
      document += child;
      continue;
    }
    // No parser can read this entry, so its address is taken from the raw text. When none is found
    // a fixed phrase goes into unread, so the gap is still reported.
    const std::string href = printable(PVMultiStatusParts::textOf(child, "href"));
    unread.push_back(href.empty() ? std::string("an entry that is not well-formed") : href);
    if (ov::OVLogOnce::first("Listing: not well-formed entry " + escapedPath + " " + href)) {
      OV_LOG(ov::OV_LOG_ERROR,
             "PROPFIND({0}): left out an entry that is not well-formed XML: {1}\n", escapedPath,
             href);
    }
  }
  document += parts->tail;

  ov::xml::OVXmlSAX sax;
  std::vector<PVWebdavListedResource> listed;
  sax.handler()->addExtraction("/multistatus/response", listed);
  // The bridge points to sax and the parser points to the bridge, so they are declared in this
  // order and destroyed in the reverse one.
  SaxBridge bridge{&sax, callbackError};
  std::unique_ptr<ne_xml_parser, ParserFree> parser(ne_xml_create());
  ne_xml_push_handler(parser.get(), &SaxBridge::start, &SaxBridge::cdata, &SaxBridge::end, &bridge);
  const bool read = ne_xml_parse(parser.get(), document.data(), document.size()) == 0 &&
                    ne_xml_parse(parser.get(), "", 0) == 0;
  // When each response was left out there are no records, and that is reported as a failure and
  // not as an empty folder.
  if (!read || listed.empty()) return std::nullopt;
  // The meter gets the rebuilt document and not the answer as received, so its responses match the
  // records one by one in keepReadable.
  PVMultiStatusMeter meter;
  meter.feed(document.data(), document.size());
  return keepReadable(listed, meter.responses(), escapedPath, unread);
}

}  // namespace

// Sends a PROPFIND through neon's own reader, which calls results for the responses it can read.
// Along with it a meter sees the same bytes and notes the responses as the server sent them, so
// that a caller can compare the two. A null properties asks for all properties. The caller must
// still check the returned code and raise a failure kept by its callback.
int PVWebdavClient::simplePropfind(const std::string& escapedPath, int depth,
                                   const ne_propname* properties, ne_props_result results,
                                   void* userdata,
                                   std::vector<PVMultiStatusMeter::Response>* responses) const {
  std::unique_ptr<ne_propfind_handler, PropfindFree> handler(
      ne_propfind_create(session(), escapedPath.c_str(), depth));
  PVMultiStatusMeter meter;
  ne_add_response_body_reader(ne_propfind_get_request(handler.get()), ne_accept_207,
                              &PVMultiStatusMeter::read, &meter);
  const int result = properties != nullptr
                         ? ne_propfind_named(handler.get(), properties, results, userdata)
                         : ne_propfind_allprop(handler.get(), results, userdata);
  // Ends the request, which holds a pointer to the meter, while the meter still exists.
  handler.reset();
  if (meter.longest() > kMaxReadableHref) {
    // What the callbacks saw is a listing with entries cut short or missing: it is not
    // read at all, so nothing in it can pass for deleted on the server.
    _callbackError.clear();
    throw PVException(fmt::format("PROPFIND({0}): the answer names an address of {1} bytes, "
                                  "longer than the {2} that can be read",
                                  escapedPath, meter.longest(), kMaxReadableHref),
                      kAddressTooLongCode);
  }
  if (responses) *responses = meter.responses();
  return result;
}

// Sends the same kind of request as simplePropfind but reads the answer through search and
// SaxBridge. This is the second attempt of listOneLevel and listTree, for answers in which neon
// skipped or shortened an entry.
std::vector<PVWebdavResource> PVWebdavClient::readPropfind(const std::string& escapedPath,
                                                           int depth, const ne_propname* properties,
                                                           bool tolerate404,
                                                           std::vector<std::string>& unread) const {
  std::string select;
  for (const ne_propname* name = properties; name && name->name; ++name) {
    select += fmt::format("<{0} xmlns=\"{1}\"/>", name->name, ov::xml::escape(name->nspace));
  }
  const std::string body =
      "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
      "<propfind xmlns=\"DAV:\"><prop>" +
      select + "</prop></propfind>\n";
  std::vector<PVWebdavListedResource> listed;
  PVMultiStatusMeter meter;
  int status = 0;
  bool success = false;
  const int result =
      search(escapedPath, body, listed, &status, &success, "PROPFIND",
             depth == NE_DEPTH_INFINITE ? "infinity" : std::to_string(depth).c_str(), &meter);
  // Comes before the check of success, because a failed callback aborts the parse and so makes the
  // request fail too; the recorded cause says more than neon's text about the abort.
  raiseCallbackError();
  if (!success) {
    // A refused certificate is sorted out first, so it is not reported as an ordinary request
    // error.
    throwIfCertificateRefused(_session, "PROPFIND(" + escapedPath + ")");
    const std::string text = ne_get_error(_session);
    if (result == NE_AUTH || status == 401) {
      throw PVAuthenticationException(
          fmt::format("ErrMsg3: {0}({1}): [{2}] {3}", "PROPFIND", escapedPath, status, text), 3);
    }
    if (status == 404) {
      // A missing collection counts as empty only if the caller asked for that; each other failure
      // is thrown.
      if (tolerate404) return {};
      throw PVNotFoundException(
          fmt::format("ErrMsg4: {0}({1}): [{2}] {3}", "PROPFIND", escapedPath, status, text),
          result);
    }
    throw PVException(
        fmt::format("ErrMsg4: {0}({1}): [{2}] {3}", "PROPFIND", escapedPath, status, text), result);
  }
  return keepReadable(listed, meter.responses(), escapedPath, unread);
}

// A missing folder gives an empty list here, while lsExisting throws PVNotFoundException for it.
// Both return the records alone, as tree and dirTree do; a caller that must know whether entries
// were left out has to use listing and look at unread.
std::vector<PVWebdavResource> PVWebdavClient::ls(const std::string& path, bool skipSelf) const {
  return listing(path, Children).records(skipSelf);
}

std::vector<PVWebdavResource> PVWebdavClient::lsExisting(const std::string& path,
                                                         bool skipSelf) const {
  return listing(path, ExistingChildren).records(skipSelf);
}

std::vector<PVWebdavResource> PVWebdavClient::tree(const std::string& path, bool skipSelf) const {
  return listing(path, Subtree).records(skipSelf);
}

// Differs from tree in the request: the server is asked by a SEARCH for collections only, where
// tree fetches the whole subtree with PROPFIND.
std::vector<PVWebdavResource> PVWebdavClient::dirTree(const std::string& path,
                                                      bool skipSelf) const {
  return listing(path, Collections).records(skipSelf);
}

// The common way in for the four methods above: the kind selects the request, and split then
// arranges the records relative to path. The texts gathered in unread on the way are handed over
// with the result.
PVWebdavListing PVWebdavClient::listing(const std::string& path, ListingKind kind) const {
  std::vector<std::string> unread;
  std::vector<PVWebdavResource> records;
  switch (kind) {
    case Children:
    case ExistingChildren:
      // The two kinds share a request and differ in one flag, which is true for ExistingChildren
      // and turns a 404 into an exception.
      records = listOneLevel(path, kind == ExistingChildren, unread);
      break;
    case Subtree:
      records = listTree(path, unread);
      break;
    case Collections:
      records = listCollections(path, unread);
      break;
  }
  PVWebdavListing out = PVWebdavListing::split(std::move(records), path);
  out.unread = std::move(unread);
  return out;
}

// Tries neon's reader first and falls back in two ways. A malformed answer is fetched again and
// read entry by entry; an answer with a skipped, shortened or overlong address is fetched again by
// readPropfind. A normal folder therefore costs one request.
std::vector<PVWebdavResource> PVWebdavClient::listOneLevel(const std::string& path,
                                                           bool missingThrows,
                                                           std::vector<std::string>& unread) const {
  std::vector<PVWebdavResource> out;
  const std::string escaped = escapePath(path);
  std::string missing;
  bool reread = false;
  try {
    std::vector<PVMultiStatusMeter::Response> responses;
    const int result = simplePropfind(escaped, NE_DEPTH_ONE, PVWebdavResource::shortPropertyList(),
                                      &PVWebdavResource::getProps, &out, &responses);
    // Failures inside getProps are raised before the result is looked at, since they could have
    // left the records incomplete.
    raiseCallbackError();
    if (!checkRequestResult("ls", escaped, result, _session, "404")) {
      // A time-out or a connection failure says nothing about the collection; a 404 is
      // the server's answer that it does not exist.
      const std::string text = ne_get_error(_session);
      const bool answered = result != NE_TIMEOUT && result != NE_CONNECT;
      // An exception for a missing folder needs all three: the caller wants it, the server did
      // answer, and the answer was a 404. Otherwise the records that arrived are returned.
      if (!missingThrows || !answered || !hasStatus(text, "404")) {
        // What came before the failure is no whole listing.
        if (!out.empty()) unread.push_back("the rest of an answer that ended early");
        return out;
      }
      missing = fmt::format("ErrMsg5: {0}({1}): [{2}] {3}", "ls", escaped, result, text);
    } else {
      // Relies on getProps adding one record for each response that neon reports.
      reread = !neonReadEvery(responses, out.size());
    }
  } catch (const PVException& error) {
    if (error.getCode() == kAddressTooLongCode) {
      // An address neon cannot read whole: the listing is read again by our own reader.
      reread = true;
    } else {
      // An entry that is not well-formed XML is left out; the rest of the folder is listed.
      if (!isParseFailure(error.what())) throw;
      std::optional<std::vector<PVWebdavResource>> part =
          readWellFormedPart(session(), &_callbackError, escaped, NE_DEPTH_ONE,
                             PVWebdavResource::shortPropertyList(), unread);
      raiseCallbackError();
      // With nothing to salvage, the plain throw passes on the first exception, so the caller sees
      // the parse error and not a vague second one.
      if (!part) throw;
      out = std::move(*part);
    }
  }
  // Thrown only here, outside the try block, so that the handler above, which sorts out errors of
  // the reading, has no part in it.
  if (!missing.empty()) throw PVNotFoundException(missing, 0);
  if (reread) {
    // An entry neon passed over or misread: the answer is read again by our own reader,
    // which reads an address it can and names the entries it cannot.
    out = readPropfind(escaped, NE_DEPTH_ONE, PVWebdavResource::shortPropertyList(), !missingThrows,
                       unread);
  }
  return out;
}

// Has the same two fallbacks as listOneLevel, but for the whole subtree and with the full property
// list. A request error is thrown by throwRequestError, and the second attempt does not tolerate a
// 404 either.
std::vector<PVWebdavResource> PVWebdavClient::listTree(const std::string& path,
                                                       std::vector<std::string>& unread) const {
  std::vector<PVWebdavResource> out;
  const std::string escaped = escapePath(path);
  bool reread = false;
  try {
    std::vector<PVMultiStatusMeter::Response> responses;
    const int result =
        simplePropfind(escaped, NE_DEPTH_INFINITE, PVWebdavResource::fullPropertyList(),
                       &PVWebdavResource::getProps, &out, &responses);
    raiseCallbackError();
    throwRequestError("tree", escaped, result, _session);
    reread = !neonReadEvery(responses, out.size());
  } catch (const PVException& error) {
    if (error.getCode() == kAddressTooLongCode) {
      // The handler only sets the flag; the second request is sent after the try block, so its own
      // exceptions do not come back into this handler.
      reread = true;
    } else {
      if (!isParseFailure(error.what())) throw;
      std::optional<std::vector<PVWebdavResource>> part =
          readWellFormedPart(session(), &_callbackError, escaped, NE_DEPTH_INFINITE,
                             PVWebdavResource::fullPropertyList(), unread);
      raiseCallbackError();
      if (!part) throw;
      out = std::move(*part);
    }
  }
  if (reread) {
    out = readPropfind(escaped, NE_DEPTH_INFINITE, PVWebdavResource::fullPropertyList(), false,
                       unread);
  }
  return out;
}

// Sends one request and has its answer extracted into target, which can be a vector of records or
// a single one. It does not judge failures: status and success are filled in, neon's code is
// returned, and the caller must call raiseCallbackError and then check success.
template <class Target>
int PVWebdavClient::search(const std::string& escapedPath, const std::string& body, Target& target,
                           int* status, bool* success, const char* method, const char* depth,
                           PVMultiStatusMeter* meter) const {
  ov::xml::OVXmlSAX sax;
  sax.handler()->addExtraction("/multistatus/response", target);
  SaxBridge bridge{&sax, &_callbackError};
  std::unique_ptr<ne_xml_parser, ParserFree> parser(ne_xml_create());
  ne_xml_push_handler(parser.get(), &SaxBridge::start, &SaxBridge::cdata, &SaxBridge::end, &bridge);
  std::unique_ptr<ne_request, RequestFree> request(
      ne_request_create(session(), method, escapedPath.c_str()));
  // A SEARCH names its depth within the body, so its callers pass none; a PROPFIND needs the
  // header.
  if (depth != nullptr) ne_add_request_header(request.get(), "Depth", depth);
  ne_add_request_header(request.get(), "Content-Type", "application/xml");
  ne_set_request_body_buffer(request.get(), body.data(), body.size());
  if (meter) {
    // The meter reads the same 207 answer next to the parser, so its responses come in the order
    // of the extracted records. It belongs to the caller and must outlive the request.
    ne_add_response_body_reader(request.get(), ne_accept_207, &PVMultiStatusMeter::read, meter);
  }
  const int result = ne_xml_dispatch_request(request.get(), parser.get());
  // This points into the request, so code and class are copied out before the request is destroyed
  // on return. Success needs both a completed request and a 2xx status.
  const ne_status* answer = ne_get_status(request.get());
  *status = answer->code;
  *success = result == NE_OK && answer->klass == 2;
  return result;
}

std::vector<PVWebdavResource> PVWebdavClient::listCollections(
    const std::string& path, std::vector<std::string>& unread) const {
  std::vector<PVWebdavResource> out;
  const std::string escaped = escapePath(path);
  const std::string body = searchBody(
      "<D:resourcetype/><D:getcontenttype/><D:displayname/><D:getetag/><D:getlastmodified/>"
      "<PV:collectionid/><PV:collectionowner/>",
      escaped, "infinity", "<D:is-collection/>");
  PVMultiStatusMeter meter;
  int status = 0;
  bool success = false;
  const int result = search(escaped, body, out, &status, &success, "SEARCH", nullptr, &meter);
  // Same order as in readPropfind: first the failure of a callback, then a refused certificate,
  // then a refused login, then the general error.
  raiseCallbackError();
  if (!success) {
    throwIfCertificateRefused(_session, "dirTree(" + escaped + ")");
    const std::string text = ne_get_error(_session);
    if (result == NE_AUTH || status == 401) {
      throw PVAuthenticationException(
          fmt::format("ErrMsg1: {0}({1}): [{2}] {3}", "dirTree", escaped, status, text), result);
    }
    throw PVException(fmt::format("ErrMsg2: {0}({1}): [{2}] {3}", "dirTree", escaped, status, text),
                      result);
  }
  return keepReadable(out, meter.responses(), escaped, unread);
}

// The map is both question and answer. Its keys, pairs of namespace and name, say what to ask for,
// and each value is filled with the decoded resource path and the text of the property there. The
// results are found in the map, as the returned vector is empty.
std::vector<PVWebdavResource> PVWebdavClient::propfind(
    const std::string& path,
    std::map<std::pair<std::string, std::string>, std::map<std::string, std::string>>& properties,
    bool /*unused*/) const {
  using Properties =
      std::map<std::pair<std::string, std::string>, std::map<std::string, std::string>>;
  std::vector<ne_propname> names;
  // An empty map leaves names empty as well, and simplePropfind is then given null and asks for
  // all properties; the callback creates the keys as they arrive.
  if (!properties.empty()) {
    // This entry must be in the map before the loop, which reads the names from it. Values it held
    // from an earlier call are dropped.
    properties[{"DAV:", "displayname"}].clear();
    for (const auto& entry : properties) {
      // These pointers refer to the strings in the map's keys. They stay valid when the callback
      // inserts further keys, because a std::map does not move its elements.
      names.push_back({entry.first.first.c_str(), entry.first.second.c_str()});
    }
    names.push_back({nullptr, nullptr});
  }

  struct Reader {
    Properties* properties;
    std::string* error;
    std::string resource;
    static int property(void* userdata, const ne_propname* name, const char* value,
                        const ne_status*) {
      auto* reader = static_cast<Reader*>(userdata);
      try {
        const std::pair<std::string, std::string> key(name->nspace ? name->nspace : "",
                                                      name->name ? name->name : "");
        // neon passes no value for a property the server could not give, so such a property
        // appears in the map with an empty text.
        std::string text = value ? value : "";
        std::string href;
        // A value that wraps an address is stored as the bare address; others are stored as text
        // without the white space around them.
        if (PVWebdavClient::hrefOnOwnLine(text, false, href)) {
          (*reader->properties)[key][reader->resource] = href;
        } else {
          ov::OVString::trim(text, [](unsigned char c) { return std::isspace(c) != 0; });
          (*reader->properties)[key][reader->resource] = text;
        }
        return 0;
      } catch (...) {
        recordFailure(reader->error, "the PROPFIND result reader");
        // A result other than zero stops the iteration over this resource's properties.
        return 1;
      }
    }
    static void results(void* userdata, const ne_uri* uri, const ne_prop_result_set* set) {
      auto* reader = static_cast<Reader*>(userdata);
      try {
        // Must be set before the iteration starts, because property files each value under this
        // path.
        reader->resource = responsePath(uri);
        ne_propset_iterate(set, &Reader::property, reader);
      } catch (...) {
        recordFailure(reader->error, "the PROPFIND result reader");
      }
    }
  };
  Reader reader{&properties, &_callbackError, std::string()};
  const std::string escaped = escapePath(path);
  const int result = simplePropfind(escaped, NE_DEPTH_ONE, names.empty() ? nullptr : names.data(),
                                    &Reader::results, &reader);
  raiseCallbackError();
  checkRequestResult("ls-ext", escaped, result, _session, "404");
  return {};
}

std::unordered_set<std::string> PVWebdavClient::getDefaultRoots() const {
  static const ne_propname kNames[] = {
      {"DAV:", "displayname"}, {PVVendorNamespace, "default-files-URL"}, {nullptr, nullptr}};
  struct Reader {
    std::unordered_set<std::string>* roots;
    std::string* error;
    static void results(void* userdata, const ne_uri*, const ne_prop_result_set* set) {
      auto* reader = static_cast<Reader*>(userdata);
      try {
        // The index must match the position of the property in kNames; displayname at index 0 is
        // requested too but not read here.
        const char* value = ne_propset_value(set, &kNames[1]);
        std::string href;
        // Kept decoded, as every listed path is: a name holding "@" or a blank must
        // compare equal to the same folder met in a listing.
        if (value && PVWebdavClient::hrefOnOwnLine(value, true, href)) {
          // A set is filled, so a root reported by several responses appears once.
          reader->roots->insert(PVWebdavResource::percentDecode(href));
        }
      } catch (...) {
        recordFailure(reader->error, "the default roots reader");
      }
    }
  };
  std::unordered_set<std::string> roots;
  Reader reader{&roots, &_callbackError};
  const std::string escaped = escapePath(kUsersPath + _user + "/");
  // Asks through the whole subtree of the user's entry, so the property is found at whatever level
  // the server reports it.
  const int result = simplePropfind(escaped, NE_DEPTH_INFINITE, kNames, &Reader::results, &reader);
  raiseCallbackError();
  throwRequestError("getDefaultRoots", escaped, result, _session);
  return roots;
}

// Returns pairs of user name and display name, one for each entry that reports a display name.
// Entries without one are left out.
std::vector<std::pair<std::string, std::string>> PVWebdavClient::getAllUsers() {
  static const ne_propname kNames[] = {{"DAV:", "displayname"}, {nullptr, nullptr}};
  using Users = std::vector<std::pair<std::string, std::string>>;
  struct Reader {
    Users* users;
    std::string* error;
    static void results(void* userdata, const ne_uri* uri, const ne_prop_result_set* set) {
      auto* reader = static_cast<Reader*>(userdata);
      try {
        std::string path = uri && uri->path ? uri->path : "";
        const std::string prefix = kUsersPath;
        // The users collection's own entry names no user, with or without its slash.
        if (path == prefix || path + "/" == prefix) return;
        // For "/webdav/users/a%2Bb/" this leaves "a%2Bb/", decoding gives "a+b/", and removing the
        // slash gives the user "a+b".
        if (path.compare(0, prefix.size(), prefix) == 0) path.erase(0, prefix.size());
        // Percent-decoding only: a "+" in a user name is the name's own character.
        std::string user = PVWebdavResource::percentDecode(path);
        if (!user.empty() && user.back() == '/') user.pop_back();
        const char* name = ne_propset_value(set, &kNames[0]);
        if (name) reader->users->emplace_back(user, name);
      } catch (...) {
        recordFailure(reader->error, "the users reader");
      }
    }
  };
  Users users;
  Reader reader{&users, &_callbackError};
  const std::string escaped = escapePath(kUsersPath);
  const int result = simplePropfind(escaped, NE_DEPTH_ONE, kNames, &Reader::results, &reader);
  raiseCallbackError();
  throwRequestError("getAllUsers", escaped, result, _session);
  return users;
}

std::string PVWebdavClient::getShareLink(const std::string& path) const {
  static const ne_propname kNames[] = {
      {"DAV:", "displayname"}, {PVVendorNamespace, "filepublicurl"}, {nullptr, nullptr}};
  struct Reader {
    std::string* link;
    std::string* error;
    static void results(void* userdata, const ne_uri*, const ne_prop_result_set* set) {
      auto* reader = static_cast<Reader*>(userdata);
      try {
        const char* value = ne_propset_value(set, &kNames[1]);
        // Stored as the server sent it, without decoding. When no response carries the property
        // the link stays empty, and that is returned without an error.
        if (value) *reader->link = value;
      } catch (...) {
        recordFailure(reader->error, "the share link reader");
      }
    }
  };
  std::string link;
  Reader reader{&link, &_callbackError};
  const std::string escaped = escapePath(path);
  const int result = simplePropfind(escaped, NE_DEPTH_ONE, kNames, &Reader::results, &reader);
  raiseCallbackError();
  throwRequestError("getShareLink", escaped, result, _session);
  return link;
}

// Takes the address out of a flattened DAV:href. "\n<DAV:href xmlns='DAV:'>/a/</DAV:href>\n" gives
// "/a/". With davDeclaration the opening tag must read exactly like that, otherwise it may hold
// other attributes. href is written only when the result is true.
bool PVWebdavClient::hrefOnOwnLine(const std::string& value, bool davDeclaration,
                                   std::string& href) {
  // The value is "\n" + line + "\n" + tail, with no other line feed.
  if (value.empty() || value[0] != '\n') return false;
  const size_t lineEnd = value.find('\n', 1);
  // Rejects a value whose line is never closed and one with a third line feed, such as a value
  // listing several addresses on lines of their own. Text after the second line feed is allowed.
  if (lineEnd == std::string::npos || value.find('\n', lineEnd + 1) != std::string::npos) {
    return false;
  }
  static const std::string kClose = "</DAV:href>";
  std::string line = value.substr(1, lineEnd - 1);
  if (line.size() < kClose.size() ||
      line.compare(line.size() - kClose.size(), kClose.size(), kClose) != 0) {
    return false;
  }
  line.erase(line.size() - kClose.size());
  // Leftmost-longest as a backtracking matcher reads "<open>(.+)" with a greedy prefix:
  // the last opening tag that still leaves a non-empty text wins, and within the tag the
  // last ">" that does.
  const std::string open = davDeclaration ? "<DAV:href xmlns='DAV:'>" : "<DAV:href";
  // Goes from the last opening tag to earlier ones. The test for position 0 stops the search
  // there, where at - 1 would wrap around to the largest value and start over.
  for (size_t at = line.rfind(open); at != std::string::npos;
       at = at == 0 ? std::string::npos : line.rfind(open, at - 1)) {
    size_t textStart = at + open.size();
    if (!davDeclaration) {
      if (line.size() < 2) continue;
      // Starting at the last character but one makes sure that something follows the ">" found. In
      // "<DAV:href>/x>" the final ">" at index 12 is passed over, the one at 9 is used, and the
      // text is "/x>".
      const size_t gt = line.rfind('>', line.size() - 2);
      // A ">" that lies before the end of the tag's name belongs to something earlier, so this
      // opening tag has no usable text.
      if (gt == std::string::npos || gt < textStart) continue;
      textStart = gt + 1;
    }
    if (textStart >= line.size()) continue;
    href = line.substr(textStart);
    return true;
  }
  return false;
}

// Looks for the item with this id in the scope and its direct level only. The target is a single
// record and not a list, and any failure is thrown as a PVException with code 0.
PVWebdavResource PVWebdavClient::getResourcePathFromServerId(const std::string& itemId,
                                                             const std::string& scopePath) {
  PVWebdavResource out;
  const std::string escaped = escapePath(scopePath);
  const std::string body = searchBody(
      "<D:resourcetype/><D:getcontenttype/><PV:collectionid/><PV:collectionowner/>", escaped, "1",
      "<D:equal><D:prop><PV:itemid/></D:prop><D:literal>" + ov::xml::escape(itemId) +
          "</D:literal></D:equal>");
  int status = 0;
  bool success = false;
  search(escaped, body, out, &status, &success);
  raiseCallbackError();
  if (!success) {
    throw PVException(fmt::format("dirTree({0}): {1}", escaped, ne_get_error(_session)), 0);
  }
  return out;
}

// Differs from getResourcePathFromServerId in three ways: it searches the whole depth of the
// scope, accepts collections only, and returns a list, which is empty when nothing matches.
std::vector<PVWebdavResource> PVWebdavClient::findCollectionsById(
    const std::string& itemId, const std::string& scopePath) const {
  std::vector<PVWebdavResource> out;
  const std::string escaped = escapePath(scopePath);
  const std::string body = searchBody(
      "<D:resourcetype/><D:displayname/><D:getetag/><D:getlastmodified/><PV:collectionid/>"
      "<PV:collectionowner/>",
      escaped, "infinity",
      "<D:and><D:is-collection/><D:equal><D:prop><PV:itemid/></D:prop><D:literal>" +
          ov::xml::escape(itemId) + "</D:literal></D:equal></D:and>");
  int status = 0;
  bool success = false;
  const int result = search(escaped, body, out, &status, &success);
  raiseCallbackError();
  if (!success) {
    throwIfCertificateRefused(_session, "findCollectionsById(" + escaped + ")");
    const std::string text = ne_get_error(_session);
    if (result == NE_AUTH || status == 401) {
      throw PVAuthenticationException(
          fmt::format("findCollectionsById({0}): [{1}] {2}", escaped, status, text), result);
    }
    throw PVException(fmt::format("findCollectionsById({0}): [{1}] {2}", escaped, status, text),
                      result);
  }
  // Tags as the listings give them: without their quotes.
  for (PVWebdavResource& resource : out) {
    // Quotes are removed so that the tags can be compared with those of a listing, where "abc"
    // stands without them.
    ov::OVString::trim(resource.etag, [](unsigned char c) { return c == '"'; });
  }
  return out;
}

// Does not ask the server for the id but lists the collections under a chosen scope and returns
// the first whose owner and collection id both match. When none does, the result is a
// default-constructed resource and not an exception, so the caller must test for that.
PVWebdavResource PVWebdavClient::getResourcePathFromServerIdObsolete(
    const std::string& owner, const std::string& collectionId, const std::string& subPath) {
  const std::string home = "/webdav/" + owner + "/";
  std::string scope;
  // For another owner's collection without a given sub-path, the search is narrowed to the first
  // folder named in the id, or to the owner's home when the id names none apart from its last
  // part. In other cases the client's own root with subPath is searched.
  if (home != _rootPath && subPath.empty()) {
    const ov::fs::OVPath id(collectionId.c_str());
    const auto& dirs = id.getDirs();
    scope = !dirs.empty() && dirs.front() != id.getFileName() ? home + dirs.front() : home;
  } else {
    scope = _rootPath + subPath;
  }
  for (const auto& resource : dirTree(scope, true)) {
    // A record without a resource type is passed over even if its owner and id match.
    if (!resource.resourceType.empty() && resource.collectionOwner == owner &&
        resource.collectionId == collectionId) {
      return resource;
    }
  }
  return PVWebdavResource();
}
