/*
 * Puts one question about a set of root folders to the user and holds the caller until it is
 * answered. ask() copies the decisions into _roots, the slot shows the box and stores the choice
 * in _roots and _answered, and ask() copies the codes back. Both members serve a single question,
 * so calls to ask() must not overlap.
 */
#include "dialogs/PVUIConflictSolver.h"

#include <QCoreApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QThread>

namespace pv {
namespace ui {

PVUIConflictSolver::PVUIConflictSolver() {
  // The emitting thread sleeps until the slot returns, so ask() can read the results right after
  // the emit; this object's thread must be running an event loop.
  connect(this, &PVUIConflictSolver::showSolverBlock, this, &PVUIConflictSolver::onShowSolver,
          Qt::BlockingQueuedConnection);
}

bool PVUIConflictSolver::ask(std::map<std::string, int>& decisions) {
  _roots = decisions;
  // Stays false, with the codes unchanged, unless download or remove is pressed.
  _answered = false;
  if (QThread::currentThread() == thread()) {
    // A blocking queued call to our own thread would wait for itself.
    onShowSolver();
  } else {
    Q_EMIT showSolverBlock();
  }
  for (auto& [path, code] : decisions) {
    auto it = _roots.find(path);
    if (it != _roots.end()) code = it->second;
  }
  return _answered;
}

QString PVUIConflictSolver::message(const std::map<std::string, int>& roots) {
  QString list;
  for (const auto& entry : roots) list += QString::fromStdString(entry.first) + QLatin1Char('\n');
  // tr fills %n with the count first and the paths go in last, so a "%n" inside a path is left
  // alone.
  return tr("You are going to delete root directories (%n) from server.\n\n%1\nAre you sure?",
            nullptr, int(roots.size()))
      .arg(list);
}

void PVUIConflictSolver::onShowSolver() {
  QMessageBox box(QMessageBox::Question, tr("Synchronize directory error"), message(_roots),
                  QMessageBox::NoButton, nullptr);
  box.setObjectName(QStringLiteral("rootDeletionQuestion"));
  // Action roles only: no button is picked as the escape button.
  QPushButton* quit = box.addButton(tr("Quit Parvel Foldwise"), QMessageBox::ActionRole);
  QPushButton* download = box.addButton(tr("No - Download from server."), QMessageBox::ActionRole);
  QPushButton* remove = box.addButton(tr("Yes - Delete from server."), QMessageBox::ActionRole);
  box.setDefaultButton(download);
  box.exec();
  QAbstractButton* pressed = box.clickedButton();
  if (pressed == quit) {
    Q_EMIT cancel();
    _answered = false;
  } else if (pressed == download || pressed == remove) {
    const int code = pressed == download ? kDownloadAgain : kDeleteOnServer;
    // The one answer applies to every root listed.
    for (auto& entry : _roots) entry.second = code;
    Q_EMIT solved();
    _answered = true;
  }
}

}  // namespace ui
}  // namespace pv
