// SPDX-License-Identifier: Apache-2.0
// Container tools: random access to a file's bytes.
#include "tools/container/byte_source.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "tools/container/container_error.h"

namespace alacio {
namespace {

// Bounds-checked reads at any offset, from caller-held memory or from a stdio stream. Read checks
// the range, allocates the vector and calls the virtual ReadAt, which checks the range again
// because it can also be called directly. FileSource settles its stream and size once, in the
// constructor, after copying input it cannot measure by seeking into a temporary file. Each
// non-empty file read then seeks first, so reads may come in any order, but they share one stream
// position and must not overlap between threads.
[[noreturn]] void ThrowMissing(uint64_t offset, size_t size, uint64_t fileSize) {
  throw ContainerError("needs " + std::to_string(size) + " bytes but the file ends after " +
                           std::to_string(fileSize) + " bytes",
                       offset);
}

// Copies a stream that cannot seek into an anonymous temporary file.
std::FILE* SpoolToTemporaryFile(std::FILE* in, const std::string& name) {
  // tmpfile() gives a file that is removed when closed, so closing the stream is the only cleanup.
  std::FILE* spool = std::tmpfile();
  if (spool == nullptr) {
    throw std::runtime_error(name + ": cannot create a temporary file: " + std::strerror(errno));
  }
  uint8_t buffer[1 << 16];
  size_t got;
  while ((got = std::fread(buffer, 1, sizeof buffer, in)) > 0) {
    if (std::fwrite(buffer, 1, got, spool) != got) {
      // Saved first because fclose may change errno.
      const int error = errno;
      std::fclose(spool);
      throw std::runtime_error(name + ": cannot copy to a temporary file: " + std::strerror(error));
    }
  }
  // fread returns 0 at the end of input and on an error alike; ferror tells them apart. The flush
  // brings out write errors still held in the buffer.
  if (std::ferror(in) != 0 || std::fflush(spool) != 0) {
    const int error = errno;
    std::fclose(spool);
    throw std::runtime_error(name + ": read error: " + std::strerror(error));
  }
  return spool;
}

}  // namespace

std::vector<uint8_t> ByteSource::Read(uint64_t offset, size_t size, const char* what) const {
  // Comparing with Size() - offset avoids the overflow offset + size could have. With 100 bytes,
  // offset 90 and size 20, 20 > 10 throws and reports 10 left. Testing before the vector is made
  // keeps a damaged size from driving a huge allocation.
  if (offset > Size() || size > Size() - offset) {
    throw ContainerError(std::string("truncated ") + what + ": needs " + std::to_string(size) +
                             " bytes, " + std::to_string(offset > Size() ? 0 : Size() - offset) +
                             " left",
                         offset);
  }
  std::vector<uint8_t> bytes(size);
  ReadAt(offset, size, bytes.data());
  return bytes;
}

void MemorySource::ReadAt(uint64_t offset, size_t size, uint8_t* out) const {
  if (offset > size_ || size > size_ - offset) ThrowMissing(offset, size, size_);
  if (size != 0) std::memcpy(out, data_ + offset, size);
}

FileSource::FileSource(const std::string& path) : name_(path == "-" ? "standard input" : path) {
  if (path == "-") {
    file_ = stdin;
  } else {
    file_ = std::fopen(path.c_str(), "rb");
    if (file_ == nullptr) throw std::runtime_error(path + ": cannot open: " + std::strerror(errno));
    owned_ = true;
  }
  struct stat st;
  const bool regular = fstat(fileno(file_), &st) == 0 && S_ISREG(st.st_mode);
  // Standard input redirected from a regular file also ends here and is read in place, without a
  // copy.
  if (regular && fseeko(file_, 0, SEEK_END) == 0) {
    size_ = static_cast<uint64_t>(ftello(file_));
    return;
  }
  if (!regular && owned_ && S_ISDIR(st.st_mode)) {
    std::fclose(file_);
    throw std::runtime_error(path + ": is a directory");
  }
  std::FILE* spool = SpoolToTemporaryFile(file_, name_);
  // Standard input stays open; the temporary file that replaces either stream is always owned.
  if (owned_) std::fclose(file_);
  file_ = spool;
  owned_ = true;
  fseeko(file_, 0, SEEK_END);
  size_ = static_cast<uint64_t>(ftello(file_));
}

FileSource::~FileSource() {
  if (owned_ && file_ != nullptr) std::fclose(file_);
}

void FileSource::ReadAt(uint64_t offset, size_t size, uint8_t* out) const {
  if (offset > size_ || size > size_ - offset) ThrowMissing(offset, size, size_);
  if (size == 0) return;
  if (fseeko(file_, static_cast<off_t>(offset), SEEK_SET) != 0 ||
      std::fread(out, 1, size, file_) != size) {
    // A short read without the error flag means the end of the file was reached.
    if (std::ferror(file_) != 0) {
      throw std::runtime_error(name_ + ": read error: " + std::strerror(errno));
    }
    // The file shrank while we read it.
    ThrowMissing(offset, size, size_);
  }
}

}  // namespace alacio
