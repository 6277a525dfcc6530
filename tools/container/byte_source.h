// SPDX-License-Identifier: Apache-2.0
// Container tools: random access to a file's bytes without holding the file
// in memory. The readers take what they need (headers, sample tables,
// one packet at a time) through this interface.
#ifndef TOOLS_CONTAINER_BYTE_SOURCE_H
#define TOOLS_CONTAINER_BYTE_SOURCE_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace alacio {

class ByteSource {
 public:
  virtual ~ByteSource() = default;
  virtual uint64_t Size() const = 0;
  // Copies `size` bytes from `offset`. Throws ContainerError (at `offset`)
  // when they are not all there, std::runtime_error on a read error.
  virtual void ReadAt(uint64_t offset, size_t size, uint8_t* out) const = 0;

  // `size` bytes from `offset`; `what` names them in the error.
  std::vector<uint8_t> Read(uint64_t offset, size_t size, const char* what) const;
};

// Bytes held by the caller, which must outlive the source.
class MemorySource : public ByteSource {
 public:
  MemorySource(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  uint64_t Size() const override { return size_; }
  void ReadAt(uint64_t offset, size_t size, uint8_t* out) const override;

 private:
  const uint8_t* data_;
  size_t size_;
};

// The most a pipe or a device is copied to a temporary file (64 GiB: days
// of audio): a device that never ends cannot fill the disk.
constexpr uint64_t kMaxSpoolBytes = uint64_t{1} << 36;

// An anonymous temporary file (already removed from its folder) in $TMPDIR,
// or /tmp when that is not set, open for reading and writing. Throws
// std::runtime_error naming the folder when it cannot be made.
std::FILE* CreateTemporaryFile();

// A file read with seeks. A source that cannot seek (a pipe, a device) is
// first told CAF from MP4 by its first bytes, refused (NotAlacError) when
// it is neither, and then copied to a temporary file, as far as the
// container's top-level boxes or chunks reach (an MP4 file may keep its
// sample tables after the audio, so the reader must be able to go back);
// no more than `spoolLimit` bytes, or std::runtime_error says so.
class FileSource : public ByteSource {
 public:
  // "-" is standard input. Throws std::runtime_error naming the file.
  explicit FileSource(const std::string& path, uint64_t spoolLimit = kMaxSpoolBytes);
  ~FileSource() override;
  FileSource(const FileSource&) = delete;
  FileSource& operator=(const FileSource&) = delete;

  uint64_t Size() const override { return size_; }
  void ReadAt(uint64_t offset, size_t size, uint8_t* out) const override;

 private:
  std::string name_;
  std::FILE* file_ = nullptr;
  bool owned_ = false;
  uint64_t size_ = 0;
};

}  // namespace alacio

#endif  // TOOLS_CONTAINER_BYTE_SOURCE_H
