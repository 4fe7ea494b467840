/*
 * Works out where translation files lie and which names to load. A process-wide override comes
 * before a lookup that runs afresh on each call, and the folder found decides which names
 * programFiles lists. Folders end in a slash, so a file name can be appended directly.
 */
#include "ui/PVTranslations.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QLibraryInfo>
#include <QStandardPaths>

namespace pv {
namespace ui {

namespace {

constexpr char kProgramSubfolder[] = "parvelfs/translations";

QString& programOverride() {
  static QString folder;
  return folder;
}

// An empty folder stays empty, since a lone "/" would turn "not found" into the file system's
// root.
QString withSlash(const QString& folder) {
  return folder.isEmpty() || folder.endsWith(QLatin1Char('/')) ? folder : folder + QLatin1Char('/');
}

}  // namespace

QString PVTranslations::programFolder() {
  // The override is taken without checking that it exists.
  if (!programOverride().isEmpty()) return withSlash(programOverride());
  // applicationDirPath needs the application object.
  if (QCoreApplication::instance()) {
    const QString besideProgram =
        QDir::cleanPath(QCoreApplication::applicationDirPath() + QStringLiteral("/../share/") +
                        QLatin1String(kProgramSubfolder));
    if (QFileInfo(besideProgram).isDir()) return withSlash(besideProgram);
  }
  return withSlash(QStandardPaths::locate(QStandardPaths::GenericDataLocation,
                                          QLatin1String(kProgramSubfolder),
                                          QStandardPaths::LocateDirectory));
}

void PVTranslations::setProgramFolder(const QString& folder) { programOverride() = folder; }

QStringList PVTranslations::programFiles(const QString& code) {
  QStringList files{QStringLiteral("pvfsl-desktop-en")};
  const QString own = QStringLiteral("pvfsl_") + code;
  const QString folder = programFolder();
  const bool present = !code.isEmpty() && !folder.isEmpty() &&
                       QFileInfo::exists(folder + own + QStringLiteral(".qm"));
  // With "de" but no pvfsl_de.qm, the list is pvfsl-desktop-en, pvfsl_en.
  files.append(present ? own : QStringLiteral("pvfsl_en"));
  return files;
}

QString PVTranslations::qtFolder() {
  return withSlash(QLibraryInfo::path(QLibraryInfo::TranslationsPath));
}

}  // namespace ui
}  // namespace pv
