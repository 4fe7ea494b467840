// The process entry of parvelfs: runs the application object in a loop, so that a
// log-out or an account reset rebuilds the whole program state in the same process.
#include <langinfo.h>

#include <clocale>
#include <cstring>

#include "app/AppDelegate.h"

int main(int argc, char* argv[]) {
  // The user's locale, with UTF-8 text whatever its character set says.
  std::setlocale(LC_ALL, "");
  if (std::strcmp(nl_langinfo(CODESET), "UTF-8") != 0) std::setlocale(LC_CTYPE, "C.UTF-8");
  int result = 0;
  do {
    AppDelegate application;
    result = ov::OVApplication::getInstance()->run(argc, argv);
  } while (result == AppDelegate::kRestartCode);
  return result;
}
