/*
 * Separates a listed collection's own record from the others and can join them again. split
 * compares both sides through normalisedPath, so the paths must be percent-decoded beforehand;
 * records then gives up the listing's contents. The href checks look at the text as the server
 * wrote it.
 */
#include "webdav/PVWebdavListing.h"

#include <ne_uri.h>

#include <cstddef>
#include <utility>

PVWebdavListing PVWebdavListing::split(std::vector<PVWebdavResource> records,
                                       const std::string& requestPath) {
  PVWebdavListing out;
  const std::string own = normalisedPath(requestPath);
  // The entries stay where they were read, closed up over the own entry: a large
  // folder's answer is not held twice.
  size_t kept = 0;
  for (size_t i = 0; i < records.size(); ++i) {
    if (normalisedPath(records[i].path) == own) {
      if (!out.self) out.self = std::move(records[i]);
      continue;
    }
    // With the own entry at index 1 of three, record 2 moves into slot 1, kept ends at 2 and the
    // erase drops the last slot. The test keeps a record from being moved onto itself.
    if (kept != i) records[kept] = std::move(records[i]);
    ++kept;
  }
  records.erase(records.begin() + static_cast<std::ptrdiff_t>(kept), records.end());
  out.entries = std::move(records);
  return out;
}

std::vector<PVWebdavResource> PVWebdavListing::records(bool skipSelf) && {
  if (skipSelf || !self) return std::move(entries);
  std::vector<PVWebdavResource> out;
  out.reserve(entries.size() + 1);
  out.push_back(std::move(*self));
  for (PVWebdavResource& entry : entries) out.push_back(std::move(entry));
  return out;
}

std::string PVWebdavListing::normalisedPath(const std::string& path) {
  std::vector<std::string> segments;
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    const std::string segment = path.substr(start, end - start);
    if (segment == "..") {
      // A ".." with nothing left to take away is ignored, so "/a/../../b" gives "/b".
      if (!segments.empty()) segments.pop_back();
    } else if (!segment.empty() && segment != ".") {
      segments.push_back(segment);
    }
    start = end + 1;
  }
  if (segments.empty()) return "/";
  std::string out;
  for (const std::string& segment : segments) out += "/" + segment;
  return out;
}

bool PVWebdavListing::isStrictHref(const std::string& href) {
  if (!isReadableHref(href)) return false;
  ne_uri uri;
  const bool parsed = ne_uri_parse(href.c_str(), &uri) == 0;
  ne_uri_free(&uri);
  return parsed;
}

bool PVWebdavListing::isReadableHref(const std::string& href) {
  if (href.empty()) return false;
  // Unsigned, because a byte beyond ASCII would be negative in a signed char and fail the test
  // against 0x20.
  for (unsigned char c : href) {
    if (c == '?' || c == '#' || c < 0x20 || c == 0x7F) return false;
  }
  return true;
}
