/*
 * Turns the lists of files that may exist only here into the texts of the uninstall dialog, runs
 * it, and maps the button code to an answer. The note, the file list and the tick box are added
 * only when at least one file is listed. The state of the box is read through a callback while the
 * window exists, and passed on only with Yes.
 */
#include "dialogs/PVUninstallQuestion.h"

#include <QCoreApplication>
#include <QQuickWindow>

#include "dialogs/PVUIDialog.h"

namespace pv {
namespace ui {

namespace {

// With the default n of -1 the text has no plural forms; with a count, translate() picks the form
// and replaces %n, leaving %1 for arg().
QString trQuestion(const char* text, int n = -1) {
  return QCoreApplication::translate("ov", text, "", n);
}

}  // namespace

QVariantMap PVUninstallQuestion::properties(const std::vector<Folder>& folders) {
  QVariantMap properties{
      {QStringLiteral("title"), trQuestion("Confirmation")},
      {QStringLiteral("text"),
       trQuestion("Do you want to delete the user settings and files stored on this computer?")}};
  QStringList where;
  QStringList named;
  int count = 0;
  for (const Folder& folder : folders) {
    // A folder without files is left out of the note. Two files in "a" and none in "b" give a
    // count of 2 and a single entry, for "a".
    if (folder.files.isEmpty()) continue;
    const int here = static_cast<int>(folder.files.size());
    count += here;
    where.append(trQuestion("%n file(s) in %1", here).arg(QString::fromStdString(folder.folder)));
    for (const QString& file : folder.files) {
      named.append(QString::fromStdString(folder.folder) + QLatin1Char('/') + file);
    }
  }
  if (count == 0) return properties;
  // This text has no %n; the count is passed all the same so that a translation can choose
  // singular or plural wording.
  properties.insert(
      QStringLiteral("note"),
      trQuestion("%1 may exist only on this computer: the server may not hold their content (never "
                 "uploaded, changed since, or at the top of the folder). Yes keeps them unless you "
                 "tick the box below.",
                 count)
          .arg(where.join(QStringLiteral(", "))));
  properties.insert(QStringLiteral("details"), named.join(QLatin1Char('\n')));
  properties.insert(QStringLiteral("checkText"), trQuestion("&Delete these %n files too", count));
  return properties;
}

PVUninstallQuestion::Answer PVUninstallQuestion::ask(const std::vector<Folder>& folders,
                                                     bool& deleteLocalOnly) {
  deleteLocalOnly = false;
  bool ticked = false;
  // `ticked` stays false when the dialog cannot be shown or its window is gone, because the
  // callback is then not called.
  const int code = PVUIDialog::run(QStringLiteral("qrc:/qml/UninstallDialog.qml"),
                                   properties(folders), [&ticked](const QQuickWindow& window) {
                                     ticked = window.property("deleteLocalOnly").toBool();
                                   });
  switch (code) {
    case PVUIDialog::kPrimaryCode:
      // Copied only in this branch, so a box ticked before pressing No or closing the window has
      // no effect.
      deleteLocalOnly = ticked;
      return Answer::Yes;
    case PVUIDialog::kSecondaryCode:
      return Answer::No;
    default:
      return Answer::Cancel;
  }
}

}  // namespace ui
}  // namespace pv
