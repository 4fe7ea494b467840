#pragma once

#include <QObject>
#include <map>
#include <string>

namespace pv {
namespace ui {

// The question the engine asks before it deletes root folders on the server: a modal
// message box on the GUI thread while the engine's thread waits. Decision codes written
// into every root: 2 delete on the server, 3 download from the server again.
//
// Lives on the GUI thread. ask() may be called from any thread; from a core thread it
// blocks until the user answered, on the GUI thread it asks directly.
class PVUIConflictSolver : public QObject {
  Q_OBJECT

 public:
  static constexpr int kDeleteOnServer = 2;
  static constexpr int kDownloadAgain = 3;

  PVUIConflictSolver();

  // Replaces the roots with `decisions`, asks, writes the codes back; true when the user
  // chose to delete or to download, false for Quit or a closed box (codes unchanged).
  bool ask(std::map<std::string, int>& decisions);

  const std::map<std::string, int>& roots() const { return _roots; }
  bool answered() const { return _answered; }

  // The message of the question for `roots` (translated, plural by their number).
  static QString message(const std::map<std::string, int>& roots);

 Q_SIGNALS:
  void showSolverBlock();
  void solved();
  void cancel();

 public Q_SLOTS:
  void onShowSolver();

 private:
  std::map<std::string, int> _roots;  // sorted by path
  bool _answered = false;
};

}  // namespace ui
}  // namespace pv
