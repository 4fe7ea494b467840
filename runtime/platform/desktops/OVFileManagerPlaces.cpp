/*
 * Adds, removes and finds the folder's entry in the side panels of GTK and KDE file managers by
 * editing their bookmark files. add() and remove() pass through editGtk() and editKde(), which
 * read the whole file, take out our entries, perhaps put a new one in, and replace the file in one
 * step with writeAtomically(). A GTK line is ours by its URI and label together, a KDE element by
 * the ID inside it. Entries of the user's own are kept byte for byte, and one for the same folder
 * makes ours unnecessary. No lock guards the read and the later write, so callers must not run two
 * edits at once.
 */
#include "runtime/platform/desktops/OVFileManagerPlaces.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <expat.h>

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <vector>

#include "runtime/base/OVException.h"
#include "runtime/base/OVLog.h"
#include "runtime/platform/fs/OVNativePath.h"
#include "runtime/xml/OVXmlText.h"

namespace ov {
namespace platform {
namespace desktops {

namespace {

// A missing file is no failure: the result is true with `exists` false and `out` empty, which lets
// the callers start from nothing. False means that the content is unknown and the file must not be
// rewritten.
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

// Expects an absolute path. The walk upwards collects what is missing, deepest first: with only
// "/h" present, "/h/.config/gtk-3.0/bookmarks" collects "gtk-3.0", then ".config".
bool makeParents(const std::string& file) {
  std::string folder = file.substr(0, file.rfind('/'));
  std::vector<std::string> missing;
  while (!folder.empty() && ::access(folder.c_str(), F_OK) != 0) {
    missing.push_back(folder);
    folder = folder.substr(0, folder.rfind('/'));
  }
  // Created in reverse, so that each parent is there before its child. EEXIST is accepted because
  // another program may have made the folder in the meantime.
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
  // A new file gets 0600, readable by its owner alone.
  const mode_t mode = ::stat(path.c_str(), &old) == 0 ? (old.st_mode & 07777) : 0600;
  // It must lie in the same folder, since rename() replaces a file in one step only within one
  // file system; readers then see the old text or the new one, never a part.
  std::string temporary = path + ".XXXXXX";
  int fd = ::mkstemp(&temporary[0]);
  if (fd < 0) return false;
  bool ok = ::fchmod(fd, mode) == 0;
  size_t written = 0;
  // write() may take fewer bytes than asked for, so the loop goes on from `written`; an
  // interrupted call is simply repeated.
  while (ok && written < text.size()) {
    ssize_t count = ::write(fd, text.data() + written, text.size() - written);
    if (count < 0 && errno == EINTR) continue;
    if (count <= 0) {
      ok = false;
      break;
    }
    written += static_cast<size_t>(count);
  }
  // Synced before the rename: otherwise a crash could leave the final name on a file whose content
  // never reached the disk.
  ok = ok && ::fsync(fd) == 0;
  // close() comes first in the expression so that the descriptor is closed after a failure too.
  ok = (::close(fd) == 0) && ok;
  ok = ok && ::rename(temporary.c_str(), path.c_str()) == 0;
  if (!ok) {
    OV_LOG(OV_LOG_ERROR, "Cannot write {0}\n", path);
    ::unlink(temporary.c_str());
  }
  return ok;
}

// --- GTK bookmarks: one URI per line, optionally followed by a space and a label.

// Our line is the folder's URI with our label; a line naming the same folder without
// it (no label, or another one) is the user's own bookmark.
struct GtkLines {
  // Kept lines hold their own line breaks, so this text can be written back unchanged.
  std::string withoutOurs;  // the text without our lines
  bool ours = false;
  bool users = false;
};

GtkLines gtkLines(const std::string& text, const std::string& uri, const std::string& label) {
  GtkLines lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    // Just past the line break, or the end of the text when the last line has none.
    const size_t next = end == std::string::npos ? text.size() : end + 1;
    const std::string line = text.substr(start, next - start);
    std::string trimmed = line;
    while (!trimmed.empty() && (trimmed.back() == '\n' || trimmed.back() == '\r')) {
      trimmed.pop_back();
    }
    // The first space ends the URI, as spaces within a path are written "%20". Without a space,
    // substr takes the whole line.
    const size_t space = trimmed.find(' ');
    if (trimmed == uri + " " + label) {
      lines.ours = true;
    } else {
      lines.users = lines.users || trimmed.substr(0, space) == uri;
      lines.withoutOurs += line;
    }
    start = next;
  }
  return lines;
}

// --- KDE places: an XBEL document.

// Where the bookmark elements of a places file are, read by expat with its namespaces
// (a prefix the document does not declare is an error, as in KDE's own reader).
struct XbelLayout {
  // The offsets count bytes of the very text that was parsed; after any edit of that text they no
  // longer hold.
  struct Bookmark {
    size_t begin = 0;  // byte offset of "<bookmark"
    size_t end = 0;    // byte offset just past "</bookmark>" (or "/>")
    std::string href;
    bool ours = false;
  };
  std::vector<Bookmark> bookmarks;     // the root's own bookmark elements
  size_t rootEnd = std::string::npos;  // byte offset of "</xbel>"
};

// Expat calls the three handlers in document order; they share the depth and the two flags to know
// where they are. The parser serves only to find positions, so the edits are made on the original
// text and formatting, comments and unknown elements survive.
class XbelReader {
 public:
  // False when `text` is not a well-formed XBEL document.
  static bool read(const std::string& text, XbelLayout& layout) {
    XbelReader reader(layout);
    // In this mode a name in a namespace arrives as its URI, the separator byte and the local
    // name. The plain comparisons with "bookmark" and "ID" therefore match only elements without a
    // namespace, not "bookmark:icon".
    XML_Parser parser = ::XML_ParserCreateNS(nullptr, '\x01');
    if (!parser) return false;
    ::XML_SetUserData(parser, &reader);
    ::XML_SetElementHandler(parser, &XbelReader::onStart, &XbelReader::onEnd);
    ::XML_SetCharacterDataHandler(parser, &XbelReader::onText);
    // The handlers ask the parser for byte positions, so it must be set before parsing starts.
    reader._parser = parser;
    const bool ok =
        ::XML_Parse(parser, text.data(), static_cast<int>(text.size()), 1) == XML_STATUS_OK;
    ::XML_ParserFree(parser);
    return ok && reader._sawRoot && layout.rootEnd != std::string::npos;
  }

 private:
  explicit XbelReader(XbelLayout& layout) : _layout(layout) {}

  static void onStart(void* data, const char* name, const char** attributes) {
    auto& self = *static_cast<XbelReader*>(data);
    const std::string element = name;
    // The depth is that of the element's parent: 0 for the root, 1 for its direct children. A
    // bookmark nested in a folder element is deeper and is not recorded.
    if (self._depth == 0) {
      self._sawRoot = element == "xbel";
    } else if (self._depth == 1 && element == "bookmark") {
      XbelLayout::Bookmark bookmark;
      bookmark.begin = static_cast<size_t>(::XML_GetCurrentByteIndex(self._parser));
      for (size_t i = 0; attributes[i] && attributes[i + 1]; i += 2) {
        if (std::string(attributes[i]) == "href") bookmark.href = attributes[i + 1];
      }
      self._layout.bookmarks.push_back(bookmark);
      self._inBookmark = true;
    }
    // Any start tag resets this, so the text collected is that of an ID element directly, with
    // none left over from an earlier one.
    self._inId = self._inBookmark && element == "ID";
    self._text.clear();
    ++self._depth;
  }

  static void onEnd(void* data, const char* name) {
    auto& self = *static_cast<XbelReader*>(data);
    // Lowered first, so that an end tag is compared with the same depth as its start tag was.
    --self._depth;
    const std::string element = name;
    const size_t at = static_cast<size_t>(::XML_GetCurrentByteIndex(self._parser));
    if (self._inId && element == "ID") {
      if (self._text == OVFileManagerPlaces::kPlaceId) self._layout.bookmarks.back().ours = true;
      self._inId = false;
    }
    // The position is that of the end tag's first byte, so its length is added: "</bookmark>" has
    // 11 bytes, and one at offset 200 ends at 211.
    if (self._depth == 1 && self._inBookmark && element == "bookmark") {
      self._layout.bookmarks.back().end =
          at + static_cast<size_t>(::XML_GetCurrentByteCount(self._parser));
      self._inBookmark = false;
    } else if (self._depth == 0 && self._sawRoot) {
      self._layout.rootEnd = at;
    }
  }

  static void onText(void* data, const char* text, int length) {
    auto& self = *static_cast<XbelReader*>(data);
    // Expat may deliver one text in several pieces, hence the append; the comparison waits for the
    // end tag.
    if (self._inId) self._text.append(text, static_cast<size_t>(length));
  }

  XbelLayout& _layout;
  XML_Parser _parser = nullptr;
  int _depth = 0;
  bool _sawRoot = false;
  bool _inBookmark = false;
  bool _inId = false;
  std::string _text;
};

// The text without our bookmark elements (each with the indent before it and the line
// break after it); `found` tells whether one was there.
std::string kdeWithout(const std::string& text, const XbelLayout& layout, bool& found) {
  std::string out = text;
  // Goes from the last element to the first: each erase moves only what follows it, so the offsets
  // of the elements still to be visited stay right.
  for (auto it = layout.bookmarks.rbegin(); it != layout.bookmarks.rend(); ++it) {
    if (!it->ours) continue;
    size_t begin = it->begin;
    size_t end = it->end;
    while (begin > 0 && (out[begin - 1] == ' ' || out[begin - 1] == '\t')) --begin;
    if (end < out.size() && out[end] == '\n') ++end;
    out.erase(begin, end - begin);
    // Only ever set to true here; the caller starts it as false.
    found = true;
  }
  return out;
}

// The mark that XbelReader looks for; written and recognised text must stay the same, or our
// element would later pass for the user's.
const std::string kIdElement = std::string("<ID>") + OVFileManagerPlaces::kPlaceId + "</ID>";

// Our element declares the namespace of its icon itself: a places file written by
// another program need not declare it on its root.
std::string kdeElement(const std::string& folder, const std::string& label) {
  // Starts with an indent and ends with a line break, the same extent kdeWithout takes out, so
  // repeated adding and removing leaves no blank lines behind.
  return " <bookmark href=\"" +
         ov::xml::escape(OVFileManagerPlaces::fileUri(folder),
                         ov::xml::OVXmlEscape::kKeepApostrophes) +
         "\">\n"
         "  <title>" +
         ov::xml::escape(label, ov::xml::OVXmlEscape::kKeepApostrophes) +
         "</title>\n"
         "  <info>\n"
         "   <metadata owner=\"http://freedesktop.org\" "
         "xmlns:bookmark=\"http://www.freedesktop.org/standards/desktop-bookmarks\">\n"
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

// Has an explicit end tag, before which the first element is inserted just as in an existing file.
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
  GtkLines lines = gtkLines(text, OVFileManagerPlaces::fileUri(folder), label);
  // A bookmark of the user's own for the same folder stays the only one.
  if (!adding || lines.users) return !lines.ours || writeAtomically(path, lines.withoutOurs);
  std::string kept = lines.withoutOurs;
  // Without this, a last line lacking its line break would run together with ours.
  if (!kept.empty() && kept.back() != '\n') kept.push_back('\n');
  kept += OVFileManagerPlaces::fileUri(folder) + " " + label + "\n";
  return writeAtomically(path, kept);
}

// `folder` is null for removing. Our elements are found by their mark, whatever folder they name,
// so adding a new folder also takes away the place of the former one.
bool editKde(const std::string* folder, const std::string& label) {
  const std::string path = OVFileManagerPlaces::kdePlacesFile();
  std::string text;
  bool exists = false;
  if (!readFile(path, text, exists)) {
    OV_LOG(OV_LOG_ERROR, "Cannot read {0}\n", path);
    return false;
  }
  if (!exists) {
    // Nothing to remove, and no file is created for it.
    if (!folder) return true;
    text = kEmptyPlaces;
  }
  XbelLayout layout;
  if (!XbelReader::read(text, layout)) {
    OV_LOG(OV_LOG_ERROR, "{0} is not a places file that can be read; it is left as it is\n", path);
    return false;
  }
  bool found = false;
  std::string kept = kdeWithout(text, layout, found);
  if (folder) {
    // A place of the user's own for the same folder stays the only one.
    const std::string href = OVFileManagerPlaces::fileUri(*folder);
    bool users = false;
    for (const auto& bookmark : layout.bookmarks)
      users = users || (!bookmark.ours && bookmark.href == href);
    if (!users) {
      XbelLayout left;
      // `layout` describes the text before our elements were taken out, so the place for the
      // insertion is looked up again in `kept`.
      if (!XbelReader::read(kept, left)) return false;
      kept.insert(left.rootEnd, kdeElement(*folder, label));
    } else if (!found) {
      // The user's place is there and ours is not, so the file is already as wanted.
      return true;
    }
  } else if (!found) {
    return true;
  }
  // The result is parsed once more before it replaces the user's file; an edit that broke the
  // document is given up here with the file unchanged.
  XbelLayout written;
  if (!XbelReader::read(kept, written)) {
    OV_LOG(OV_LOG_ERROR, "{0} would not stay a places file; it is left as it is\n", path);
    return false;
  }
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

// Undoes fileUri(), also for URIs other programs wrote. `folder` is set only on success.
bool OVFileManagerPlaces::folderOfUri(const std::string& uri, std::string& folder) {
  static const std::string kScheme = "file://";
  if (uri.compare(0, kScheme.size(), kScheme) != 0) return false;
  std::string rest = uri.substr(kScheme.size());
  if (rest.compare(0, 9, "localhost") == 0) rest.erase(0, 9);
  if (rest.empty() || rest[0] != '/') return false;
  const auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string out;
  for (size_t i = 0; i < rest.size(); ++i) {
    // "%41" gives 4 * 16 + 1 = 65, the letter "A". A "%" without two hex digits after it is kept
    // as it stands.
    if (rest[i] == '%' && i + 2 < rest.size() && hex(rest[i + 1]) >= 0 && hex(rest[i + 2]) >= 0) {
      out.push_back(static_cast<char>(hex(rest[i + 1]) * 16 + hex(rest[i + 2])));
      i += 2;
    } else {
      out.push_back(rest[i]);
    }
  }
  while (out.size() > 1 && out.back() == '/') out.pop_back();
  folder = out;
  return true;
}

// `marked` comes from the KDE file, where the ID proves the entry ours; `labelled` comes from the
// GTK file, where a line has only its label to go by and may be the user's. A file that cannot be
// read or parsed adds nothing.
void OVFileManagerPlaces::find(const std::string& label, std::vector<std::string>& marked,
                               std::vector<std::string>& labelled) {
  marked.clear();
  labelled.clear();
  const auto once = [](std::vector<std::string>& list, const std::string& folder) {
    for (const std::string& known : list)
      if (known == folder) return;
    list.push_back(folder);
  };
  std::string text;
  bool exists = false;
  if (readFile(gtkBookmarksFile(), text, exists) && exists) {
    size_t start = 0;
    while (start < text.size()) {
      size_t end = text.find('\n', start);
      if (end == std::string::npos) end = text.size();
      std::string line = text.substr(start, end - start);
      start = end + 1;
      if (!line.empty() && line.back() == '\r') line.pop_back();
      const size_t space = line.find(' ');
      std::string folder;
      // Everything after the first space is compared, so a label may itself contain spaces.
      if (space != std::string::npos && line.substr(space + 1) == label &&
          folderOfUri(line.substr(0, space), folder)) {
        once(labelled, folder);
      }
    }
  }
  XbelLayout layout;
  if (readFile(kdePlacesFile(), text, exists) && exists && XbelReader::read(text, layout)) {
    for (const auto& bookmark : layout.bookmarks) {
      std::string folder;
      if (bookmark.ours && folderOfUri(bookmark.href, folder)) once(marked, folder);
    }
  }
}

bool OVFileManagerPlaces::add(const std::string& folder, const std::string& label) {
  // Both edits run before the results are joined; a failure with the GTK file does not keep the
  // KDE file from being updated.
  const bool gtk = editGtk(folder, true, label);
  const bool kde = editKde(&folder, label);
  return gtk && kde;
}

bool OVFileManagerPlaces::remove(const std::string& folder, const std::string& label) {
  const bool gtk = editGtk(folder, false, label);
  // No folder is passed: KDE's entry is removed by its mark, while the GTK line needs the same
  // folder and label it was added with.
  const bool kde = editKde(nullptr, std::string());
  return gtk && kde;
}

}  // namespace desktops
}  // namespace platform
}  // namespace ov
