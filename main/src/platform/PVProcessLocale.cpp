/*
 * Takes the locale from the environment, then replaces only its LC_CTYPE part when the character
 * set is not UTF-8.
 */
#include "platform/PVProcessLocale.h"

#include <langinfo.h>

#include <clocale>
#include <cstring>

namespace pv {
namespace platform {

void useUserLocaleWithUtf8Text() {
  std::setlocale(LC_ALL, "");
  if (std::strcmp(nl_langinfo(CODESET), "UTF-8") != 0) std::setlocale(LC_CTYPE, "C.UTF-8");
}

}  // namespace platform
}  // namespace pv
