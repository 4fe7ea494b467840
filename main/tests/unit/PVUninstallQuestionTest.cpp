// The uninstall question as the program's dialog: its texts (singular for one file through
// the English translation), what each key and button answers, and the box that lets the
// files only this computer holds go too.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QQmlEngine>
#include <QQuickItem>
#include <QTest>
#include <QTranslator>
#include <functional>
#include <memory>

#include "PVDialogDriver.h"
#include "dialogs/PVUIDialog.h"
#include "dialogs/PVUninstallQuestion.h"
#include "hub/PVQmlTypes.h"
#include "ui/PVTranslations.h"

using pv::ui::PVUIDialog;
using pv::ui::PVUninstallQuestion;
using Answer = PVUninstallQuestion::Answer;

namespace {

// Gives each test its own QML engine and the English texts. The dialog reaches the engine through
// a provider and the texts through an installed translator, both of them program-wide, so TearDown
// must undo both.
class PVUninstallQuestionTest : public testing::Test {
 protected:
  void SetUp() override {
    engine = std::make_unique<QQmlEngine>();
    pv::ui::prepareEngine(*engine);
    // The provider captures the fixture and reads the engine when called, so it must be cleared
    // before the fixture goes.
    PVUIDialog::setEngineProvider([this]() { return engine.get(); });
    pv::ui::PVTranslations::setProgramFolder(QStringLiteral(PARVELFS_QM_DIR));
    // A failed load ends SetUp and skips the test body, so no text is compared without its
    // translation; TearDown still runs.
    ASSERT_TRUE(english.load("pvfsl_en", pv::ui::PVTranslations::programFolder()));
    ASSERT_TRUE(QCoreApplication::installTranslator(&english));
  }
  void TearDown() override {
    QCoreApplication::removeTranslator(&english);
    pv::ui::PVTranslations::setProgramFolder(QString());
    PVUIDialog::setEngineProvider({});
    // Deferred deletions otherwise wait for an event loop. They are carried out here, while the
    // engine still exists, so that no QML object waiting for deletion outlives it.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    engine.reset();
  }

  std::unique_ptr<QQmlEngine> engine;
  // Installing does not pass ownership to the application, so the translator has to stay alive
  // until TearDown removes it.
  QTranslator english;
};

const std::vector<PVUninstallQuestion::Folder> kOneFile{{"/home/u/Parvel", {"mine.txt"}}};
// The middle folder holds no files, to show that it is left out of the note, and "Docs/b.txt"
// shows that a subfolder is kept in the details.
const std::vector<PVUninstallQuestion::Folder> kThreeFiles{
    {"/home/u/Parvel", {"a.txt", "Docs/b.txt"}}, {"/home/u/Old", {}}, {"/home/u/Older", {"c"}}};

}  // namespace

TEST_F(PVUninstallQuestionTest, TextsCountTheFilesWithTheSingularForOne) {
  const QVariantMap none = PVUninstallQuestion::properties({{"/home/u/Parvel", {}}});
  EXPECT_EQ(none.value("title").toString(), "Confirmation");
  EXPECT_EQ(none.value("text").toString(),
            "Do you want to delete the user settings and files stored on this computer?");
  EXPECT_FALSE(none.contains("note")) << "no files, no note";
  EXPECT_FALSE(none.contains("checkText"));

  const QVariantMap one = PVUninstallQuestion::properties(kOneFile);
  EXPECT_EQ(one.value("note").toString(),
            "1 file in /home/u/Parvel may exist only on this computer: the server may not hold "
            "its content (never uploaded, changed since, or at the top of the folder). Yes "
            "keeps it unless you tick the box below.");
  EXPECT_EQ(one.value("details").toString(), "/home/u/Parvel/mine.txt");
  // The ampersand makes D the mnemonic, which is why Alt+D toggles the box in the key test.
  EXPECT_EQ(one.value("checkText").toString(), "&Delete this file too");

  // Counts are given per folder in the note, 2 and 1, and summed for the box: 3 files.
  const QVariantMap three = PVUninstallQuestion::properties(kThreeFiles);
  EXPECT_EQ(three.value("note").toString(),
            "2 files in /home/u/Parvel, 1 file in /home/u/Older may exist only on this "
            "computer: the server may not hold their content (never uploaded, changed since, "
            "or at the top of the folder). Yes keeps them unless you tick the box below.");
  EXPECT_EQ(three.value("details").toString(),
            "/home/u/Parvel/a.txt\n/home/u/Parvel/Docs/b.txt\n/home/u/Older/c");
  EXPECT_EQ(three.value("checkText").toString(), "&Delete these 3 files too");
}

// Cancel is the default: Enter and Escape answer it, as does closing the window; Y and N
// answer Yes and No; the box (Alt+D, or a click) lets the named files go with Yes only.
TEST_F(PVUninstallQuestionTest, KeysAndTheBoxAnswer) {
  using Act = std::function<void(QQuickWindow*)>;
  // The key and modifiers are captured by value because the returned function runs later, when the
  // dialog is shown.
  const auto key = [](Qt::Key k, Qt::KeyboardModifiers m = Qt::NoModifier) {
    return [k, m](QQuickWindow* window) { QTest::keyClick(window, k, m); };
  };
  // Chains two acts in order; nesting it gives three, as in "Alt+D twice then Y", where the second
  // press unticks the box again.
  const auto then = [](Act first, Act second) {
    return [first, second](QQuickWindow* window) {
      first(window);
      second(window);
    };
  };
  // A failed assertion leaves only this lambda, so the key chained after it is still sent and can
  // close the dialog.
  const auto clickBox = [](QQuickWindow* window) {
    QQuickItem* box = PVDialogDriver::item(window, "deleteLocalOnly");
    ASSERT_NE(box, nullptr);
    ASSERT_TRUE(box->isVisible());
    // mouseClick expects window coordinates, so the point, 12 from the item's left edge at half
    // its height, is mapped from the item to the scene.
    QTest::mouseClick(window, Qt::LeftButton, Qt::NoModifier,
                      box->mapToScene(QPointF(12, box->height() / 2)).toPoint());
  };
  struct Case {
    const char* name;
    Act act;
    Answer answer;
    bool deleteLocalOnly;
  };
  const Case cases[] = {
      {"Return", key(Qt::Key_Return), Answer::Cancel, false},
      {"Escape", key(Qt::Key_Escape), Answer::Cancel, false},
      {"closed", [](QQuickWindow* window) { window->close(); }, Answer::Cancel, false},
      {"Y", key(Qt::Key_Y), Answer::Yes, false},
      {"N", key(Qt::Key_N), Answer::No, false},
      {"Alt+D then Y", then(key(Qt::Key_D, Qt::AltModifier), key(Qt::Key_Y)), Answer::Yes, true},
      {"Alt+D twice then Y",
       then(key(Qt::Key_D, Qt::AltModifier), then(key(Qt::Key_D, Qt::AltModifier), key(Qt::Key_Y))),
       Answer::Yes, false},
      {"box clicked then Y", then(clickBox, key(Qt::Key_Y)), Answer::Yes, true},
      {"box clicked then N", then(clickBox, key(Qt::Key_N)), Answer::No, false},
  };
  for (const Case& c : cases) {
    // Must be registered before ask, which returns only once the dialog is answered. Capturing the
    // case by reference is sound because ask returns within the same iteration.
    PVDialogDriver::whenShown([&c](QQuickWindow* window) {
      EXPECT_EQ(window->title(), "Confirmation") << c.name;
      EXPECT_TRUE(window->flags().testFlag(Qt::WindowStaysOnTopHint)) << c.name;
      c.act(window);
    });
    // Starts as the opposite of the expected value, so an ask that never writes its output fails:
    // the "Y" case starts with true and must end with false.
    bool deleteLocalOnly = !c.deleteLocalOnly;
    EXPECT_EQ(PVUninstallQuestion::ask(kOneFile, deleteLocalOnly), c.answer) << c.name;
    EXPECT_EQ(deleteLocalOnly, c.deleteLocalOnly) << c.name;
    // Carries out pending deletions between cases, so objects left from one dialog do not linger
    // into the next.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
}

// "Show Details" lists the files; the dialog grows to hold them and its screenshot is saved.
TEST_F(PVUninstallQuestionTest, ShowDetailsNamesTheFiles) {
  // Runs while ask further down is waiting, so the dialog is driven from inside that call.
  PVDialogDriver::whenShown([](QQuickWindow* window) {
    QQuickItem* toggle = PVDialogDriver::item(window, "detailsToggle");
    QQuickItem* details = PVDialogDriver::item(window, "details");
    ASSERT_NE(toggle, nullptr);
    ASSERT_NE(details, nullptr);
    EXPECT_FALSE(details->isVisible()) << "folded at first";
    // Measured before the click, as the reference for the growth check below.
    const int folded = window->height();
    PVDialogDriver::screenshot(window, "uninstall_question");
    QTest::mouseClick(window, Qt::LeftButton, Qt::NoModifier,
                      toggle->mapToScene(QPointF(5, toggle->height() / 2)).toPoint());
    EXPECT_TRUE(details->isVisible());
    // The column takes its new height when the scene is laid out again.
    EXPECT_TRUE(QTest::qWaitFor([window, folded]() { return window->height() > folded; }, 10000))
        << "the dialog stayed " << folded << " high";
    QQuickItem* text = PVDialogDriver::item(window, "detailsText");
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(text->property("text").toString(),
              "/home/u/Parvel/a.txt\n/home/u/Parvel/Docs/b.txt\n/home/u/Older/c");
    PVDialogDriver::screenshot(window, "uninstall_question_details");
    // The dialog has to be answered here, or ask would not return; Escape gives the Cancel
    // expected below.
    QTest::keyClick(window, Qt::Key_Escape);
  });
  // Starts true to show that Cancel resets it to false rather than leaving it alone.
  bool deleteLocalOnly = true;
  EXPECT_EQ(PVUninstallQuestion::ask(kThreeFiles, deleteLocalOnly), Answer::Cancel);
  EXPECT_FALSE(deleteLocalOnly);
}
