#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "runtime/base/OVExport.h"
#include "webdav/PVWebdavResource.h"

// The answer to one listing request (PROPFIND depth 1 or infinity, or the collection
// SEARCH) as read: the listed collection's own entry, found by its href wherever the
// server put it, the other entries in the server's order, and what could not be read.
// A plain value; no thread affinity.
//
// The server's multi-status answer fixes no order, and an entry can be unreadable (an
// href that is no address, a response with no properties, a response that is not
// well-formed XML). A listing that lacks the collection's own entry, or left an entry
// out, is not whole: that an item is missing from it says nothing about the server.
struct OV_API PVWebdavListing {
  // The entry whose path is the request's path (normalisedPath of both); none when the
  // answer did not name the listed collection.
  std::optional<PVWebdavResource> self;
  // Every other entry read, in the server's order.
  std::vector<PVWebdavResource> entries;
  // The entries left out, each as the href the server wrote (or a description when it
  // wrote none), for the log.
  std::vector<std::string> unread;

  // The collection's own entry was found and no entry was left out.
  bool isWhole() const { return self.has_value() && unread.empty(); }

  // Splits the records of a request on `requestPath` (the unescaped server path): the
  // first record whose normalised path is the request's becomes `self`; a second one
  // names nothing new and is dropped; the others are `entries`.
  static PVWebdavListing split(std::vector<PVWebdavResource> records,
                               const std::string& requestPath);
  // The records as one list: the entries, after the collection's own entry unless
  // `skipSelf` (the own entry first, as callers of a plain listing expect).
  std::vector<PVWebdavResource> records(bool skipSelf) &&;

  // A server path for comparison: "." segments and empty segments dropped, ".." taking
  // the segment before it away, no trailing "/"; "/" for the root. Decoded paths only.
  static std::string normalisedPath(const std::string& path);
  // Whether neon's multi-status reader takes `href` (entities decoded, blanks around it
  // trimmed) for what it is: a URI reference that parses strictly and holds neither a
  // query nor a fragment (a name holding "?" or "#" written unescaped would otherwise
  // be read as a shorter name).
  static bool isStrictHref(const std::string& href);
  // Whether `href` can be read as an address at all: not empty, no "?" or "#", and no
  // control character. Unescaped characters that a strict URI forbids but that cannot
  // be mistaken for anything else ("[", "]", a blank, bytes beyond ASCII) are read as
  // they stand, as a server such as nginx writes them.
  static bool isReadableHref(const std::string& href);
};
