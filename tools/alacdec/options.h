// SPDX-License-Identifier: Apache-2.0
// alacdec: the command line.
#ifndef TOOLS_ALACDEC_OPTIONS_H_
#define TOOLS_ALACDEC_OPTIONS_H_

#include <cstdint>
#include <string>
#include <vector>

#include "tools/alacdec/pcm_output.h"

namespace alacdec {

// A position in the decoded stream: samples per channel, or a time given as
// [MM:]SS[.ss] that becomes samples once the sample rate is known. `from_end`
// (a leading '-', --until only) counts back from the end.
struct StreamPosition {
  bool given = false;
  bool is_time = false;
  bool from_end = false;
  uint64_t samples = 0;
  long double seconds = 0;

  // Samples per channel at `sample_rate`, counted from the start of a
  // stream of `length` samples (clamped to it).
  uint64_t Resolve(uint32_t sample_rate, uint64_t length) const;
};

struct Options {
  std::vector<std::string> inputs;
  std::string output;      // -o: only with one input
  std::string output_dir;  // --output-dir
  bool force = false;
  bool preserve_modtime = true;  // outputs take the input's permissions and times
  bool raw = false;              // --raw was given (it sets `format`)
  std::string format;  // --format or --raw: "wav", "aiff" or "raw"; empty: by the output's name
  int bits = 0;
  bool info = false;
  bool test = false;
  bool md5 = false;
  bool keep_going = false;
  bool gapless = true;
  StreamPosition skip;
  StreamPosition until;
  std::string module;
  bool quiet = false;
  bool verbose = false;
  bool warnings_as_errors = false;  // -w
  bool delete_input = false;        // --delete-input-file, after a clean decode

  // Whether decoded audio goes to a file (not with --test or --info, nor
  // with --md5 unless an output is named).
  bool WritesOutput() const;
  // Where the decoded audio of `input` goes.
  std::string OutputFor(const std::string &input) const;
  // What it is written as: --format, else the output's extension, else WAV.
  OutputFormat OutputFormatFor(const std::string &output) const;
};

// Parses the command line; exits with status 2 and a short message on a
// usage error, with status 0 after --help or --version.
Options ParseArgs(int argc, char **argv);

}  // namespace alacdec

#endif  // TOOLS_ALACDEC_OPTIONS_H_
