// Writes the settings file of a signed-in profile for the window runs, as the sign-in
// wizard leaves it: server, account, protected password, sync folder. The password is
// protected with this user's key, so the program must run with the same XDG folders.
//
//   parvelfs_window_profile <settings.ini> <server> <user> <password> <sync folder> [on-demand]
//
// With "on-demand", server files arrive as placeholders whose content is fetched on
// first use; without it, whole.
#include <cstdio>
#include <string>

#include "modules/core/src/PVSettings.h"
#include "runtime/fs/OVPath.h"

int main(int argc, char** argv) {
  const bool onDemand = argc == 7 && std::string(argv[6]) == "on-demand";
  if (argc != 6 && !onDemand) {
    std::fprintf(stderr, "usage: %s settings server user password syncfolder [on-demand]\n",
                 argv[0]);
    return 2;
  }
  try {
    const ov::fs::OVPath file{std::string(argv[1])};
    pv::PVSettings settings(file);
    settings.setServer(argv[2]);
    settings.setUserName(argv[3]);
    settings.setUserPass(argv[4]);
    settings.setSyncPath(argv[5]);
    settings.setPlainHttpConfirmed(true);
    settings.isRuntimePaused(false);
    settings.setOnDemand(onDemand);
    if (!settings.serialize()) {
      std::fprintf(stderr, "cannot write %s\n", argv[1]);
      return 1;
    }
  } catch (const std::exception& error) {
    std::fprintf(stderr, "profile: %s\n", error.what());
    return 1;
  }
  return 0;
}
