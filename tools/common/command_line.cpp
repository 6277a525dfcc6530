// SPDX-License-Identifier: Apache-2.0
// Shared by the command-line tools: usage errors, version, names.
#include "tools/common/command_line.h"

#include <cstdio>
#include <cstdlib>

namespace cli {

// Supplies the tools' common messages and file names. Usage errors go to standard error and end
// the process, while the naming functions only work on strings and do not touch the file system.
const char kToolsVersion[] = "1.1.0";

void UsageError(const char* program, const std::string& message) {
  std::fprintf(stderr, "%s: %s\nTry '%s --help' for more information.\n", program, message.c_str(),
               program);
  std::exit(2);
}

void PrintVersion(const char* program) { std::printf("%s %s\n", program, kToolsVersion); }

std::string InputDisplayName(const std::string& path) {
  return path == "-" ? "standard input" : path;
}

// With ".m4a", "music/a.b.wav" becomes "music/a.b.m4a", or "out/a.b.m4a" when the directory is
// "out/".
std::string DerivedOutputPath(const std::string& input, const std::string& extension,
                              const std::string& directory) {
  if (input == "-") return directory.empty() ? "-" : directory + "/stdin" + extension;
  const size_t slash = input.find_last_of('/');
  const size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
  const size_t dot = input.find_last_of('.');
  // A leading dot names a hidden file; it is not an extension.
  const bool hasExtension = dot != std::string::npos && dot > nameStart;
  const std::string stem = hasExtension ? input.substr(0, dot) : input;
  if (directory.empty()) return stem + extension;
  std::string dir = directory;
  while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  return (dir == "/" ? "" : dir) + "/" + stem.substr(nameStart) + extension;
}

}  // namespace cli
