/*
 * Decides which verbs an item's menu offers and words their captions; the window walks the list of
 * verbsFor in order and asks caption for each entry that is not a separator.
 */
#include "mainwindow/PVItemMenu.h"

#include <QCoreApplication>

namespace pv {
namespace ui {

namespace {

QString trOv(const char* text) { return QCoreApplication::translate("ov", text); }

}  // namespace

std::vector<PVItemMenu::Verb> PVItemMenu::verbsFor(bool directory,
                                                   ov::fs::OVPlaceholder::Content content) {
  std::vector<Verb> verbs = {Verb::Open, Verb::Reveal, Verb::Separator, Verb::Share};
  if (directory) return verbs;
  if (content == ov::fs::OVPlaceholder::Content::Available) {
    verbs.insert(verbs.end(), {Verb::CopyLink, Verb::Separator, Verb::MakeOnlineOnly});
  } else {
    verbs.insert(verbs.end(), {Verb::Separator, Verb::KeepOffline});
  }
  return verbs;
}

QString PVItemMenu::caption(Verb verb, bool directory, const QString& fileManager) {
  switch (verb) {
    case Verb::Open:
      return QCoreApplication::translate("pv::ui::PVItemMenu", "Open");
    case Verb::Reveal:
      // An empty file manager name leaves the caption as "Show in " with nothing after it.
      return QCoreApplication::translate("pv::ui::PVItemMenu", "Show in %1").arg(fileManager);
    case Verb::Share:
      return directory ? trOv("Share With Parvel User")
                       : QCoreApplication::translate("pv::ui::PVItemMenu", "Share");
    case Verb::CopyLink:
      return QStringLiteral("Link copy");
    case Verb::MakeOnlineOnly:
      return QStringLiteral("Make online-only");
    case Verb::KeepOffline:
      return QStringLiteral("Offline available");
    case Verb::Separator:
      // The switch has no default label, so a compiler that checks enum switches can point out a
      // new verb without a caption. A separator leaves the switch and gets the dash.
      break;
  }
  return QStringLiteral("-");
}

}  // namespace ui
}  // namespace pv
