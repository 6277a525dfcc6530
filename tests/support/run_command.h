// SPDX-License-Identifier: Apache-2.0
// Test support: runs a command line through the shell and captures what it
// printed and how it ended, for the tests of the command-line tools.
#ifndef TESTS_SUPPORT_RUN_COMMAND_H
#define TESTS_SUPPORT_RUN_COMMAND_H

#include <sys/wait.h>

#include <cstdio>
#include <string>

namespace alac_test {

struct CommandOutcome {
  bool exited = false;  // false: killed by a signal, or the shell did not start
  int code = -1;        // the exit status, or 128 + the signal that killed it
  std::string output;   // standard output and standard error, in order
};

inline CommandOutcome RunCommand(const std::string& command) {
  CommandOutcome o;
  std::FILE* pipe = popen((command + " 2>&1").c_str(), "r");
  if (pipe == nullptr) return o;
  char buf[512];
  while (std::fgets(buf, sizeof buf, pipe) != nullptr) o.output += buf;
  const int status = pclose(pipe);
  o.exited = WIFEXITED(status);
  o.code = o.exited ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return o;
}

}  // namespace alac_test

#endif  // TESTS_SUPPORT_RUN_COMMAND_H
