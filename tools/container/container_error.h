// SPDX-License-Identifier: Apache-2.0
// Container tools: the error thrown for a damaged or unsupported file.
#ifndef TOOLS_CONTAINER_CONTAINER_ERROR_H
#define TOOLS_CONTAINER_CONTAINER_ERROR_H

#include <cstdint>
#include <stdexcept>
#include <string>

namespace alacio {

// What is wrong and where: what() reads "<reason> at byte offset <offset>".
class ContainerError : public std::runtime_error {
 public:
  ContainerError(const std::string& reason, uint64_t offset);
  const std::string& reason() const { return reason_; }
  uint64_t offset() const { return offset_; }

 private:
  std::string reason_;
  uint64_t offset_;
};

// The file is readable but holds no ALAC stream; reason() says what it is
// instead ("a FLAC file", "an AAC track", "empty file").
class NotAlacError : public ContainerError {
 public:
  explicit NotAlacError(const std::string& reason, uint64_t offset = 0)
      : ContainerError(reason, offset) {}
};

// The file is cut short: its packets run past its end. A reader given
// ReadOptions::allowTruncation takes the packets before the cut instead.
class TruncatedFileError : public ContainerError {
 public:
  TruncatedFileError(const std::string& reason, uint64_t offset) : ContainerError(reason, offset) {}
};

// A four-character code as printable text, with unprintable bytes escaped.
std::string FourCCText(const uint8_t* code);
std::string FourCCText(uint32_t code);

}  // namespace alacio

#endif  // TOOLS_CONTAINER_CONTAINER_ERROR_H
