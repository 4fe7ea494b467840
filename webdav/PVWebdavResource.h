#pragma once

#include <ne_props.h>
#include <ne_uri.h>

#include <cstdint>
#include <ctime>
#include <string>

#include "runtime/base/OVExport.h"

// One resource of the server's WebDAV file store as a request reported it. A plain
// value: copied and moved freely, no thread affinity.
//
// Property values from PROPFIND arrive in neon's flattened form: character data as
// received, and each child element written as "<" namespace-URI local-name, its
// attributes as " name='value'", ">", its content, "</" namespace-URI local-name ">".
// A plain collection's resource type therefore reads "<DAV:collection></DAV:collection>".
struct OV_API PVWebdavResource {
  // Every text empty, size 0.
  PVWebdavResource() = default;
  // Copies the texts; trims white space around a non-empty resource type. The
  // content length is read as base-10 strtoull reads it (leading blanks and a sign
  // allowed, digits up to the first other character); no digit or a value beyond
  // 64 bits gives 0. Never throws for bad server data.
  PVWebdavResource(const std::string& href, const std::string& path,
                   const std::string& resourceType, const std::string& lastModified,
                   const std::string& contentType, const std::string& etag,
                   const std::string& fileHash, const std::string& contentLength,
                   const std::string& collectionOwner, const std::string& collectionId,
                   const std::string& publicUrl, const std::string& displayName);

  // The resource type is not empty.
  bool isDirectory() const;
  // The resource type contains "account-root" (also "account-root-ancestor").
  bool isAccountRoot() const;
  bool isFileCollection() const;
  bool isUploadCollection() const;
  // The resource type contains "account-root" or "filecollection".
  bool shouldDisplayDirectory() const;
  // href, path and resource type are all non-empty.
  bool isValid() const;

  // Reads `lastModified` as an RFC 1123 date ("Sun, 06 Nov 1994 08:49:37 GMT") into the
  // weekday, month, day, year, hour, minute and second of `out`, in the classic locale;
  // tm_yday and tm_isdst become -1. True only when all eight parts were read and the
  // zone is "GMT" or "+0000". False for a null `out` or an empty text; fields already
  // written stay written. The time is the server's UTC time.
  bool getLastModified(struct tm* out) const;

  // The properties most requests ask for, in request order, each list ended by an
  // entry of two null pointers as neon expects. Static storage; never freed.
  // Full (10): resourcetype, getlastmodified, getcontenttype, getetag, vendor filehash,
  // getcontentlength, vendor collectionowner, vendor collectionid, vendor
  // filepublicurl, displayname.
  static const ne_propname* fullPropertyList();
  // Short (7): resourcetype, getlastmodified, getetag, getcontentlength, vendor
  // collectionowner, vendor collectionid, displayname.
  static const ne_propname* shortPropertyList();

  // The result callback for ne_simple_propfind; `userdata` is the
  // std::vector<PVWebdavResource> to append to. Reads the ten properties of the full
  // list (a property missing or answered with a non-2xx status gives ""), strips the
  // double quotes around the etag (a weak etag keeps its leading W/"), takes `href`
  // from the host of the resolved response URI and `path` from its path,
  // percent-decoded ("%" and two hexadecimal digits become that byte; anything else is
  // copied). Appends one record. Never throws into neon: a failure is logged and the
  // response is skipped.
  static void getProps(void* userdata, const ne_uri* uri, const ne_prop_result_set* results);

  // Percent-decoding of a server path: "%" and two hexadecimal digits become that byte;
  // anything else, "+" and a "%" without two digits included, is copied.
  static std::string percentDecode(const std::string& text);

  std::string href;
  std::string path;
  std::string resourceType;
  std::string lastModified;
  std::string contentType;
  std::string etag;
  std::string fileHash;
  std::string collectionOwner;
  std::string collectionId;
  std::string publicUrl;
  std::string displayName;
  uint64_t size = 0;
};
