#pragma once

// The locale the process runs in, set once at its entry before any text is read.
namespace pv {
namespace platform {

// Takes the user's locale from the environment, with UTF-8 text whatever character set
// it names (a C or Latin-1 locale reads and writes file names as UTF-8 all the same).
// Never fails: a locale the system lacks leaves the one before it.
void useUserLocaleWithUtf8Text();

}  // namespace platform
}  // namespace pv
