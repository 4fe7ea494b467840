/*
 * Checks the hub helper's text formatting and fixed values, and the window-button style chosen for
 * each window manager type. Pure conversions run through tables of input and expected text, while
 * the signal tests first put the object into a known state and only then attach a QSignalSpy, so
 * the setup is not counted. The helper tests that need an object take it from instance(); the
 * style test builds its own.
 */
#include <gtest/gtest.h>

#include <QSignalSpy>

#include "hub/PVUIHelper.h"
#include "models/PVParvelUserProfileModel.h"
#include "ui/PVUIStyle.h"

using pv::ui::PVUIHelper;

TEST(PVUIHelper, CapacityTexts) {
  struct Case {
    qlonglong capacity;
    bool zeroToInf;
    QString text;
  };
  // Capacities count in kB, so 1048576 (1024 * 1024) reads as 1.00 GB. The last two rows pin the
  // upper edge: 2^40 - 1 kB is just under 1024 TB and rounds to "1024.00 TB", while 2^40 already
  // gives the infinity sign. Zero gives that sign only when zeroToInf is set.
  const Case cases[] = {
      {-1, false, QStringLiteral("- B")},
      {0, false, QStringLiteral("0 kB")},
      {0, true, QString(QChar(0x221E))},
      {1023, false, QStringLiteral("1023 kB")},
      {1024, false, QStringLiteral("1.00 MB")},
      {1536, false, QStringLiteral("1.50 MB")},
      {1048576, false, QStringLiteral("1.00 GB")},
      {5LL * 1073741824LL / 2, false, QStringLiteral("2.50 TB")},
      {1099511627775LL, false, QStringLiteral("1024.00 TB")},
      {1099511627776LL, false, QString(QChar(0x221E))},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(PVUIHelper::numToCapacityString(c.capacity, c.zeroToInf), c.text)
        << c.capacity << (c.zeroToInf ? " (zero is infinite)" : "");
  }
}

TEST(PVUIHelper, BuildDateTakesTheCompilersForm) {
  // A one-digit day is padded with a second space, as the compiler's __DATE__ writes it; the
  // parser has to accept both widths.
  EXPECT_EQ(
      PVUIHelper::formatCompilerDate(QStringLiteral("Dec  4 2026"), QStringLiteral("dd.MM.yyyy")),
      QStringLiteral("04.12.2026"));
  EXPECT_EQ(
      PVUIHelper::formatCompilerDate(QStringLiteral("Jan 31 2027"), QStringLiteral("yyyy-MM-dd")),
      QStringLiteral("2027-01-31"));
  // Text that is no date yields an empty string, even though its year alone would be readable.
  EXPECT_EQ(PVUIHelper::formatCompilerDate(QStringLiteral("??? 99 2027"), QStringLiteral("yyyy")),
            QString());
  // The program's own date parses.
  EXPECT_EQ(PVUIHelper::getBuildDate(QStringLiteral("yyyy-MM-dd")).size(), 10);
  EXPECT_EQ(PVUIHelper::getBuildDate(), PVUIHelper::getBuildDate(QStringLiteral("yyyy-MM-dd")));
}

TEST(PVUIHelper, FixedTextsAndPlatform) {
  PVUIHelper* helper = PVUIHelper::instance();
  EXPECT_EQ(helper->getAppName(), QStringLiteral("Parvel Foldwise"));
  EXPECT_EQ(helper->getAppTitle(), QStringLiteral("Parvel Foldwise Oriel"));
  EXPECT_EQ(helper->getVersionString(), QStringLiteral("14.3.0"));
  EXPECT_EQ(helper->getVersionName(), QStringLiteral("Oriel"));
  EXPECT_EQ(int(helper->platform()), 15);
  EXPECT_TRUE(helper->forceTr().isEmpty());
  // Offscreen there is no compositing manager.
  EXPECT_FALSE(helper->compositingEnabled());
  ASSERT_NE(helper->profile(), nullptr);
  // The helper as QObject parent deletes the profile along with itself.
  EXPECT_EQ(helper->profile()->parent(), helper);
}

TEST(PVUIHelper, InternetFlagSignalsOnlyChanges) {
  PVUIHelper* helper = PVUIHelper::instance();
  // Starts from false whatever the flag was before, so the first true below is a real change.
  helper->setInternetConnected(false);
  QSignalSpy spy(helper, &PVUIHelper::internetConnectedChanged);
  helper->setInternetConnected(true);
  helper->setInternetConnected(true);
  helper->setInternetConnected(false);
  // Three calls, two changes: the repeated true is silent. Stops here on a mismatch, because at(0)
  // and at(1) need both entries.
  ASSERT_EQ(spy.count(), 2);
  EXPECT_TRUE(spy.at(0).at(0).toBool());
  EXPECT_FALSE(spy.at(1).at(0).toBool());
}

TEST(PVUIStyle, WindowManagerTypesAndChangeSignals) {
  struct Case {
    int type;
    const char* folder;
    bool right;
    bool hoverAll;
    int size;
    int margin;
  };
  const Case cases[] = {{1, "win/", true, false, 22, 18},   {2, "mac/", false, true, 20, 6},
                        {0, "unity/", false, false, 20, 6}, {3, "unity/", false, false, 20, 6},
                        {5, "unity/", false, false, 20, 6}, {4, "unity/", true, false, 20, 6},
                        {6, "unity/", true, false, 20, 6}};
  for (const Case& c : cases) {
    // A new style for each row, so no value carries over from the previous type.
    pv::ui::PVUIStyle style;
    style.applyWindowManagerType(c.type);
    EXPECT_EQ(style.buttonsType(), QString::fromLatin1(c.folder)) << c.type;
    EXPECT_EQ(style.buttonsOnTheRight(), c.right) << c.type;
    EXPECT_EQ(style.buttonsHoverAll(), c.hoverAll) << c.type;
    EXPECT_EQ(style.buttonsSize(), c.size) << c.type;
    EXPECT_EQ(style.buttonsMargin(), c.margin) << c.type;
  }
  pv::ui::PVUIStyle style;
  style.applyWindowManagerType(4);
  QSignalSpy spy(&style, &pv::ui::PVUIStyle::styleChanged);
  style.setButtonsSize(style.buttonsSize());
  style.applyWindowManagerType(7);  // unknown: left as it is
  EXPECT_EQ(spy.count(), 0);
  // Type 4 left the size at 20, so 30 is a change and signals once.
  style.setButtonsSize(30);
  EXPECT_EQ(spy.count(), 1);
}
