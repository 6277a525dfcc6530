// SPDX-License-Identifier: Apache-2.0
// Running the tools from a test: a shell command's exit status and what it
// printed, and a scratch folder of the test's own.
#ifndef TESTS_CONFORMANCE_TOOL_RUN_H_
#define TESTS_CONFORMANCE_TOOL_RUN_H_

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

namespace conformance {

struct Outcome {
  int code = -1;
  std::string output;  // standard output and standard error
};

inline Outcome RunTool(const std::string &command) {
  Outcome o;
  std::FILE *pipe = popen((command + " 2>&1").c_str(), "r");
  if (pipe == nullptr) return o;
  char buf[512];
  while (std::fgets(buf, sizeof buf, pipe) != nullptr) o.output += buf;
  const int status = pclose(pipe);
  o.code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return o;
}

// A folder under the temporary directory, removed when the test ends.
class ScratchDir {
 public:
  explicit ScratchDir(const std::string &name)
      : dir_(std::filesystem::temp_directory_path() / (name + "_" + std::to_string(getpid()))) {
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
  }
  ~ScratchDir() { std::filesystem::remove_all(dir_); }
  ScratchDir(const ScratchDir &) = delete;
  ScratchDir &operator=(const ScratchDir &) = delete;
  std::string Path(const std::string &name) const { return (dir_ / name).string(); }

 private:
  std::filesystem::path dir_;
};

}  // namespace conformance

#endif  // TESTS_CONFORMANCE_TOOL_RUN_H_
