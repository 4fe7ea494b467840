#pragma once

#include <functional>
#include <string>

#include "runtime/base/OVExport.h"

namespace ov {
namespace platform {
namespace fs {

// The boundary between the runtime's path texts (Windows form, "\" separators, an
// optional drive letter) and the paths the Linux kernel takes. Every system call of
// the file-system classes goes through toNative just before it is made.
// All operations are thread-safe; the drive folder setting is guarded internally.
class OV_API OVNativePath {
 public:
  // The native form of a runtime path text: separators become "/"; a drive path
  // "X:\rest" resolves through the drive-letter folder as "<drive folder>/X:/rest"
  // (the letter upper-cased), so a mapped drive reaches its folder; while that folder
  // is not private to the user (see isPrivateFolder) a drive path has no native form.
  // A UNC text
  // ("\\host\...") has no native form: the result is empty, which every system
  // call treats as a missing entry.
  static std::string toNative(const std::string& text);

  // Below a mounted sync root (see cover) the result reaches the real files under the
  // mount, so the runtime's own work never goes through it.

  // The same native form without that redirection: the path as the user and other
  // programs see it, for paths handed to them and for watching what they do.
  static std::string toVisible(const std::string& text);

  // `native` redirected to the real files when it lies in a covered folder (through
  // the descriptor given to cover, as "/proc/self/fd/<n>/..."); otherwise unchanged.
  static std::string backing(const std::string& native);
  // Makes paths in the folder `root` (a native absolute path without links) reach the
  // directory open as `fd` instead; the caller keeps `fd` open until uncover.
  // `onChange`, when given, learns of every change the runtime reports through changed
  // for an entry in the folder, with the entry's path relative to `root` ("/a/b", "/" for
  // the folder itself). It runs on the reporting thread, never under a lock of this class.
  static void cover(const std::string& root, int fd,
                    std::function<void(const std::string&)> onChange = nullptr);
  // The same, `onChange` also told whether the entry's content may have changed (false
  // for a report through changed(native, false)).
  static void cover(const std::string& root, int fd,
                    std::function<void(const std::string&, bool content)> onChange);
  // After uncover returns no `onChange` of `root` starts; one running may still finish.
  static void uncover(const std::string& root);
  // Reports that the runtime changed the entry at `native` (as toNative or backing gave
  // it, or as the user sees it): its content, its attributes, or its name in its
  // folder (created, removed, renamed; report both names of a rename). Nothing when the
  // entry lies in no covered folder. Call it after the change.
  static void changed(const std::string& native);
  // The same for a change that leaves the bytes a program reads from the entry as they
  // were (`content` false: its attributes or record changed, or the content it shows
  // came to the disk), so that what a reader of it holds stays valid.
  static void changed(const std::string& native, bool content);
  // `observer` (none when empty) learns of every change reported through changed in a
  // covered folder, with the entry's path as the user sees it, on the reporting thread;
  // the program tells the file managers which items to show anew. It must be quick and
  // must not report changes itself.
  static void observeChanges(std::function<void(const std::string&)> observer);

  // The runtime text of a native path: every "/" becomes "\". Empty when the
  // native path cannot be carried back (see isPortableName for each component).
  static std::string fromNative(const std::string& native);

  // True when a name read from the disk can round-trip through the runtime's path
  // texts: valid UTF-8, not empty, and holding no "\" (which the runtime reads as a
  // separator). Other names are skipped by the listings rather than mangled.
  static bool isPortableName(const std::string& name);

  // True when `text` is valid UTF-8 (no overlong forms, no surrogates).
  static bool isValidUtf8(const std::string& text);

  // The folder that holds the drive-letter links ("X:" symbolic links whose target is
  // the mapped folder). Default: $XDG_RUNTIME_DIR/parvel-drives, or
  // $TMPDIR (or /tmp)/parvel-drives-<uid> without a runtime directory. No trailing "/".
  static std::string driveFolder();
  // True when `folder` is a real directory (not a link) owned by the user and not
  // writable by group or others.
  static bool isPrivateFolder(const std::string& folder);
  // Replaces the drive folder for the whole process; an empty text restores the default.
  static void setDriveFolder(const std::string& folder);

  // Well-known folders as native paths without a trailing "/"; empty when unknown.
  // home: $HOME, else the password database. configHome: $XDG_CONFIG_HOME, else
  // ~/.config. dataHome: $XDG_DATA_HOME, else ~/.local/share. temp: $TMPDIR, else
  // /tmp. executable: /proc/self/exe resolved. currentDirectory: getcwd.
  static std::string home();
  static std::string configHome();
  static std::string dataHome();
  static std::string temp();
  static std::string executable();
  static std::string currentDirectory();
};

}  // namespace fs
}  // namespace platform
}  // namespace ov
