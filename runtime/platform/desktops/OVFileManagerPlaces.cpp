#include "runtime/platform/desktops/OVFileManagerPlaces.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <vector>

#include "runtime/base/OVException.h"
#include "runtime/base/OVLog.h"
#include "runtime/platform/fs/OVNativePath.h"
#include "runtime/xml/OVXmlExpatParser.h"
#include "runtime/xml/OVXmlSAX.h"

namespace ov {
namespace platform {
namespace desktops {

namespace {

bool readFile(const std::string& path, std::string& out, bool& exists) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    exists = false;
    out.clear();
    return errno == ENOENT || errno == 0;
  }
  exists = true;
  std::ostringstream text;
  text << in.rdbuf();
  out = text.str();
  return !in.bad();
}

bool makeParents(const std::string& file) {
  std::string folder = file.substr(0, file.rfind('/'));
  std::vector<std::string> missing;
  while (!folder.empty() && ::access(folder.c_str(), F_OK) != 0) {
    missing.push_back(folder);
    folder = folder.substr(0, folder.rfind('/'));
  }
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    if (::mkdir(it->c_str(), 0700) != 0 && errno != EEXIST) return false;
  }
  return true;
}

// Writes `text` to a temporary file beside `path`, puts it on the disk and renames it
// over `path`; the old file's mode is kept.
bool writeAtomically(const std::string& path, const std::string& text) {
  if (!makeParents(path)) return false;
  struct stat old {};
  const mode_t mode = ::stat(path.c_str(), &old) == 0 ? (old.st_mode & 07777) : 0600;
  std::string temporary = path + ".XXXXXX";
  int fd = ::mkstemp(&temporary[0]);
  if (fd < 0) return false;
  bool ok = ::fchmod(fd, mode) == 0;
  size_t written = 0;
  while (ok && written < text.size()) {
    ssize_t count = ::write(fd, text.data() + written, text.size() - written);
    if (count < 0 && errno == EINTR) continue;
    if (count <= 0) {
      ok = false;
      break;
    }
    written += static_cast<size_t>(count);
  }
  ok = ok && ::fsync(fd) == 0;
  ok = (::close(fd) == 0) && ok;
  ok = ok && ::rename(temporary.c_str(), path.c_str()) == 0;
  if (!ok) {
    OV_LOG(OV_LOG_ERROR, "Cannot write {0}\n", path);
    ::unlink(temporary.c_str());
  }
  return ok;
}

std::string escapeXml(const std::string& text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      default:
        out.push_back(c);
    }
  }
  return out;
}

bool wellFormed(const std::string& text) {
  try {
    ov::xml::OVXmlSAX sax;
    ov::xml::OVXmlExpatParser parser(sax);
    parser.parse(text, true);
    return true;
  } catch (const OVException&) {
    return false;
  }
}

// --- GTK bookmarks: one URI per line, optionally followed by a space and a label.

// The lines of `text` without those naming `uri`; `found` tells whether one was there.
std::string gtkWithout(const std::string& text, const std::string& uri, bool& found) {
  std::string out;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    const size_t next = end == std::string::npos ? text.size() : end + 1;
    const std::string line = text.substr(start, next - start);
    std::string trimmed = line;
    while (!trimmed.empty() && (trimmed.back() == '\n' || trimmed.back() == '\r')) {
      trimmed.pop_back();
    }
    const size_t space = trimmed.find(' ');
    if (trimmed.substr(0, space) == uri) {
      found = true;
    } else {
      out += line;
    }
    start = next;
  }
  return out;
}

// --- KDE places: an XBEL document.

const std::string kIdElement = std::string("<ID>") + OVFileManagerPlaces::kPlaceId + "</ID>";

// The text without our bookmark element (and the line break after it).
std::string kdeWithout(const std::string& text, bool& found) {
  std::string out = text;
  size_t id;
  while ((id = out.find(kIdElement)) != std::string::npos) {
    const size_t open = out.rfind("<bookmark ", id);
    size_t close = out.find("</bookmark>", id);
    if (open == std::string::npos || close == std::string::npos) break;
    close += std::string("</bookmark>").size();
    size_t begin = open;
    while (begin > 0 && (out[begin - 1] == ' ' || out[begin - 1] == '\t')) --begin;
    if (close < out.size() && out[close] == '\n') ++close;
    out.erase(begin, close - begin);
    found = true;
  }
  return out;
}

std::string kdeElement(const std::string& folder, const std::string& label) {
  return " <bookmark href=\"" + escapeXml(OVFileManagerPlaces::fileUri(folder)) +
         "\">\n"
         "  <title>" +
         escapeXml(label) +
         "</title>\n"
         "  <info>\n"
         "   <metadata owner=\"http://freedesktop.org\">\n"
         "    <bookmark:icon name=\"folder-cloud\"/>\n"
         "   </metadata>\n"
         "   <metadata owner=\"http://www.kde.org\">\n"
         "    " +
         kIdElement +
         "\n"
         "   </metadata>\n"
         "  </info>\n"
         " </bookmark>\n";
}

const char* const kEmptyPlaces =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<!DOCTYPE xbel>\n"
    "<xbel xmlns:bookmark=\"http://www.freedesktop.org/standards/desktop-bookmarks\" "
    "xmlns:mime=\"http://www.freedesktop.org/standards/shared-mime-info\" "
    "xmlns:kdepriv=\"http://www.kde.org/kdepriv\">\n"
    "</xbel>\n";

bool editGtk(const std::string& folder, bool adding, const std::string& label) {
  const std::string path = OVFileManagerPlaces::gtkBookmarksFile();
  std::string text;
  bool exists = false;
  if (!readFile(path, text, exists)) {
    OV_LOG(OV_LOG_ERROR, "Cannot read {0}\n", path);
    return false;
  }
  bool found = false;
  const std::string uri = OVFileManagerPlaces::fileUri(folder);
  std::string kept = gtkWithout(text, uri, found);
  if (!adding) return !found || writeAtomically(path, kept);
  if (!kept.empty() && kept.back() != '\n') kept.push_back('\n');
  kept += uri + " " + label + "\n";
  return writeAtomically(path, kept);
}

bool editKde(const std::string* folder, const std::string& label) {
  const std::string path = OVFileManagerPlaces::kdePlacesFile();
  std::string text;
  bool exists = false;
  if (!readFile(path, text, exists)) {
    OV_LOG(OV_LOG_ERROR, "Cannot read {0}\n", path);
    return false;
  }
  if (!exists) {
    if (!folder) return true;
    text = kEmptyPlaces;
  }
  const size_t end = text.rfind("</xbel>");
  if (end == std::string::npos || !wellFormed(text)) {
    OV_LOG(OV_LOG_ERROR, "{0} is not a places file that can be read; it is left as it is\n", path);
    return false;
  }
  bool found = false;
  std::string kept = kdeWithout(text, found);
  if (!folder) {
    return !found || writeAtomically(path, kept);
  }
  kept.insert(kept.rfind("</xbel>"), kdeElement(*folder, label));
  return writeAtomically(path, kept);
}

}  // namespace

std::string OVFileManagerPlaces::gtkBookmarksFile() {
  return fs::OVNativePath::configHome() + "/gtk-3.0/bookmarks";
}

std::string OVFileManagerPlaces::kdePlacesFile() {
  return fs::OVNativePath::dataHome() + "/user-places.xbel";
}

std::string OVFileManagerPlaces::fileUri(const std::string& folder) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out = "file://";
  for (unsigned char c : folder) {
    const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                       c == '-' || c == '.' || c == '_' || c == '~' || c == '/';
    if (plain) {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0x0F]);
    }
  }
  return out;
}

bool OVFileManagerPlaces::add(const std::string& folder, const std::string& label) {
  const bool gtk = editGtk(folder, true, label);
  const bool kde = editKde(&folder, label);
  return gtk && kde;
}

bool OVFileManagerPlaces::remove(const std::string& folder) {
  const bool gtk = editGtk(folder, false, std::string());
  const bool kde = editKde(nullptr, std::string());
  return gtk && kde;
}

}  // namespace desktops
}  // namespace platform
}  // namespace ov
