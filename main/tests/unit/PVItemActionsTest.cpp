// The item actions over a real runtime (not signed in): where a path from outside lands
// in the sync folder (through the one door, PVSyncItemLookup), and how a share goes on or
// stops by its options.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <optional>
#include <string>

#include "PVTestRuntime.h"
#include "services/PVItemActions.h"
#include "services/PVSyncItemLookup.h"

namespace {

using pv::ui::PVItemActions;

class PVItemActionsTest : public testing::Test {
 protected:
  void SetUp() override {
    runtime.create();
    QDir(QString::fromStdString(runtime.syncPath())).mkpath("A/B");
    QFile notes(sync() + "A/notes.txt");
    ASSERT_TRUE(notes.open(QIODevice::WriteOnly));
  }

  QString sync() const { return QString::fromStdString(runtime.syncPath()); }

  PVTestRuntime runtime{"http://127.0.0.1:9", "alice", "alice-password", 0};
  PVItemActions actions{[this] { return runtime.runtime; }};
};

TEST_F(PVItemActionsTest, APathFromOutsideBecomesTheRecordOfItsItem) {
  struct Case {
    const char* name;
    QString path;
    std::optional<std::string> record;
  };
  const Case cases[] = {
      {"a file", sync() + "A/notes.txt", "A\\notes.txt"},
      {"a folder without its slash", sync() + "A/B", "A\\B\\"},
      {"a folder with it", sync() + "A/B/", "A\\B\\"},
      {"the sync folder itself", sync(), std::nullopt},
      {"outside the sync folder", QDir::tempPath() + "/elsewhere.txt", std::nullopt},
  };
  // Every item is taken as known here: what the state database knows is the command
  // line's test.
  const auto known = [](const pv::PVRecordPath&) { return true; };
  for (const Case& c : cases) {
    const std::optional<pv::PVRecordPath> item =
        pv::ui::PVSyncItemLookup::knownRecord(c.path, runtime.syncPath(), known, "test");
    ASSERT_EQ(item.has_value(), c.record.has_value()) << c.name;
    if (item) {
      EXPECT_EQ(item->text(), *c.record) << c.name;
    }
  }
  EXPECT_EQ(actions.localPath(*pv::PVRecordPath::fromRecord("A\\notes.txt")),
            sync() + "A/notes.txt");

  PVItemActions without([] { return ov::OVAutoPtr<pv::PVRuntimeInstance>(); });
  EXPECT_FALSE(
      pv::ui::PVSyncItemLookup::knownRecord(sync() + "A/notes.txt", "", known, "test").has_value());
  EXPECT_TRUE(without.localPath(*pv::PVRecordPath::fromRecord("A\\notes.txt")).isEmpty());
}

TEST_F(PVItemActionsTest, AShareThatNeedsTheServerStopsWithoutIt) {
  const pv::PVRecordPath item = *pv::PVRecordPath::fromRecord("A\\B\\");
  QSignalSpy requested(&actions, &PVItemActions::shareRequested);
  QStringList shown;
  const auto show = [&shown](const QString& link) { shown << link; };

  PVItemActions::LinkOptions tray;
  tray.needsServer = true;
  tray.stampUpdated = true;
  EXPECT_FALSE(actions.share(item, tray, show));
  EXPECT_TRUE(shown.isEmpty());
  EXPECT_EQ(requested.count(), 0);

  // Without the server the dialog still opens, with an empty link.
  EXPECT_TRUE(actions.share(item, PVItemActions::LinkOptions(), show));
  EXPECT_EQ(shown, QStringList{QString()});
  ASSERT_EQ(requested.count(), 1);
  EXPECT_EQ(requested.at(0).at(0).value<pv::PVRecordPath>(), item);
}

// A refusal to make an item online-only is told, with why: in whole-file mode (the
// placeholder layer's access off) that the mode is off; every other reason in words of
// its own.
TEST_F(PVItemActionsTest, ARefusalToMakeAnItemOnlineOnlyIsTold) {
  using FreeUp = ov::fs::OVPlaceholder::FreeUp;
  QDir().mkpath(sync() + "A");
  {
    QFile file(sync() + "A/notes.txt");
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("kept whole");
  }
  ov::fs::OVPlaceholder& placeholders = ov::fs::OVPlaceholder::instance();
  const bool access = placeholders.access();
  placeholders.setAccess(false);
  QSignalSpy refused(&actions, &PVItemActions::refused);
  EXPECT_EQ(actions.makeOnlineOnly(*pv::PVRecordPath::fromRecord("A\\notes.txt")), FreeUp::Off);
  placeholders.setAccess(access);
  ASSERT_EQ(refused.count(), 1);
  EXPECT_EQ(refused.at(0).at(0).toString(),
            "On-demand files are off: " + sync() + "A/notes.txt stays whole on this computer");

  QStringList texts;
  for (const FreeUp outcome :
       {FreeUp::Off, FreeUp::InUse, FreeUp::NotInSync, FreeUp::OtherNames, FreeUp::Failed}) {
    const QString text = PVItemActions::onlineOnlyRefusal(outcome, QStringLiteral("/s/f.txt"));
    EXPECT_TRUE(text.contains(QStringLiteral("/s/f.txt"))) << text.toStdString();
    EXPECT_FALSE(texts.contains(text)) << text.toStdString();
    texts << text;
  }
  EXPECT_TRUE(PVItemActions::onlineOnlyRefusal(FreeUp::Done, QStringLiteral("/s/f.txt")).isEmpty());
}

}  // namespace
