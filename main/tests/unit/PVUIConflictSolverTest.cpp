/*
 * Checks the question shown when root directories would be deleted from the server: its texts, its
 * buttons and how the answer gets back into the caller's map of paths and codes. ask() blocks
 * until the box is answered, so each test first starts a timer that will find the box, note its
 * texts and press a button. The question is asked once from a second thread for each case, with
 * the test thread running events, and once directly on the GUI thread.
 */
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QDeadlineTimer>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QThread>
#include <QTimer>
#include <atomic>
#include <map>
#include <string>

#include "dialogs/PVUIConflictSolver.h"

using pv::ui::PVUIConflictSolver;

namespace {

// Presses the button captioned `caption` of the first message box that shows (or closes
// it when `caption` is empty), and records the box's texts.
struct BoxAnswer {
  // The one input; the other fields are filled in from the box before it is answered.
  QString caption;
  QString title;
  QString text;
  QStringList buttons;
  QString defaultButton;
};

// Call this before the question is asked, since ask() does not return while the box is open.
// `answer` must outlive the timer's work, because the timer writes through the pointer.
void answerNextBox(BoxAnswer* answer) {
  auto* timer = new QTimer();
  auto deadline = std::make_shared<QDeadlineTimer>(60000);
  QObject::connect(timer, &QTimer::timeout, timer, [timer, deadline, answer]() {
    // The box is normally the active modal widget; the search through visible top-level windows
    // covers the case where it is not reported as such.
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (!box) {
      for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (auto* candidate = qobject_cast<QMessageBox*>(widget);
            candidate && candidate->isVisible()) {
          box = candidate;
        }
      }
    }
    // Keeps polling until a box appears or 60 seconds have passed; past the deadline the timer
    // ends and `answer` stays unfilled.
    if (!box && !deadline->hasExpired()) return;
    // Stopped before the box is answered, so one timer answers one box. deleteLater() is needed
    // because this code runs inside the timer's own signal.
    timer->stop();
    timer->deleteLater();
    if (!box) return;
    answer->title = box->windowTitle();
    answer->text = box->text();
    for (QAbstractButton* button : box->buttons()) answer->buttons << button->text();
    if (box->defaultButton()) answer->defaultButton = box->defaultButton()->text();
    for (QAbstractButton* button : box->buttons()) {
      if (!answer->caption.isEmpty() && button->text() == answer->caption) {
        button->click();
        return;
      }
    }
    box->reject();  // the window closed without a choice
  });
  timer->start(20);
}

// Asks from a core thread, as the engine does, while the GUI thread runs events.
bool askFromCoreThread(PVUIConflictSolver& solver, std::map<std::string, int>& decisions) {
  // `done` is atomic because both threads use it while running. `answered` is a plain bool: it is
  // read after wait(), when the other thread has finished.
  std::atomic<bool> done{false};
  bool answered = false;
  QThread* engine = QThread::create([&]() {
    answered = solver.ask(decisions);
    done = true;
  });
  engine->start();
  QDeadlineTimer deadline(60000);
  // The box lives on this thread, so events must run here while the engine thread waits for the
  // answer; going straight to wait() would leave both threads waiting for each other.
  while (!done && !deadline.hasExpired())
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  engine->wait();
  delete engine;
  return answered;
}

}  // namespace

TEST(PVUIConflictSolver, DecisionsGoToEveryRoot) {
  struct Case {
    const char* caption;
    bool answered;
    int code;  // -1: as the engine sent them
    int solved;
    int cancelled;
  };
  // A yes or no answer emits solved once and gives all paths the same code. Quitting emits cancel
  // and closing the box emits neither signal; both leave the codes as they were.
  const Case cases[] = {
      {"Yes - Delete from server.", true, PVUIConflictSolver::kDeleteOnServer, 1, 0},
      {"No - Download from server.", true, PVUIConflictSolver::kDownloadAgain, 1, 0},
      {"Quit Parvel Foldwise", false, -1, 0, 1},
      {"", false, -1, 0, 0},  // closed without a choice
  };
  for (const Case& c : cases) {
    PVUIConflictSolver solver;
    QSignalSpy solved(&solver, &PVUIConflictSolver::solved);
    QSignalSpy cancelled(&solver, &PVUIConflictSolver::cancel);
    // Three different starting codes show whether each path was overwritten or left alone.
    std::map<std::string, int> decisions{{"Zeta\\", 0}, {"Alpha\\", 2}, {"Mid\\", 7}};
    // Copied first, because ask() changes the map in place.
    const std::map<std::string, int> sent = decisions;
    BoxAnswer answer{QString::fromLatin1(c.caption), {}, {}, {}, {}};
    answerNextBox(&answer);
    EXPECT_EQ(askFromCoreThread(solver, decisions), c.answered) << c.caption;
    EXPECT_EQ(solved.count(), c.solved) << c.caption;
    EXPECT_EQ(cancelled.count(), c.cancelled) << c.caption;
    for (const auto& [path, code] : decisions) {
      EXPECT_EQ(code, c.code == -1 ? sent.at(path) : c.code) << c.caption << " " << path;
    }
    EXPECT_EQ(answer.title, QStringLiteral("Synchronize directory error"));
    EXPECT_EQ(answer.buttons, (QStringList{QStringLiteral("Quit Parvel Foldwise"),
                                           QStringLiteral("No - Download from server."),
                                           QStringLiteral("Yes - Delete from server.")}));
    EXPECT_EQ(answer.defaultButton, QStringLiteral("No - Download from server."));
    // Sorted by path, whatever order the engine used.
    EXPECT_EQ(answer.text, QStringLiteral("You are going to delete root directories (3) from "
                                          "server.\n\nAlpha\\\nMid\\\nZeta\\\n\nAre you sure?"));
  }
}

TEST(PVUIConflictSolver, OneRootAndTheGuiThreadItself) {
  PVUIConflictSolver solver;
  std::map<std::string, int> decisions{{"Only\\", 0}};
  EXPECT_EQ(PVUIConflictSolver::message(decisions),
            QStringLiteral("You are going to delete root directories (1) from server.\n\nOnly\\\n\n"
                           "Are you sure?"));
  // Asked on the GUI thread, the question runs directly instead of waiting for itself.
  BoxAnswer answer{QStringLiteral("Yes - Delete from server."), {}, {}, {}, {}};
  answerNextBox(&answer);
  // The box runs its own event loop inside this call, which is what lets the answering timer fire
  // on the same thread.
  EXPECT_TRUE(solver.ask(decisions));
  EXPECT_EQ(decisions.at("Only\\"), PVUIConflictSolver::kDeleteOnServer);
}
