// SPDX-License-Identifier: Apache-2.0
// alacenc: where the writer's bytes go — the safe output file itself, or,
// for standard output, which may be a pipe that cannot seek back to the
// header, a temporary file copied out at the end.
#ifndef TOOLS_ALACENC_OUTPUT_SINK_H
#define TOOLS_ALACENC_OUTPUT_SINK_H

#include <cstdint>
#include <cstdio>

#include "tools/common/safe_output.h"
#include "tools/container/alac_writer.h"

namespace alacenc {

// Output into a SafeOutput; header fields are patched by seeking.
class SafeOutputSink : public alacio::OutputSink {
 public:
  explicit SafeOutputSink(cli::SafeOutput& out) : out_(out) {}
  void Append(const void* data, size_t size) override;
  void Patch(uint64_t offset, const void* data, size_t size) override;
  uint64_t written() const { return written_; }

 private:
  cli::SafeOutput& out_;
  uint64_t written_ = 0;
};

// The file built in an anonymous temporary file, then copied out.
class SpoolSink : public alacio::OutputSink {
 public:
  SpoolSink();
  ~SpoolSink() override;
  SpoolSink(const SpoolSink&) = delete;
  SpoolSink& operator=(const SpoolSink&) = delete;
  void Append(const void* data, size_t size) override;
  void Patch(uint64_t offset, const void* data, size_t size) override;
  void CopyTo(cli::SafeOutput& out);
  uint64_t written() const { return written_; }

 private:
  [[noreturn]] static void Fail();
  std::FILE* file_;
  uint64_t written_ = 0;
};

}  // namespace alacenc

#endif  // TOOLS_ALACENC_OUTPUT_SINK_H
