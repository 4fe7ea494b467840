/*
 * Reads the program's arguments in two independent passes: one turns them into a request to carry
 * out, the other decides whether the line is settled by text and an exit code alone. Neither
 * prints or exits; the caller gets a value to act on. Each pass builds its own parser and no state
 * is shared, so a new option has to be added to both. The sets differ on purpose of use: -silent,
 * the help and version options and Qt's own are known only to `answer`, and make `parse` return a
 * line not marked valid.
 */
#include "app/PVCommandLine.h"

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <algorithm>
#include <initializer_list>

namespace pv {
namespace ui {

PVCommandLine PVCommandLine::parse(const QStringList& arguments) {
  PVCommandLine line;
  // The first argument is taken as the program's name, so Qt's parser needs at least one entry.
  if (arguments.isEmpty()) return line;

  QCommandLineParser parser;
  // Makes "-move" mean the same as "--move"; by default Qt would read it as the short options m,
  // o, v and e.
  parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
  const QString fileName = QStringLiteral("fileName");
  // The value name is what makes an option take a value; without one, as for `quit`, the next word
  // would be a positional argument.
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
  // The names after an option's value go with the one option of the line that takes
  // names.
  const QStringList names = parser.positionalArguments();
  int takingNames = 0;
  // Counts options, not occurrences: "-move a -move b c" counts one and is accepted, with a, b and
  // c to move. "-move a -share b c" counts two, so c has no clear owner and the line is not marked
  // valid. "-show c" counts none and fails likewise.
  for (const QCommandLineOption* option : {&move, &share, &placeholder, &offline}) {
    if (parser.isSet(*option)) takingNames += 1;
  }
  if (!names.isEmpty() && takingNames != 1) return line;
  line.valid = true;

  // The first match wins and the rest of the line is dropped: "-show -quit" only shows, and "-move
  // a -share b" only moves.
  if (parser.isSet(show)) {
    line.request = Request::Show;
  } else if (parser.isSet(widget)) {
    line.request = Request::Widget;
  } else if (parser.isSet(move)) {
    line.request = Request::Move;
    // The parser gives an option just one value per occurrence, so "-move a b c" yields a here and
    // b, c as names.
    line.moveFiles = parser.values(move) + names;
  } else if (parser.isSet(share)) {
    line.request = Request::Share;
    line.shareFiles = parser.values(share) + names;
  } else {
    // These may be combined: "-offline a -quit" sets both. `request` keeps its initial value, as
    // it does for a line with no option at all.
    line.placeholder = parser.isSet(placeholder);
    if (line.placeholder) line.placeholderFiles = parser.values(placeholder) + names;
    line.offline = parser.isSet(offline);
    if (line.offline) line.offlineFiles = parser.values(offline) + names;
    line.uninstall = parser.isSet(uninstall);
    line.quit = parser.isSet(quit);
  }
  return line;
}

namespace {

// The words a user gives, one a line, as "--help" prints them.
const char kHelpText[] =
    "Usage: %1 [option]\n"
    "\n"
    "Without an option the program starts, or shows the one already running.\n"
    "-move, -placeholder and -offline take several files; each file is acted on, and\n"
    "those left alone are named with the reason.\n"
    "\n"
    "Options:\n"
    "  -show                       Show the main window\n"
    "  -widget                     Show the status window, or hide it when shown\n"
    "  -move <file> [files...]     Copy the files into the sync folder's default folder\n"
    "  -share <file>               Share an item of the sync folder\n"
    "  -placeholder <file> [files...]\n"
    "                              Make items of the sync folder online-only\n"
    "  -offline <file> [files...]  Keep items of the sync folder available offline\n"
    "  -silent                     Start without showing a window\n"
    "  -quit                       Quit the running program\n"
    "  -uninstall                  Ask whether to remove the program's data and integration\n"
    "  -help, --help, -h           Print these words and exit\n"
    "  -version, --version, -v     Print the version and exit\n";

}  // namespace

// When `answered` is not set by any branch, the line holds nothing to print and the start can go
// on.
PVCommandLine::Answer PVCommandLine::answer(const QStringList& arguments, const QString& version) {
  Answer result;
  if (arguments.isEmpty()) return result;

  QCommandLineParser parser;
  parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
  const QString value = QStringLiteral("value");
  // Names passed together become aliases of one option. That is enough for options that only have
  // to be recognised, since none of them is queried here.
  const auto add = [&parser, &value](std::initializer_list<const char*> names, bool takesValue) {
    QStringList list;
    for (const char* name : names) list.append(QString::fromLatin1(name));
    QCommandLineOption option(list);
    if (takesValue) option.setValueName(value);
    parser.addOption(option);
  };
  // Registered one by one, unlike those given to `add`, because the check on further names asks
  // for each separately.
  const QStringList takingNames{QStringLiteral("move"), QStringLiteral("share"),
                                QStringLiteral("placeholder"), QStringLiteral("offline")};
  for (const QString& name : takingNames) {
    QCommandLineOption option(name);
    option.setValueName(value);
    parser.addOption(option);
  }
  add({"show", "widget", "silent", "quit", "uninstall"}, false);
  // Qt's own options, which the application object takes off the line.
  add({"platform", "platformpluginpath", "platformtheme", "plugin", "qmljsdebugger",
       "qwindowgeometry", "qwindowicon", "qwindowtitle", "session", "display", "geometry", "style",
       "stylesheet"},
      true);
  // The split between the lists matters: if "style" stood here, "-style fusion" would leave
  // "fusion" over as an unexpected argument.
  add({"reverse", "widgetcount", "nograb", "dograb", "sync"}, false);
  const QCommandLineOption help(QStringList{QStringLiteral("help"), QStringLiteral("h")});
  const QCommandLineOption showVersion(QStringList{QStringLiteral("version"), QStringLiteral("v")});
  parser.addOption(help);
  parser.addOption(showVersion);
  parser.addPositionalArgument(QStringLiteral("files"), QString());

  // Keeps what follows the last slash, so "/usr/bin/tool" becomes "tool"; a name without a slash
  // stays whole.
  const QString program = arguments.first().section(QLatin1Char('/'), -1);
  // Comes before the help check, so "-help -bogus" gives the error and exit code 2, not the help
  // text.
  if (!parser.parse(arguments)) {
    result.answered = true;
    result.exitCode = 2;
    // Both texts go into one arg() call, so a "%1" typed by the user and quoted in the error is
    // not itself replaced.
    result.error = QStringLiteral("%1: %2\nTry '%1 --help' for the options.\n")
                       .arg(program, parser.errorText());
    return result;
  }
  if (parser.isSet(help)) {
    result.answered = true;
    result.output = QString::fromLatin1(kHelpText).arg(program);
  } else if (parser.isSet(showVersion)) {
    result.answered = true;
    result.output = QStringLiteral("%1 %2\n").arg(program, version);
  } else if (!parser.positionalArguments().isEmpty() &&
             std::count_if(takingNames.begin(), takingNames.end(),
                           [&parser](const QString& name) { return parser.isSet(name); }) != 1) {
    // Further names belong to the one option of the line that takes names.
    result.answered = true;
    // Keeps to the rule `parse` applies: "tool a.txt" counts no option and "-move a -share b c"
    // counts two, so both end here, while "-move a b" passes.
    result.exitCode = 2;
    result.error = QStringLiteral(
                       "%1: Unexpected argument '%2'.\nTry '%1 --help' for the "
                       "options.\n")
                       .arg(program, parser.positionalArguments().first());
  }
  return result;
}

}  // namespace ui
}  // namespace pv
