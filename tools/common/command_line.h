// SPDX-License-Identifier: Apache-2.0
// Shared by the command-line tools: the habits of the tools users know —
// short usage errors, --version, file names in every message.
#ifndef TOOLS_COMMON_COMMAND_LINE_H
#define TOOLS_COMMON_COMMAND_LINE_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace cli {

// One option of a tool, with its help: the one place that names it.
//   id         the short option's letter, or from kLongOnly up for an
//              option with a long name only; 0 for a line of help text
//   longName   without the dashes; nullptr for a short option only
//   valueName  what the value is called in the help ("FILE"); nullptr
//              when the option takes none
//   help       the help text, lines split by '\n'; nullptr hides the
//              option from the help (it is shown by a text line)
struct OptionEntry {
  int id;
  const char* longName;
  const char* valueName;
  const char* help;
};
constexpr int kLongOnly = 256;

// Ids of the long-only options every tool has, above those a tool numbers
// from kLongOnly.
constexpr int kVersionId = 2 * kLongOnly - 1;
constexpr int kOutputNameId = 2 * kLongOnly - 2;
constexpr int kPreserveModtimeId = 2 * kLongOnly - 3;
constexpr int kNoPreserveModtimeId = 2 * kLongOnly - 4;

// The options every tool spells as flac does. -V is flac's --verify, so the
// version has only its long name.
constexpr OptionEntry kHelpOption{'h', "help", nullptr, "show this help"};
constexpr OptionEntry kVersionOption{kVersionId, "version", nullptr, "show the version"};
constexpr OptionEntry kOutputNameOption{kOutputNameId, "output-name", "FILE",
                                        "the same as -o (flac's name for it)"};
// flac's: an output takes its input's permissions and times, or not.
constexpr OptionEntry kPreserveModtimeOption{kPreserveModtimeId, "preserve-modtime", nullptr,
                                             "give each output its input's permissions and access\n"
                                             "and modification times (the default, as flac)"};
constexpr OptionEntry kNoPreserveModtimeOption{
    kNoPreserveModtimeId, "no-preserve-modtime", nullptr,
    "outputs get the current time and the umask's permissions"};
constexpr OptionEntry kStdoutOption{'c', "stdout", nullptr,
                                    "write to standard output (the same as -o -)"};
constexpr OptionEntry kSilentOption{'s', "silent", nullptr, "the same as -q"};
constexpr OptionEntry kWarningsAsErrorsOption{'w', "warnings-as-errors", nullptr,
                                              "treat every warning as an error: the file fails\n"
                                              "(exit status 1) and its output is not kept"};

// An option found on the command line: its id, the name as given ("-o" or
// "--output"), and its value (nullptr for one that takes none).
struct ParsedOption {
  int id;
  std::string name;
  const char* value;
};

// Parses the options with getopt_long, as GNU tools do: options may come
// anywhere, "--" ends them, a long option takes its value as --name=value
// or as the next argument, a short one as -oVALUE or the next argument, and
// an unambiguous prefix of a long name is that name. Calls `apply` for
// each option in order and returns the other arguments in order. An
// unknown or ambiguous option, a missing value and a value given to an
// option that takes none are usage errors (UsageError).
std::vector<std::string> ParseOptions(const char* program, int argc, char** argv,
                                      const std::vector<OptionEntry>& table,
                                      const std::function<void(const ParsedOption&)>& apply);

// The help lines of `table`: "  -o, --output FILE" (or "      --name"),
// each help text starting at `column`.
std::string FormatOptionHelp(const std::vector<OptionEntry>& table, size_t column);

// The version every tool of this project reports.
extern const char kToolsVersion[];

// Prints "PROGRAM: MESSAGE" and "Try 'PROGRAM --help' for more information."
// to standard error and exits with status 2.
[[noreturn]] void UsageError(const char* program, const std::string& message);

// The value of an integer option, from lo to hi; anything else (no digits,
// trailing text, out of range) is a usage error that names the option and
// the range.
long long ParseIntegerOption(const char* program, const std::string& option,
                             const std::string& text, long long lo, long long hi);

// Prints "PROGRAM VERSION" to standard output.
void PrintVersion(const char* program);

// A duration as players show it, from a sample count: "m:ss.sss", or
// "h:mm:ss.sss" from an hour on, rounded to the nearest millisecond (a half
// rounds up), so that every tool prints the same length the same way.
std::string FormatDuration(uint64_t frames, uint32_t sampleRate);

// The extension of the path's last component, lower-cased, without the
// dot; "" when it has none.
std::string LowerExtension(const std::string& path);

// Removes an input after its output is complete (--delete-input-file);
// throws std::runtime_error naming the file when it cannot.
void DeleteInputFile(const std::string& path);

// "standard input" for "-", else the path.
std::string InputDisplayName(const std::string& path);

// "1 packet", "2 packets": the count with its noun in the right number.
std::string Counted(uint64_t count, const std::string& noun);

// `message` without a leading "NAME: ": messages are printed after the
// file's name, and some (a file that cannot be opened) start with it too.
std::string WithoutName(const std::string& message, const std::string& name);

// The path with the extension of its last component replaced by `extension`
// (".wav"), or added when it has none. With a non-empty `directory`, the
// result is placed in that folder instead of beside the input. "-" (standard
// input) has no name of its own: the result is "-" without a directory.
std::string DerivedOutputPath(const std::string& input, const std::string& extension,
                              const std::string& directory = "");

}  // namespace cli

#endif  // TOOLS_COMMON_COMMAND_LINE_H
