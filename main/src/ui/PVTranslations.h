#pragma once

#include <QString>
#include <QStringList>

namespace pv {
namespace ui {

// Where the translation files are. The program's own ("pvfsl_<code>.qm") are built
// from the sources' .ts files and installed into the data folder of the install prefix,
// "<prefix>/share/parvelfs/translations"; Qt's own ("qt_<code>.qm") are where this Qt
// keeps them. GUI thread only.
class PVTranslations {
 public:
  // The program's folder, with a trailing "/": the one `setProgramFolder` gave, else
  // the first that exists of "share/parvelfs/translations" beside the program's own
  // folder (the prefix the program is installed in, or the build tree) and
  // "parvelfs/translations" in the XDG data folders. Empty when none exists.
  static QString programFolder();
  // Puts another folder in place of the lookup (an empty text restores it).
  static void setProgramFolder(const QString& folder);

  // The program's translation files for the language `code` ("de", "en"; "" for none),
  // by name and in the order they are installed (the one installed last is asked
  // first): "pvfsl-desktop-en", the desktop's wording of texts the sources say in other
  // words, asked last; then "pvfsl_<code>" where the program folder has it, else
  // "pvfsl_en" (the English plural forms), since the texts then show in English.
  static QStringList programFiles(const QString& code);

  // Qt's translations folder (QLibraryInfo::TranslationsPath), with a trailing "/".
  static QString qtFolder();
};

}  // namespace ui
}  // namespace pv
