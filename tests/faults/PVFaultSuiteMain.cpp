// The fault-run suite: the scenarios as tests, or with "--fault-child" the synchronising
// process a scenario starts. "--soak N" repeats every scenario's faults N times.

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string>

#include "PVFaultChild.h"
#include "PVFaultRun.h"

int main(int argc, char** argv) {
  if (argc >= 2 && std::strcmp(argv[1], "--fault-child") == 0) {
    if (argc != 5) return 2;
    return pvtest::faults::runFaultChild(argv[2], argv[3], argv[4]);
  }
  // A synchronising process that died is reported by the failed write, not by a signal
  // that would end the whole suite.
  std::signal(SIGPIPE, SIG_IGN);
  ::testing::InitGoogleTest(&argc, argv);
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--soak") == 0 && i + 1 < argc) {
      pvtest::faults::setSoakRounds(std::atoi(argv[i + 1]));
    }
  }
  return RUN_ALL_TESTS();
}
