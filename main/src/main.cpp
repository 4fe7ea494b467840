// The process entry of parvelfs: runs the application object in a loop, so that a
// log-out or an account reset rebuilds the whole program state in the same process.
#include <QStringList>
#include <cstdio>

#include "app/AppDelegate.h"
#include "app/PVCommandLine.h"
#include "platform/PVProcessLocale.h"

int main(int argc, char* argv[]) {
  pv::platform::useUserLocaleWithUtf8Text();
  // Help, the version and a word the program does not take are answered here, before
  // any folder, log or running instance is touched.
  QStringList arguments;
  for (int i = 0; i < argc; ++i) arguments.append(QString::fromLocal8Bit(argv[i]));
  const pv::ui::PVCommandLine::Answer answer =
      pv::ui::PVCommandLine::answer(arguments, AppDelegate::versionText());
  if (answer.answered) {
    std::fputs(answer.output.toLocal8Bit().constData(), stdout);
    std::fputs(answer.error.toLocal8Bit().constData(), stderr);
    return answer.exitCode;
  }
  int result = 0;
  do {
    AppDelegate application;
    result = ov::OVApplication::getInstance()->run(argc, argv);
  } while (result == AppDelegate::kRestartCode);
  return result;
}
