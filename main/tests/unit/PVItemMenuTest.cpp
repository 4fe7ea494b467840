// The main window's own menu of an item: which verbs it offers, in which order, for a
// folder and for a file by where the file's content is (the rule of the file managers'
// verbs: link and online-only for content on this device, offline otherwise).
#include <gtest/gtest.h>

#include <QStringList>

#include "mainwindow/PVItemMenu.h"

namespace {

using pv::ui::PVItemMenu;
using Content = ov::fs::OVPlaceholder::Content;

QStringList captions(bool directory, Content content) {
  QStringList shown;
  for (const PVItemMenu::Verb verb : PVItemMenu::verbsFor(directory, content)) {
    shown << PVItemMenu::caption(verb, directory, QStringLiteral("Files"));
  }
  return shown;
}

TEST(PVItemMenuTest, VerbsFollowTheKindAndTheContent) {
  struct Case {
    const char* name;
    bool directory;
    Content content;
    QStringList expected;
  };
  const Case cases[] = {
      {"folder",
       true,
       Content::NotPlaceholder,
       {"Open", "Show in Files", "-", "Share With Parvel User"}},
      {"folder placeholder",
       true,
       Content::Available,
       {"Open", "Show in Files", "-", "Share With Parvel User"}},
      {"file on this device",
       false,
       Content::Available,
       {"Open", "Show in Files", "-", "Share", "Link copy", "-", "Make online-only"}},
      {"online-only file",
       false,
       Content::OnlineOnly,
       {"Open", "Show in Files", "-", "Share", "-", "Offline available"}},
      {"plain local file",
       false,
       Content::NotPlaceholder,
       {"Open", "Show in Files", "-", "Share", "-", "Offline available"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(captions(c.directory, c.content), c.expected);
  }
}

}  // namespace
