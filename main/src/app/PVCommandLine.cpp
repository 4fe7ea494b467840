#include "app/PVCommandLine.h"

#include <QCommandLineOption>
#include <QCommandLineParser>

namespace pv {
namespace ui {

PVCommandLine PVCommandLine::parse(const QStringList& arguments) {
  PVCommandLine line;
  if (arguments.isEmpty()) return line;

  QCommandLineParser parser;
  parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
  const QString fileName = QStringLiteral("fileName");
  const QCommandLineOption move(QStringLiteral("move"), QString(), fileName);
  const QCommandLineOption share(QStringLiteral("share"), QString(), fileName);
  const QCommandLineOption uninstall(QStringLiteral("uninstall"));
  const QCommandLineOption quit(QStringLiteral("quit"));
  const QCommandLineOption show(QStringLiteral("show"));
  const QCommandLineOption widget(QStringLiteral("widget"));
  const QCommandLineOption placeholder(QStringLiteral("placeholder"), QString(), fileName);
  const QCommandLineOption offline(QStringLiteral("offline"), QString(), fileName);
  parser.addOption(move);
  parser.addPositionalArgument(QStringLiteral("fileNames"), QString(),
                               QStringLiteral("[fileNames...]"));
  for (const QCommandLineOption* option :
       {&share, &uninstall, &quit, &show, &widget, &placeholder, &offline}) {
    parser.addOption(*option);
  }
  if (!parser.parse(arguments)) return line;
  line.valid = true;

  if (parser.isSet(show)) {
    line.request = Request::Show;
  } else if (parser.isSet(widget)) {
    line.request = Request::Widget;
  } else if (parser.isSet(move)) {
    line.request = Request::Move;
    line.moveFiles = parser.values(move) + parser.positionalArguments();
  } else if (parser.isSet(share)) {
    line.request = Request::Share;
    line.shareFile = parser.value(share);
  } else {
    line.placeholder = parser.isSet(placeholder);
    if (line.placeholder) line.placeholderFile = parser.value(placeholder);
    line.offline = parser.isSet(offline);
    if (line.offline) line.offlineFile = parser.value(offline);
    line.uninstall = parser.isSet(uninstall);
    line.quit = parser.isSet(quit);
  }
  return line;
}

}  // namespace ui
}  // namespace pv
