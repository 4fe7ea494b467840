// The settings view model: defaults, the stored server address, the language list.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>

#include "models/PVSettingsViewModel.h"
#include "modules/core/src/PVSettings.h"
#include "runtime/crypto/OVProtectedString.h"
#include "runtime/platform/OVDataProtection.h"

namespace {

using pv::ui::PVSettingsViewModel;

// Fixture that keeps the password protection key in a temporary folder, so the tests do not depend
// on a key already on the machine. The key file and the translations folder are process-wide
// settings; TearDown() puts both back before the temporary folder is removed.
class PVSettingsViewModelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ov::platform::OVDataProtection::setKeyFile(dir.filePath("keys/protect.key").toStdString());
  }
  void TearDown() override {
    ov::platform::OVDataProtection::setKeyFile("");
    PVSettingsViewModel::setTranslationsFolder(QString());
  }
  QTemporaryDir dir;
};

TEST_F(PVSettingsViewModelTest, LoadWithoutCommonSectionGivesTheDefaults) {
  pv::PVSettings settings;
  settings.setUserName("alice@example.com");
  settings.setUserPass("secret");
  settings.setServer("https://parvel.example.com");
  PVSettingsViewModel model;
  // The spy is attached before the first load, so it sees that load's change and would also see a
  // needless repeat from the second.
  QSignalSpy email(&model, &PVSettingsViewModel::emailChanged);
  model.loadSettings(settings);
  EXPECT_FALSE(model.liceseAgree());
  EXPECT_TRUE(model.notificationsEnabled());
  EXPECT_TRUE(model.finderIntegrationEnabled());
  EXPECT_TRUE(model.startupEnabled());
  EXPECT_TRUE(model.conflictResolveEnabled());
  EXPECT_EQ(model.email(), "alice@example.com");
  EXPECT_EQ(model.password(), "secret") << "the password in plain text";
  EXPECT_EQ(email.count(), 1);
  model.loadSettings(settings);
  EXPECT_EQ(email.count(), 1) << "no signal for an unchanged value";
}

TEST_F(PVSettingsViewModelTest, StoredServerAddressIsNormalised) {
  struct Case {
    const char* typed;
    const char* stored;
  };
  const Case cases[] = {
      {"parvel.example.com", "https://parvel.example.com"},
      {"http://127.0.0.1:8080", "http://127.0.0.1:8080"},
      {"https://host.example/dav", "https://host.example/dav"},
      {"", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    PVSettingsViewModel model;
    model.setServer(QString::fromUtf8(c.typed));
    model.setEmail("alice");
    model.setPassword("pw");
    pv::PVSettings settings;
    model.storeSettings(settings);
    EXPECT_EQ(settings.server(), c.stored);
    // userPass() gives the plain text back, while userPassEnc() returns the protected form.
    EXPECT_EQ(settings.userPass(), "pw");
    EXPECT_NE(settings.userPassEnc(), "pw") << "only the protected form is stored";
  }
}

TEST_F(PVSettingsViewModelTest, LanguagesComeFromTheTranslationFiles) {
  QDir translations(dir.filePath("translations"));
  ASSERT_TRUE(translations.mkpath("."));
  // Codes come from names of the form pvfsl_XX.qm. Of these six files kr and ko both give ko, dk
  // gives da and de stays; the name without an underscore and the desktop file give nothing. With
  // English added, four codes remain.
  for (const char* name :
       {"pvfsl_kr.qm", "pvfsl_ko.qm", "pvfsl_dk.qm", "pvfsl_de.qm", "pvfslnone.qm",
        // The desktop's words for English texts: no language of its own.
        "pvfsl-desktop-en.qm"}) {
    QFile f(translations.filePath(name));
    // Opening for writing creates an empty file, which is enough because the list is made from the
    // names.
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  }
  // The folder is passed with a trailing slash here and without one in the next test; both forms
  // have to work.
  PVSettingsViewModel::setTranslationsFolder(translations.path() + "/");
  PVSettingsViewModel model;
  QStringList codes = model.languageCodes();
  EXPECT_EQ(codes.first(), "en") << "English, the texts' own language, comes first";
  // Only English has a fixed place. The others are compared sorted, so the test does not depend on
  // the order the folder is read in.
  codes.sort();
  EXPECT_EQ(codes, (QStringList{"da", "de", "en", "ko"})) << "ko once (from kr), dk as da";
  QStringList names = model.languageNames();
  names.sort();
  EXPECT_EQ(names, (QStringList{"Danish", "English", "German", "Korean"}));

  model.setSelectedLanguage(model.languageCodes().indexOf("de"));
  EXPECT_EQ(model.selectedLanguageCode(), "de");
  // The list has four entries, so 17 is out of range and the code falls back to English.
  model.setSelectedLanguage(17);
  EXPECT_EQ(model.selectedLanguageCode(), "en") << "outside the list";
  pv::PVSettings settings;
  settings.setLanguage("xx");
  model.setSelectedLanguage(0);
  // "xx" is not among the codes, so the selection stays at index 0, as set just before.
  model.loadSettings(settings);
  EXPECT_EQ(model.selectedLanguage(), 0) << "an unknown code leaves the choice";
}

// English is listed once whatever the folder holds: no folder, an empty one, one with the
// English plural forms of its own.
TEST_F(PVSettingsViewModelTest, EnglishIsAlwaysListedOnce) {
  QDir translations(dir.filePath("translations"));
  ASSERT_TRUE(translations.mkpath("."));
  struct Case {
    const char* name;
    QStringList files;
    QStringList codes;
  };
  const Case cases[] = {
      {"empty folder", {}, {"en"}},
      {"English file", {"pvfsl_en.qm"}, {"en"}},
      {"English and French files", {"pvfsl_en.qm", "pvfsl_fr.qm"}, {"en", "fr"}},
  };
  for (const Case& c : cases) {
    // The cases share one folder, so the files of the case before are removed first.
    for (const QString& old : translations.entryList(QDir::Files)) translations.remove(old);
    for (const QString& name : c.files) {
      QFile f(translations.filePath(name));
      ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    PVSettingsViewModel::setTranslationsFolder(translations.path());
    PVSettingsViewModel model;
    EXPECT_EQ(model.languageCodes(), c.codes) << c.name;
    EXPECT_EQ(model.languageNames().first(), "English") << c.name;
  }
  PVSettingsViewModel::setTranslationsFolder(dir.filePath("missing"));
  // A folder that does not exist is treated like an empty one and still gives English.
  EXPECT_EQ(PVSettingsViewModel().languageCodes(), QStringList{"en"}) << "missing folder";
}

TEST_F(PVSettingsViewModelTest, EncryptedPasswordOpensWithThePhrase) {
  PVSettingsViewModel model;
  // The umlaut takes two bytes in UTF-8, so the round trip also shows that text outside ASCII
  // survives.
  model.setPassword("pässword");
  const QString sealed = model.encryptedPassword();
  EXPECT_NE(sealed, "pässword");
  // The phrase has to match the one the model seals with: changing it on one side alone fails
  // here.
  EXPECT_EQ(ov::crypto::decryptString(sealed.toStdString(), "Turnips Velocities"), "pässword");
}

}  // namespace
