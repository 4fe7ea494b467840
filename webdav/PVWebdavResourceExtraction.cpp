#include "webdav/PVWebdavResourceExtraction.h"

#include <ne_uri.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>

#include "runtime/utils/OVString.h"
#include "webdav/PVWebdavResource.h"

namespace {

// The element names below DAV:resourcetype; texts are never written.
struct ElementTree {
  std::map<std::string, std::unique_ptr<ElementTree>> children;

  void insert(const std::string& relativePath) {
    ElementTree* node = this;
    size_t start = 0;
    while (start <= relativePath.size()) {
      size_t end = relativePath.find('/', start);
      if (end == std::string::npos) end = relativePath.size();
      const std::string name = relativePath.substr(start, end - start);
      if (!name.empty()) {
        std::unique_ptr<ElementTree>& child = node->children[name];
        if (!child) child = std::make_unique<ElementTree>();
        node = child.get();
      }
      start = end + 1;
    }
  }

  std::string write() const {
    std::string out;
    for (const auto& child : children) {
      out += "<" + child.first + ">" + child.second->write() + "</" + child.first + ">";
    }
    return out;
  }
};

// The path part of an href: the href itself when it is a path, the path of the URL
// when the server wrote an absolute one. An absolute URL that is no strict URI (a name
// with "[" written unescaped) is cut after its authority all the same: what follows
// the first "/" there is the path.
std::string pathOfHref(const std::string& href) {
  if (href.empty() || href[0] == '/') return href;
  ne_uri uri;
  std::string path = href;
  if (ne_uri_parse(href.c_str(), &uri) == 0 && uri.scheme && uri.host) {
    path = uri.path && *uri.path ? uri.path : "/";
  } else {
    const size_t authority = href.find("://");
    const size_t scheme = href.find_first_of("/?#");
    if (authority != std::string::npos && authority > 0 && scheme == authority + 1) {
      const size_t slash = href.find('/', authority + 3);
      path = slash == std::string::npos ? "/" : href.substr(slash);
    }
  }
  ne_uri_free(&uri);
  return path;
}

}  // namespace

namespace ov {
namespace xml {

void OVXMLExtractionTraits<PVWebdavResource>::fill(const OVXMLAbstractExtractor& texts,
                                                   PVWebdavResource& target) {
  texts.get("/href", target.href);
  texts.get("/propstat/prop/collectionid", target.collectionId);
  texts.get("/propstat/prop/collectionowner", target.collectionOwner);
  texts.get("/propstat/prop/displayname", target.displayName);
  texts.get("/propstat/prop/getetag", target.etag);

  std::map<std::string, std::string> tree;
  texts.getTree("/propstat/prop/resourcetype", tree);
  ElementTree types;
  for (const auto& entry : tree) types.insert(entry.first);
  target.resourceType = types.write();

  target.path = PVWebdavResource::percentDecode(pathOfHref(target.href));
}

void OVXMLExtractionTraits<PVWebdavListedResource>::fill(const OVXMLAbstractExtractor& texts,
                                                         PVWebdavListedResource& target) {
  PVWebdavResource& record = target.resource;
  OVXMLExtractionTraits<PVWebdavResource>::fill(texts, record);
  ov::OVString::trim(record.etag, [](unsigned char c) { return c == '"'; });
  texts.get("/propstat/prop/getlastmodified", record.lastModified);
  texts.get("/propstat/prop/getcontenttype", record.contentType);
  texts.get("/propstat/prop/filehash", record.fileHash);
  texts.get("/propstat/prop/filepublicurl", record.publicUrl);
  std::string length;
  if (texts.get("/propstat/prop/getcontentlength", length)) {
    // Only digits count; anything else (or a number out of range) is no size.
    ov::OVString::trim(length, [](unsigned char c) { return std::isspace(c) != 0; });
    errno = 0;
    char* end = nullptr;
    const unsigned long long value = std::strtoull(length.c_str(), &end, 10);
    const bool digits = !length.empty() && length[0] != '-' && end && *end == '\0';
    record.size = digits && errno != ERANGE ? static_cast<uint64_t>(value) : 0;
  }
}

}  // namespace xml
}  // namespace ov
