/*
 * Turns the property values of a PROPFIND answer into plain records and answers questions about
 * them. As neon's result callback, getProps looks the values up by their position in the full
 * property list, decodes the path and appends a record through the constructor, which trims the
 * resource type and parses the size. The type tests search the flattened resource type text; the
 * last-modified text stays unparsed until getLastModified is called.
 */
#include "webdav/PVWebdavResource.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <iomanip>
#include <locale>
#include <sstream>
#include <vector>

#include "runtime/base/OVLog.h"
#include "runtime/base/OVLogIgnored.h"
#include "runtime/utils/OVString.h"
#include "webdav/PVNamespaces.h"

namespace {

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

uint64_t parseContentLength(const std::string& text) {
  if (text.empty()) return 0;
  const char* begin = text.c_str();
  char* end = nullptr;
  // strtoull sets errno on overflow but never clears it, so a leftover ERANGE would turn a good
  // length into 0.
  errno = 0;
  unsigned long long value = std::strtoull(begin, &end, 10);
  if (end == begin || errno == ERANGE) return 0;
  return static_cast<uint64_t>(value);
}

bool contains(const std::string& text, const char* part) {
  return text.find(part) != std::string::npos;
}

// getProps reads this list by index: its loop bound of 10 and each values[n] depend on the order
// here, so they must change together. The closing null pair is not counted in the 10.
const ne_propname kFullPropertyList[] = {{"DAV:", "resourcetype"},
                                         {"DAV:", "getlastmodified"},
                                         {"DAV:", "getcontenttype"},
                                         {"DAV:", "getetag"},
                                         {PVVendorNamespace, "filehash"},
                                         {"DAV:", "getcontentlength"},
                                         {PVVendorNamespace, "collectionowner"},
                                         {PVVendorNamespace, "collectionid"},
                                         {PVVendorNamespace, "filepublicurl"},
                                         {"DAV:", "displayname"},
                                         {nullptr, nullptr}};

// When getProps handles an answer to this shorter list, getcontenttype, filehash and filepublicurl
// are absent and their fields become empty.
const ne_propname kShortPropertyList[] = {{"DAV:", "resourcetype"},
                                          {"DAV:", "getlastmodified"},
                                          {"DAV:", "getetag"},
                                          {"DAV:", "getcontentlength"},
                                          {PVVendorNamespace, "collectionowner"},
                                          {PVVendorNamespace, "collectionid"},
                                          {"DAV:", "displayname"},
                                          {nullptr, nullptr}};

// The value of one property, or "" when the server did not give it with a 2xx status.
std::string propertyValue(const ne_prop_result_set* results, const ne_propname* name) {
  // The status is null for a property the response does not mention; the value is then null as
  // well and "" results. A 404 has klass 4 and stops at the test below.
  const ne_status* status = ne_propset_status(results, name);
  if (status && status->klass != 2) return "";
  const char* value = ne_propset_value(results, name);
  return value ? value : "";
}

}  // namespace

PVWebdavResource::PVWebdavResource(const std::string& href, const std::string& path,
                                   const std::string& resourceType, const std::string& lastModified,
                                   const std::string& contentType, const std::string& etag,
                                   const std::string& fileHash, const std::string& contentLength,
                                   const std::string& collectionOwner,
                                   const std::string& collectionId, const std::string& publicUrl,
                                   const std::string& displayName)
    : href(href),
      path(path),
      resourceType(resourceType),
      lastModified(lastModified),
      contentType(contentType),
      etag(etag),
      fileHash(fileHash),
      collectionOwner(collectionOwner),
      collectionId(collectionId),
      publicUrl(publicUrl),
      displayName(displayName),
      size(parseContentLength(contentLength)) {
  // The parameter of the same name hides the member, hence this->. A text of blanks only ends up
  // empty, so isDirectory is then false.
  if (!this->resourceType.empty()) {
    ov::OVString::trim(this->resourceType, [](unsigned char c) { return std::isspace(c) != 0; });
  }
}

bool PVWebdavResource::isDirectory() const { return !resourceType.empty(); }

bool PVWebdavResource::isAccountRoot() const { return contains(resourceType, "account-root"); }

bool PVWebdavResource::isFileCollection() const { return contains(resourceType, "filecollection"); }

bool PVWebdavResource::isUploadCollection() const {
  return contains(resourceType, "uploadcollection");
}

// A resource type that names only uploadcollection makes isDirectory true but this false.
bool PVWebdavResource::shouldDisplayDirectory() const {
  return isAccountRoot() || isFileCollection();
}

bool PVWebdavResource::isValid() const {
  return !href.empty() && !path.empty() && !resourceType.empty();
}

bool PVWebdavResource::getLastModified(struct tm* out) const {
  if (!out || lastModified.empty()) return false;
  char weekday[4] = {0};
  char month[4] = {0};
  char zone[9] = {0};
  int day = 0, year = 0, hour = 0, minute = 0, second = 0;
  // The widths leave room for the final null: 3 characters in a buffer of 4, 8 in one of 9. A full
  // weekday such as "Sunday," stops the scan where the comma is expected, so fewer than eight
  // parts are read.
  int read = std::sscanf(lastModified.c_str(), "%3s, %2d %3s %4d %2d:%2d:%2d %8s", weekday, &day,
                         month, &year, &hour, &minute, &second, zone);
  if (read != 8) return false;

  // The date is rebuilt as "Sun Nov 6 1994" for get_time. The classic locale keeps the year free
  // of digit grouping on the way out and makes the names English on the way in.
  std::ostringstream date;
  date.imbue(std::locale::classic());
  date << weekday << ' ' << month << ' ' << day << ' ' << year;
  std::istringstream input(date.str());
  input.imbue(std::locale::classic());
  input >> std::get_time(out, "%a %b %d %Y");
  // A weekday, month or day that cannot be read, or a time of day that does not exist,
  // is no date: a caller would store whatever the structure held before.
  if (input.fail() || hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 ||
      second > 60) {
    return false;
  }

  out->tm_hour = hour;
  out->tm_min = minute;
  out->tm_sec = second;
  out->tm_yday = -1;
  out->tm_isdst = -1;
  // With another zone, such as "+0100", the fields are filled but the result is false, as no
  // offset is applied.
  return std::strcmp(zone, "GMT") == 0 || std::strcmp(zone, "+0000") == 0;
}

std::string PVWebdavResource::percentDecode(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && hexValue(text[i + 1]) >= 0 &&
        hexValue(text[i + 2]) >= 0) {
      out.push_back(static_cast<char>(hexValue(text[i + 1]) * 16 + hexValue(text[i + 2])));
      // Skipping both digits keeps the decoding to one pass: "%2541" gives "%41", not "A".
      i += 2;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

const ne_propname* PVWebdavResource::fullPropertyList() { return kFullPropertyList; }

const ne_propname* PVWebdavResource::shortPropertyList() { return kShortPropertyList; }

void PVWebdavResource::getProps(void* userdata, const ne_uri* uri,
                                const ne_prop_result_set* results) {
  try {
    auto* list = static_cast<std::vector<PVWebdavResource>*>(userdata);
    if (!list || !uri || !results) return;
    std::string values[10];
    for (size_t i = 0; i < 10; ++i) values[i] = propertyValue(results, &kFullPropertyList[i]);
    // 0 resourcetype, 1 getlastmodified, 2 getcontenttype, 3 getetag, 4 filehash,
    // 5 getcontentlength, 6 collectionowner, 7 collectionid, 8 filepublicurl, 9 displayname
    std::string etag = values[3];
    ov::OVString::trim(etag, [](unsigned char c) { return c == '"'; });
    std::string host = uri->host ? uri->host : "";
    std::string path = PVWebdavResource::percentDecode(uri->path ? uri->path : "");
    // All twelve arguments are strings, so a swapped pair would compile unnoticed; the order must
    // follow the constructor's.
    list->emplace_back(host, path, values[0], values[1], values[2], etag, values[4], values[5],
                       values[6], values[7], values[8], values[9]);
  } catch (...) {  // nothing may be thrown through neon
    OV_LOG_IGNORED(ov::OV_LOG_ERROR, "reading a listing's entry");
  }
}
