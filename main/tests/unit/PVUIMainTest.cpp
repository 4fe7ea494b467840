// The hub's language codes.
#include <gtest/gtest.h>

#include "app/PVUIMain.h"

namespace {

TEST(PVUIMainTest, LanguageCodes) {
  struct Case {
    const char* locale;
    const char* language;
  };
  const Case locales[] = {{"de_AT", "de"}, {"en_US", "en"}, {"C", ""}, {"zh_Hant_TW", "zh_Hant"}};
  for (const Case& c : locales) {
    EXPECT_EQ(PVUIMain::systemLanguage(c.locale), c.language) << c.locale;
  }
  const Case codes[] = {{"da", "dk"}, {"ja", "jp"}, {"ko", "kr"},
                        {"zh", "cn"}, {"de", "de"}, {"", ""}};
  for (const Case& c : codes) {
    EXPECT_EQ(PVUIMain::translationCode(c.locale), c.language) << c.locale;
  }
}

}  // namespace
