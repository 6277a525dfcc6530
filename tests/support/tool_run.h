// SPDX-License-Identifier: Apache-2.0
// Runs a command-line tool as a user would, through the shell, and keeps its
// exit status and everything it printed.
#ifndef TESTS_SUPPORT_TOOL_RUN_H
#define TESTS_SUPPORT_TOOL_RUN_H

#include <sys/wait.h>

#include <cstdio>
#include <string>

namespace alac_test {

struct Outcome {
  int code = -1;       // the exit status, or 128 + the signal that ended it
  std::string output;  // standard output and standard error, interleaved
};

inline Outcome RunTool(const std::string& command) {
  Outcome o;
  std::FILE* pipe = popen((command + " 2>&1").c_str(), "r");
  if (pipe == nullptr) return o;
  char buf[512];
  while (std::fgets(buf, sizeof buf, pipe) != nullptr) o.output += buf;
  const int status = pclose(pipe);
  o.code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return o;
}

}  // namespace alac_test

#endif  // TESTS_SUPPORT_TOOL_RUN_H
