#pragma once

#include <optional>
#include <string>
#include <vector>

#include "runtime/base/OVExport.h"
#include "runtime/fs/OVPath.h"

namespace pv {

struct PVFile;

// A location below the sync folder in the record form the state database stores: names
// joined by "\", a folder's path ending in "\", "" for the sync folder itself.
//
// A value is made once, where a location enters the core (a database row, a server or
// local listing, a watcher event, a change mark), and every factory checks it then: each
// name is a safe name (PVSafePath::isSafeName), so a value can never name anything
// outside the sync folder, and the conversions to the other forms (`toLocal`,
// `toServer`, `toMark`, `toWatcher`) need no further check and cannot fail.
//
// A plain value: copied and handed between threads freely; stateless functions, any
// thread.
class OV_API PVRecordPath {
 public:
  // The sync folder itself ("").
  PVRecordPath() = default;

  // Factories. Each returns nothing when the location is not a plain relative path of
  // safe names; when `what` is given the refusal is logged as
  // "Refused {what} '{text}': not a plain relative name".
  //
  // A record text as stored ("a\b\" for a folder, "a\b.txt" for a file).
  static std::optional<PVRecordPath> fromRecord(const std::string& text,
                                                const char* what = nullptr);
  // A change mark: "/" between names, leading "/" ignored ("/a/b/" is the folder a\b\).
  static std::optional<PVRecordPath> fromMark(const std::string& text, const char* what = nullptr);
  // A relative path (a listing's entry, a store lookup's answer). A drive, node or
  // absolute path is refused.
  static std::optional<PVRecordPath> fromRelative(const ov::fs::OVPath& relative,
                                                  const char* what = nullptr);
  // An absolute local path inside the sync folder `root`; refused when it lies outside.
  static std::optional<PVRecordPath> fromLocal(const ov::fs::OVPath& absolute,
                                               const ov::fs::OVPath& root,
                                               const char* what = nullptr);
  // A watcher event: "\" between names, no trailing separator, whether it is a folder
  // given apart.
  static std::optional<PVRecordPath> fromWatcher(const std::string& text, bool directory,
                                                 const char* what = nullptr);
  // The deepest folder above the record text `text` that can be named: the folder
  // holding it when that folder's names are safe, else the nearest folder above it
  // whose names are, the sync folder at the least. Never fails: where an item that
  // cannot be named was meant to go.
  static PVRecordPath nearestFolder(const std::string& text);

  // The stored form.
  const std::string& text() const { return _text; }
  bool isRoot() const { return _text.empty(); }
  // Folder form (ends in "\"); the sync folder counts as a folder.
  bool isDirectory() const { return _text.empty() || _text.back() == '\\'; }
  // The names, first to last; none for the sync folder.
  std::vector<std::string> names() const;
  // The last name; "" for the sync folder.
  std::string name() const;
  // The folder holding this one, in folder form; the sync folder's parent is itself.
  PVRecordPath parent() const;
  // The parent item id a row at this path stores: its folder's name followed by "\",
  // "" at the top.
  std::string parentId() const;
  // The same location in folder form.
  PVRecordPath asDirectory() const;
  // `name` below this folder (in folder form when `directory`); nothing when the name
  // is not safe. A file path's child is taken below its folder form.
  std::optional<PVRecordPath> child(const std::string& name, bool directory) const;

  // Conversions at the edges.
  // The relative OVPath, built name by name so that no name is parsed ("x:y" is a name,
  // never a drive); a folder gives a directory path.
  ov::fs::OVPath toRelative() const;
  // The local path below `root` (a directory; a file path is taken as its directory).
  ov::fs::OVPath toLocal(const ov::fs::OVPath& root) const;
  // The server's text: `serverRoot` joined with the names, "/" between them.
  std::string toServer(const ov::fs::OVPath& serverRoot) const;
  // The change-mark form the state store keeps ("/" between names).
  std::string toMark() const;
  // The watcher's form: the record text without its trailing "\".
  std::string toWatcher() const;

  bool operator==(const PVRecordPath& other) const { return _text == other._text; }
  bool operator!=(const PVRecordPath& other) const { return _text != other._text; }
  bool operator<(const PVRecordPath& other) const { return _text < other._text; }

 private:
  explicit PVRecordPath(std::string text) : _text(std::move(text)) {}
  static std::optional<PVRecordPath> checked(std::string text, const std::string& shown,
                                             const char* what);

  std::string _text;
};

// The paths of one item that belong together, the way a rename's names do: where it is
// shown locally, the path the state database and the server know it by, and the target
// of a rename not carried out yet. Its server and local paths follow from these at the
// edges. A plain value.
struct OV_API PVItemPaths {
  // The local place: the display path (`pathOrig`) of a database row, the path of a
  // listing's record (keyed by display path) when it has none.
  PVRecordPath display;
  // The identifier path (`path`).
  PVRecordPath identifier;
  // The pending rename's target (`pathRename`), when there is one.
  std::optional<PVRecordPath> renameTarget;

  // The paths of `record`; nothing when any of them is not safe (logged with `what`
  // when given).
  static std::optional<PVItemPaths> of(const PVFile& record, const char* what = nullptr);
  // The display path's text as stored, unchecked: for messages only.
  static const std::string& displayText(const PVFile& record);
  // The display path alone (the local place), checked as `of` checks it.
  static std::optional<PVRecordPath> displayOf(const PVFile& record, const char* what = nullptr);

  // The item's local path below the sync folder `root`.
  ov::fs::OVPath local(const ov::fs::OVPath& root) const { return display.toLocal(root); }
  // The item's server text below `serverRoot`.
  std::string server(const ov::fs::OVPath& serverRoot) const {
    return identifier.toServer(serverRoot);
  }
};

}  // namespace pv
