// SPDX-License-Identifier: Apache-2.0
// Shared by the command-line tools: the habits of the tools users know —
// short usage errors, --version, file names in every message.
#ifndef TOOLS_COMMON_COMMAND_LINE_H
#define TOOLS_COMMON_COMMAND_LINE_H

#include <string>

namespace cli {

// The version every tool of this project reports.
extern const char kToolsVersion[];

// Prints "PROGRAM: MESSAGE" and "Try 'PROGRAM --help' for more information."
// to standard error and exits with status 2.
[[noreturn]] void UsageError(const char* program, const std::string& message);

// Prints "PROGRAM VERSION" to standard output.
void PrintVersion(const char* program);

// "standard input" for "-", else the path.
std::string InputDisplayName(const std::string& path);

// The path with the extension of its last component replaced by `extension`
// (".wav"), or added when it has none. With a non-empty `directory`, the
// result is placed in that folder instead of beside the input. "-" (standard
// input) has no name of its own: the result is "-" without a directory.
std::string DerivedOutputPath(const std::string& input, const std::string& extension,
                              const std::string& directory = "");

}  // namespace cli

#endif  // TOOLS_COMMON_COMMAND_LINE_H
