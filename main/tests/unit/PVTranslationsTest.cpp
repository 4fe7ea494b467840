// Where the translations are found, and what the program's English translation (built
// from translations/pvfsl_en.ts by this build) does to the %n texts.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLibraryInfo>
#include <QTemporaryDir>
#include <QTranslator>
#include <memory>
#include <vector>

#include "models/PVDataModelItem.h"
#include "tray/PVTrayTexts.h"
#include "ui/PVTranslations.h"

using pv::ui::PVTranslations;

namespace {

class PVTranslationsTest : public ::testing::Test {
 protected:
  void TearDown() override { PVTranslations::setProgramFolder(QString()); }
};

}  // namespace

TEST_F(PVTranslationsTest, ProgramFolderIsLookedUpInTheDataFolders) {
  // The test program lives in the build tree's main/tests/, with no share/ beside it; the
  // test main points XDG_DATA_HOME at a folder of this run.
  const QString dataHome = qEnvironmentVariable("XDG_DATA_HOME");
  ASSERT_FALSE(dataHome.isEmpty());
  const QString installed = dataHome + "/parvelfs/translations";
  QDir(installed).removeRecursively();
  EXPECT_EQ(PVTranslations::programFolder(), QString()) << "no folder anywhere";

  ASSERT_TRUE(QDir().mkpath(installed));
  EXPECT_EQ(PVTranslations::programFolder(), installed + "/") << "the XDG data folder's";

  QTemporaryDir other;
  PVTranslations::setProgramFolder(other.path());
  EXPECT_EQ(PVTranslations::programFolder(), other.path() + "/") << "a folder given wins";
  QDir(installed).removeRecursively();
}

TEST_F(PVTranslationsTest, QtsOwnTranslationsComeFromQt) {
  EXPECT_EQ(PVTranslations::qtFolder(), QLibraryInfo::path(QLibraryInfo::TranslationsPath) + "/");
  QTranslator german;
  EXPECT_TRUE(german.load("qt_de", PVTranslations::qtFolder()))
      << "Qt's German translation (Debian: qt6-translations-l10n) in "
      << PVTranslations::qtFolder().toStdString();
}

// The English translation gives the %n texts their singular: "Added 1 file".
TEST_F(PVTranslationsTest, EnglishTranslationGivesTheSingular) {
  PVTranslations::setProgramFolder(QStringLiteral(PARVELFS_QM_DIR));
  QTranslator english;
  ASSERT_TRUE(english.load("pvfsl_en", PVTranslations::programFolder()))
      << "pvfsl_en.qm in " << PVTranslations::programFolder().toStdString();
  ASSERT_TRUE(QCoreApplication::installTranslator(&english));
  const auto ov = [](const char* text, int n) {
    return QCoreApplication::translate("ov", text, nullptr, n);
  };
  struct Case {
    QString shown;
    QString expected;
  };
  const Case cases[] = {
      {ov("Added %n files", 1), "Added 1 file"},
      {ov("Added %n files", 3), "Added 3 files"},
      {ov("Downloaded %n files", 1), "Downloaded 1 file"},
      {ov("Uploaded %n files", 2), "Uploaded 2 files"},
      {ov("%n file(s) in %1", 1), "1 file in %1"},
      {ov("%n file(s) in %1", 4), "4 files in %1"},
      {ov("&Delete these %n files too", 1), "&Delete this file too"},
      {ov("&Delete these %n files too", 2), "&Delete these 2 files too"},
      {pv::ui::PVTrayTexts::timeLeftText(1), "1 second left"},
      {pv::ui::PVTrayTexts::timeLeftText(60), "1 minute left"},
      {pv::ui::PVTrayTexts::timeLeftText(61), "2 minutes left"},
      {pv::ui::PVTrayTexts::timeLeftText(3600), "1 hour left"},
      {pv::ui::PVTrayTexts::timeLeftText(86400), "1 day left"},
      {pv::ui::PVTrayTexts::tr("%n changes wait to be synced", 1), "1 change waits to be synced"},
      {pv::ui::PVTrayTexts::tr("%n changes wait to be synced", 3), "3 changes wait to be synced"},
      {PVDataModelItem::tr("%n minute(s) ago", nullptr, 1), "1 minute ago"},
      {PVDataModelItem::tr("%n seconds(s) ago", nullptr, 5), "5 seconds ago"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.shown, c.expected);
  QCoreApplication::removeTranslator(&english);
}

// Texts the sources keep in another system's words ("Reveal in Finder", a misspelt
// question) show in the desktop's words through the program's English translation,
// loaded as the program loads it: with no language, in English, and in a language that
// has no translation of its own (the texts then show in English).
TEST_F(PVTranslationsTest, TheDesktopsWordsComeThroughTheEnglishTranslation) {
  // The widget's item menus say it in these documents, whose names are the contexts.
  for (const char* document : {"PVWidgetListViewDelegate", "PVWidgetListViewDelegateAdd"}) {
    QFile file(QStringLiteral(PARVELFS_QT_SOURCES "/tray/") + document + ".qml");
    ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << document;
    EXPECT_TRUE(file.readAll().contains("qsTr(\"Reveal in Finder\")")) << document;
  }
  PVTranslations::setProgramFolder(QStringLiteral(PARVELFS_QM_DIR));
  struct Case {
    const char* context;
    const char* source;
    int n;
    QString shown;
  };
  const Case cases[] = {
      {"PVWidgetListViewDelegate", "Reveal in Finder", -1, "Show in Folder"},
      {"PVWidgetListViewDelegateAdd", "Reveal in Finder", -1, "Show in Folder"},
      {"ov",
       "The sync diretory not found, resync (logout because of security reason) and download "
       "again or quit and restore sync directory.",
       -1,
       "The sync directory was not found. Resync (you are logged out for security reasons) and "
       "download again, or quit and restore the sync directory."},
      {"pv::ui::PVShareController", "Permission change was not succesful", -1,
       "Permission change was not successful"},
      {"ov", "Added %n files", 1, "Added 1 file"},
  };
  for (const char* code : {"", "en", "de"}) {
    SCOPED_TRACE(std::string("language \"") + code + "\"");
    std::vector<std::unique_ptr<QTranslator>> installed;
    for (const QString& name : PVTranslations::programFiles(QString::fromLatin1(code))) {
      auto translator = std::make_unique<QTranslator>();
      ASSERT_TRUE(translator->load(name, PVTranslations::programFolder())) << name.toStdString();
      ASSERT_TRUE(QCoreApplication::installTranslator(translator.get()));
      installed.push_back(std::move(translator));
    }
    for (const Case& c : cases) {
      EXPECT_EQ(QCoreApplication::translate(c.context, c.source, nullptr, c.n), c.shown)
          << c.context << ": " << c.source;
    }
    for (const auto& translator : installed) QCoreApplication::removeTranslator(translator.get());
  }
}
