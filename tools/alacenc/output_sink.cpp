// SPDX-License-Identifier: Apache-2.0
// alacenc: where the writer's bytes go.
#include "tools/alacenc/output_sink.h"

#include <sys/types.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "tools/container/byte_source.h"

namespace alacenc {

void SafeOutputSink::Append(const void* data, size_t size) {
  out_.Write(data, size);
  written_ += size;
}

void SafeOutputSink::Patch(uint64_t offset, const void* data, size_t size) {
  if (!out_.SeekTo(offset)) throw std::runtime_error(out_.DisplayName() + ": cannot seek");
  out_.Write(data, size);
}

SpoolSink::SpoolSink() : file_(alacio::CreateTemporaryFile()) {}

SpoolSink::~SpoolSink() { std::fclose(file_); }

void SpoolSink::Append(const void* data, size_t size) {
  // An endless input (a device) cannot fill the disk.
  if (size > alacio::kMaxSpoolBytes - written_) {
    throw std::runtime_error("the output for standard output passes " +
                             std::to_string(alacio::kMaxSpoolBytes) +
                             " bytes; its temporary copy stops there");
  }
  if (std::fwrite(data, 1, size, file_) != size) Fail();
  written_ += size;
}

void SpoolSink::Patch(uint64_t offset, const void* data, size_t size) {
  if (fseeko(file_, static_cast<off_t>(offset), SEEK_SET) != 0) Fail();
  if (std::fwrite(data, 1, size, file_) != size) Fail();
}

void SpoolSink::CopyTo(cli::SafeOutput& out) {
  if (std::fflush(file_) != 0 || fseeko(file_, 0, SEEK_SET) != 0) Fail();
  std::vector<uint8_t> buffer(1 << 16);
  size_t got;
  while ((got = std::fread(buffer.data(), 1, buffer.size(), file_)) > 0)
    out.Write(buffer.data(), got);
  if (std::ferror(file_)) Fail();
}

void SpoolSink::Fail() {
  throw std::runtime_error(std::string("temporary file: ") + std::strerror(errno));
}

}  // namespace alacenc
