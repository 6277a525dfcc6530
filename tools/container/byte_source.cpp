// SPDX-License-Identifier: Apache-2.0
// Container tools: random access to a file's bytes.
#include "tools/container/byte_source.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "tools/container/alac_file.h"
#include "tools/container/byte_order.h"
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

// Copies what a stream that cannot seek holds, as it is read, into a
// temporary file, never more than the limit. The bytes read before (to tell
// the container) come first.
class Spool {
 public:
  Spool(std::FILE* in, const std::string& name, uint64_t limit, const uint8_t* head,
        size_t headSize)
      : in_(in),
        name_(name),
        limit_(limit),
        pending_(head, head + headSize),
        file_(CreateTemporaryFile()) {}
  ~Spool() {
    if (file_ != nullptr) std::fclose(file_);
  }
  Spool(const Spool&) = delete;
  Spool& operator=(const Spool&) = delete;

  // Reads up to n bytes into `out`, copying them; fewer at the end.
  size_t Take(uint8_t* out, size_t n) {
    size_t got = 0;
    while (got < n) {
      const size_t step = ReadIn(out + got, n - got);
      if (step == 0) break;
      got += step;
    }
    Put(out, got);
    return got;
  }
  // Copies n bytes (UINT64_MAX: all that comes); false when the input ends first.
  bool Pass(uint64_t n) {
    uint8_t buffer[1 << 16];
    while (n > 0) {
      const size_t want = static_cast<size_t>(std::min<uint64_t>(n, sizeof buffer));
      const size_t got = ReadIn(buffer, want);
      if (got == 0) return false;
      Put(buffer, got);
      n -= got;
    }
    return true;
  }
  std::FILE* Release() {
    if (std::fflush(file_) != 0) {
      throw std::runtime_error(name_ +
                               ": cannot copy to a temporary file: " + std::strerror(errno));
    }
    std::FILE* f = file_;
    file_ = nullptr;
    return f;
  }

 private:
  size_t ReadIn(uint8_t* out, size_t n) {
    if (used_ < pending_.size()) {
      const size_t step = std::min(n, pending_.size() - used_);
      std::memcpy(out, pending_.data() + used_, step);
      used_ += step;
      return step;
    }
    const size_t got = std::fread(out, 1, n, in_);
    if (got == 0 && std::ferror(in_) != 0) {
      throw std::runtime_error(name_ + ": read error: " + std::strerror(errno));
    }
    return got;
  }
  void Put(const uint8_t* data, size_t n) {
    if (n > limit_ - written_) {
      throw std::runtime_error(name_ + ": more than " + std::to_string(limit_) +
                               " bytes before the end of the file; the temporary copy stops there");
    }
    if (n != 0 && std::fwrite(data, 1, n, file_) != n) {
      throw std::runtime_error(name_ +
                               ": cannot copy to a temporary file: " + std::strerror(errno));
    }
    written_ += n;
  }

  std::FILE* in_;
  const std::string& name_;
  uint64_t limit_;
  std::vector<uint8_t> pending_;
  size_t used_ = 0;
  uint64_t written_ = 0;
  std::FILE* file_;
};

// The top-level chunks of a CAF file, up to the end of the audio once the
// chunks the reader needs have come.
void SpoolCaf(Spool& spool) {
  uint8_t header[12];
  if (spool.Take(header, 8) < 8) return;
  bool desc = false, kuki = false, pakt = false, data = false;
  while (!(desc && kuki && pakt && data)) {
    if (spool.Take(header, 12) < 12) return;
    const uint32_t type = LoadBE32(header);
    const uint64_t size = LoadBE64(header + 4);
    desc = desc || type == FourCC("desc");
    kuki = kuki || type == FourCC("kuki");
    pakt = pakt || type == FourCC("pakt");
    data = data || type == FourCC("data");
    if (!spool.Pass(size)) return;  // -1, the audio to the end, passes all that comes
  }
}

// The top-level boxes of an MP4 file, up to the end of 'moov' when the
// audio came before it; a 'moov' that comes first may place packets in any
// box after it, so then all that comes is copied (up to the limit).
void SpoolMp4(Spool& spool) {
  bool mdat = false;
  uint8_t header[16];
  for (;;) {
    if (spool.Take(header, 8) < 8) return;
    uint64_t size = LoadBE32(header);
    const uint32_t type = LoadBE32(header + 4);
    uint64_t headerSize = 8;
    if (size == 1) {
      if (spool.Take(header + 8, 8) < 8) return;
      size = LoadBE64(header + 8);
      headerSize = 16;
    }
    if (size == 0) size = UINT64_MAX;  // to the end of the file
    if (size < headerSize) return;     // the reader names the damage
    if (!spool.Pass(size == UINT64_MAX ? size : size - headerSize)) return;
    if (type == FourCC("moov") && mdat) return;
    mdat = mdat || type == FourCC("mdat");
  }
}

// Tells the container from the first bytes, so that a stream that is
// neither is refused before anything is copied, then copies what its
// reader needs.
std::FILE* SpoolStream(std::FILE* in, const std::string& name, uint64_t limit) {
  uint8_t head[12];
  size_t got = 0;
  while (got < sizeof head) {
    const size_t step = std::fread(head + got, 1, sizeof head - got, in);
    if (step == 0) break;
    got += step;
  }
  if (std::ferror(in) != 0)
    throw std::runtime_error(name + ": read error: " + std::strerror(errno));
  const ContainerFormat format = DetectContainer(head, got);
  Spool spool(in, name, limit, head, got);
  if (format == ContainerFormat::kCaf) {
    SpoolCaf(spool);
  } else {
    SpoolMp4(spool);
  }
  return spool.Release();
}

}  // namespace

std::FILE* CreateTemporaryFile() {
  const char* tmpdir = std::getenv("TMPDIR");
  const std::string folder = tmpdir != nullptr && *tmpdir != '\0' ? tmpdir : "/tmp";
  std::string pattern = folder + "/alac-spool.XXXXXX";
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  const int fd = mkstemp(name.data());
  if (fd < 0) {
    throw std::runtime_error("cannot create a temporary file in " + folder + ": " +
                             std::strerror(errno));
  }
  unlink(name.data());  // nothing to clean up, however the program ends
  std::FILE* file = fdopen(fd, "w+b");
  if (file == nullptr) {
    const int error = errno;
    close(fd);
    throw std::runtime_error("cannot create a temporary file in " + folder + ": " +
                             std::strerror(error));
  }
  return file;
}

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

FileSource::FileSource(const std::string& path, uint64_t spoolLimit)
    : name_(path == "-" ? "standard input" : path) {
  if (path == "-") {
    file_ = stdin;
  } else {
    file_ = std::fopen(path.c_str(), "rb");
    if (file_ == nullptr) throw std::runtime_error(path + ": cannot open: " + std::strerror(errno));
    owned_ = true;
  }
  struct stat st;
  const bool regular = fstat(fileno(file_), &st) == 0 && S_ISREG(st.st_mode);
  if (regular && fseeko(file_, 0, SEEK_END) == 0) {
    size_ = static_cast<uint64_t>(ftello(file_));
    return;
  }
  if (!regular && owned_ && S_ISDIR(st.st_mode)) {
    std::fclose(file_);
    throw std::runtime_error(path + ": is a directory");
  }
  std::FILE* spooled = nullptr;
  try {
    spooled = SpoolStream(file_, name_, spoolLimit);
  } catch (...) {
    if (owned_) std::fclose(file_);
    throw;
  }
  if (owned_) std::fclose(file_);
  file_ = spooled;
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
