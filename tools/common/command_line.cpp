// SPDX-License-Identifier: Apache-2.0
// Shared by the command-line tools: usage errors, version, names.
#include "tools/common/command_line.h"

#include <getopt.h>

#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

namespace cli {

// The project's version, from the top CMakeLists.txt.
const char kToolsVersion[] = ALAC_TOOLS_VERSION;

void UsageError(const char* program, const std::string& message) {
  std::fprintf(stderr, "%s: %s\nTry '%s --help' for more information.\n", program, message.c_str(),
               program);
  std::exit(2);
}

long long ParseIntegerOption(const char* program, const std::string& option,
                             const std::string& text, long long lo, long long hi) {
  char* end = nullptr;
  errno = 0;
  const long long value = std::strtoll(text.c_str(), &end, 10);
  if (text.empty() || *end != '\0' || errno != 0 || value < lo || value > hi) {
    UsageError(program, option + " needs an integer from " + std::to_string(lo) + " to " +
                            std::to_string(hi) + ", not '" + text + "'");
  }
  return value;
}

void PrintVersion(const char* program) { std::printf("%s %s\n", program, kToolsVersion); }

namespace {

bool HasShortName(const OptionEntry& entry) { return entry.id > 0 && entry.id < kLongOnly; }

const OptionEntry* FindById(const std::vector<OptionEntry>& table, int id) {
  for (const OptionEntry& entry : table) {
    if (entry.id == id && id != 0) return &entry;
  }
  return nullptr;
}

// The option as the user wrote it, for messages: "--name" from
// "--name=value", or the short option's "-c".
std::string GivenName(const char* arg, int shortId) {
  if (arg != nullptr && std::strncmp(arg, "--", 2) == 0) {
    const char* equals = std::strchr(arg, '=');
    return equals != nullptr ? std::string(arg, static_cast<size_t>(equals - arg)) : arg;
  }
  return std::string("-") + static_cast<char>(shortId);
}

}  // namespace

std::vector<std::string> ParseOptions(const char* program, int argc, char** argv,
                                      const std::vector<OptionEntry>& table,
                                      const std::function<void(const ParsedOption&)>& apply) {
  // ':' first: a missing value is reported as ':', not with getopt's own message.
  std::string shortOptions = ":";
  std::vector<option> longOptions;
  for (const OptionEntry& entry : table) {
    if (entry.id == 0) continue;
    if (HasShortName(entry)) {
      shortOptions += static_cast<char>(entry.id);
      if (entry.valueName != nullptr) shortOptions += ':';
    }
    if (entry.longName != nullptr) {
      longOptions.push_back({entry.longName,
                             entry.valueName != nullptr ? required_argument : no_argument, nullptr,
                             entry.id});
    }
  }
  longOptions.push_back({nullptr, 0, nullptr, 0});
  opterr = 0;
  optind = 0;  // glibc: start afresh, also when called again
  for (;;) {
    int longIndex = -1;
    const int id = getopt_long(argc, argv, shortOptions.c_str(), longOptions.data(), &longIndex);
    if (id == -1) break;
    if (id == '?' || id == ':') {
      // getopt has moved past the faulty option: argv[optind - 1] holds it
      // (or, for a short one inside a group, optopt names it).
      const char* arg = optind > 0 && optind <= argc ? argv[optind - 1] : "";
      const bool isLong = std::strncmp(arg, "--", 2) == 0;
      const std::string name = GivenName(isLong ? arg : nullptr, optopt);
      if (id == ':') UsageError(program, "option " + name + " needs a value");
      if (FindById(table, optopt) != nullptr) {
        UsageError(program, "option " + name + " takes no value");
      }
      size_t matches = 0;
      for (const OptionEntry& entry : table) {
        matches += isLong && entry.longName != nullptr &&
                   std::strncmp(entry.longName, name.c_str() + 2, name.size() - 2) == 0;
      }
      UsageError(program, (matches > 1 ? "ambiguous option " : "unknown option ") + name);
    }
    ParsedOption parsed{id,
                        longIndex >= 0
                            ? std::string("--") + longOptions[static_cast<size_t>(longIndex)].name
                            : std::string("-") + static_cast<char>(id),
                        optarg};
    if (FindById(table, id)->valueName == nullptr) parsed.value = nullptr;
    apply(parsed);
  }
  std::vector<std::string> rest;
  for (int i = optind; i < argc; ++i) rest.emplace_back(argv[i]);
  return rest;
}

std::string FormatOptionHelp(const std::vector<OptionEntry>& table, size_t column) {
  std::string text;
  for (const OptionEntry& entry : table) {
    if (entry.help == nullptr) continue;
    std::string line;
    if (entry.id != 0) {
      line = HasShortName(entry) ? std::string("  -") + static_cast<char>(entry.id) +
                                       (entry.longName != nullptr ? ", " : "")
                                 : std::string("      ");
      if (entry.longName != nullptr) line += std::string("--") + entry.longName;
      if (entry.valueName != nullptr) line += std::string(" ") + entry.valueName;
      line += line.size() + 1 < column ? std::string(column - line.size(), ' ') : "  ";
    }
    // Continuation lines line up with the first.
    const std::string indent(entry.id != 0 ? column : 0, ' ');
    for (const char* p = entry.help;;) {
      const char* end = std::strchr(p, '\n');
      line.append(p, end != nullptr ? static_cast<size_t>(end - p) : std::strlen(p));
      text += line + "\n";
      if (end == nullptr) break;
      p = end + 1;
      line = indent;
    }
  }
  return text;
}

std::string FormatDuration(uint64_t frames, uint32_t sampleRate) {
  if (sampleRate == 0) return "0:00.000";
  // Whole milliseconds in integers: no floating-point rounding to differ.
  // The remainder times 1000 stays below 2^42, whatever the length.
  const uint64_t ms =
      frames / sampleRate * 1000 + (frames % sampleRate * 1000 + sampleRate / 2) / sampleRate;
  const uint64_t hours = ms / 3600000, minutes = ms / 60000 % 60, seconds = ms / 1000 % 60;
  char text[48];
  if (hours > 0) {
    std::snprintf(text, sizeof text, "%llu:%02llu:%02llu.%03llu",
                  static_cast<unsigned long long>(hours), static_cast<unsigned long long>(minutes),
                  static_cast<unsigned long long>(seconds),
                  static_cast<unsigned long long>(ms % 1000));
  } else {
    std::snprintf(text, sizeof text, "%llu:%02llu.%03llu", static_cast<unsigned long long>(minutes),
                  static_cast<unsigned long long>(seconds),
                  static_cast<unsigned long long>(ms % 1000));
  }
  return text;
}

std::string LowerExtension(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  const size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
  const size_t dot = path.find_last_of('.');
  if (dot == std::string::npos || dot <= nameStart) return "";
  std::string ext = path.substr(dot + 1);
  for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return ext;
}

void DeleteInputFile(const std::string& path) {
  if (path == "-") return;  // standard input has no file to remove
  if (unlink(path.c_str()) != 0) {
    throw std::runtime_error("cannot delete the input file: " + std::string(std::strerror(errno)));
  }
}

std::string InputDisplayName(const std::string& path) {
  return path == "-" ? "standard input" : path;
}

std::string Counted(uint64_t count, const std::string& noun) {
  return std::to_string(count) + " " + noun + (count == 1 ? "" : "s");
}

std::string WithoutName(const std::string& message, const std::string& name) {
  const std::string prefix = name + ": ";
  return message.compare(0, prefix.size(), prefix) == 0 ? message.substr(prefix.size()) : message;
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
