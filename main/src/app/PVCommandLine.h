#pragma once

#include <QString>
#include <QStringList>

namespace pv {
namespace ui {

// One command line of the program, read the way the running instance acts on it: the
// single-dash word options "-move <fileName> [fileNames...]", "-share <fileName>",
// "-uninstall", "-quit", "-show", "-widget", "-placeholder <fileName>" and
// "-offline <fileName>" ("-move" is one option, never four letters).
//
// The names that follow an option's value (the file managers' verbs give the whole
// selection so) belong to the one option of the line that takes names: "-placeholder a
// b" names a and b. A line with such names and two options that take names
// ("-placeholder a -offline b c") says nothing of where c belongs: it is invalid.
//
// The first of show, widget, move and share that is set is the one request; when none
// is, placeholder, offline, uninstall and quit are each acted on, in that order. An
// unknown option or a missing value makes the whole line invalid (nothing is done).
// The first argument is the program path. A plain value; any thread.
struct PVCommandLine {
  enum class Request { None, Show, Widget, Move, Share };

  bool valid = false;
  Request request = Request::None;
  // With Move: the value of move followed by the other names.
  QStringList moveFiles;
  // With Share: the value of share followed by the other names, as given.
  QStringList shareFiles;
  // Set only when request is None; the names as given, each option's values first.
  bool placeholder = false;
  QStringList placeholderFiles;
  bool offline = false;
  QStringList offlineFiles;
  bool uninstall = false;
  bool quit = false;

  static PVCommandLine parse(const QStringList& arguments);

  // What a start answers on the terminal before it does anything else: "--help" ("-help",
  // "-h") prints the words the program takes, "--version" ("-version", "-v") its version;
  // a word the program does not take, or a missing value, is an error. The words of Qt's
  // own options ("-platform <name>", "-style <name>", ...) pass. `arguments` is the raw
  // command line, the program path first.
  struct Answer {
    bool answered = false;  // false: the start goes on
    int exitCode = 0;
    QString output;  // for standard output
    QString error;   // for standard error
  };
  static Answer answer(const QStringList& arguments, const QString& version);
};

}  // namespace ui
}  // namespace pv
