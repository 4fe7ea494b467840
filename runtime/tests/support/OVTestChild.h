#pragma once

#include <signal.h>
#include <stdlib.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

namespace ov {
namespace test {

// How a child run of the test program ended.
struct TestChildResult {
  bool started = false;  // the child process was made
  bool ended = false;    // it ended by itself before the deadline (else it was killed)
  int status = 0;        // its wait status
  bool exitedWith(int code) const {
    return ended && WIFEXITED(status) && WEXITSTATUS(status) == code;
  }
  bool killedBySignal() const { return ended && WIFSIGNALED(status); }
};

// Runs this test program again as a child process that runs only the tests `filter`
// selects (a --gtest_filter pattern), with the environment variable `variable` set to
// `value` so that those tests know they were asked for; waits for it at most
// `deadline`, then kills it. For the tests whose point is a second process (a
// registration that outlives its process, a mount left by a killed one, a process
// ending while a callback hangs). Call from the test's own thread.
inline TestChildResult runTestChild(const std::string& filter, const char* variable,
                                    const std::string& value,
                                    std::chrono::milliseconds deadline = std::chrono::seconds(90)) {
  TestChildResult result;
  const std::string argument = "--gtest_filter=" + filter;
  pid_t child = ::fork();
  if (child < 0) return result;
  if (child == 0) {
    ::setenv(variable, value.c_str(), 1);
    ::execl("/proc/self/exe", "runtime_tests", argument.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  result.started = true;
  pid_t ended = 0;
  const auto until = std::chrono::steady_clock::now() + deadline;
  while ((ended = ::waitpid(child, &result.status, WNOHANG)) == 0 &&
         std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  if (ended == 0) {
    ::kill(child, SIGKILL);
    ::waitpid(child, &result.status, 0);
  }
  result.ended = ended == child;
  return result;
}

}  // namespace test
}  // namespace ov
