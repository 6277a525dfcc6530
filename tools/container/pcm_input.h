// SPDX-License-Identifier: Apache-2.0
// Container tools: PCM input read in blocks from WAV (PCM or
// WAVE_FORMAT_EXTENSIBLE), RF64, W64, AIFF and AIFF-C files, from a path,
// standard input or memory, with the memory use independent of the length.
#ifndef TOOLS_CONTAINER_PCM_INPUT_H
#define TOOLS_CONTAINER_PCM_INPUT_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "tools/container/metadata.h"

namespace alacio {

enum class PcmContainer { kWav, kRf64, kW64, kAiff, kAiffC, kRaw };

// "WAV", "RF64", "W64", "AIFF", "AIFF-C" or "raw".
const char* PcmContainerName(PcmContainer container);

struct PcmFormat {
  uint32_t sampleRate = 44100;
  uint32_t numChannels = 2;
  // The width the samples are delivered at: 16 or 24. 8-bit samples are
  // delivered as 16-bit (shifted up 8 bits); samples in 32-bit containers
  // with at most 24 valid bits as 24-bit.
  uint32_t bitDepth = 16;
  uint32_t containerBits = 16;  // bits each sample takes in the file: 8, 16, 24 or 32
  uint32_t validBits = 16;      // bits the file says carry the signal
  uint32_t channelMask = 0;     // WAV speaker bits; 0 when the file gives none
};

// Where the PCM bytes come from, read front to back: a file or pipe, or
// memory. (The containers' readers take random access, ByteSource.)
class ByteStream {
 public:
  virtual ~ByteStream() = default;
  // Reads up to n bytes; fewer only at the end. Throws on a read error.
  virtual size_t Read(void* into, size_t n) = 0;
  // Moves to an absolute offset; false when the source cannot seek.
  virtual bool Seek(uint64_t offset) = 0;
  virtual bool Seekable() const = 0;
  virtual uint64_t Position() const = 0;
  // The source's length in bytes, or kUnknownSize (a pipe).
  static constexpr uint64_t kUnknownSize = UINT64_MAX;
  virtual uint64_t Size() const { return kUnknownSize; }
};

std::unique_ptr<ByteStream> OpenFileStream(const std::string& path);  // "-": standard input
std::unique_ptr<ByteStream> OpenMemoryStream(const uint8_t* data, size_t size);

// Headerless PCM, described as flac's --endian, --sign, --channels, --bps
// and --sample-rate describe it.
struct RawPcmFormat {
  bool bigEndian = false;
  bool isSigned = true;
  uint32_t numChannels = 2;
  uint32_t bits = 16;  // 8, 16 or 24
  uint32_t sampleRate = 44100;
  // Read as raw even when the bytes start as a WAV or AIFF file does
  // (flac's --force-raw-format); otherwise such a file is refused.
  bool force = false;
};

class PcmInput {
 public:
  // Reads the headers up to the samples. Throws ContainerError when the
  // source is not such a file (saying what it is when it recognises it:
  // "a FLAC file", "an empty file"), or its samples cannot be delivered
  // exactly at 16 or 24 bits. In a seekable source the chunks after the
  // samples are read too (for their tags).
  explicit PcmInput(std::unique_ptr<ByteStream> source);
  // Raw PCM: every byte is a sample, to the end of the source (its length is
  // not declared). Throws ContainerError for a format ALAC cannot take, and
  // std::runtime_error for a source that is a WAV, RF64, W64 or AIFF file
  // unless `raw.force`.
  PcmInput(std::unique_ptr<ByteStream> source, const RawPcmFormat& raw);

  PcmContainer container() const { return container_; }
  const PcmFormat& format() const { return format_; }
  // Frames the header declares (the data chunk's length); 0 when unknown
  // (a WAV written to a pipe declares the largest 32-bit size, 0xFFFFFFFF:
  // its samples are then read to the end of the source, past 4 GiB too).
  uint64_t DeclaredFrames() const { return declaredFrames_; }
  // Tags from WAV LIST/INFO or AIFF NAME/AUTH/ANNO/(c) chunks.
  const Tags& tags() const { return tags_; }

  // Reads up to `frames` frames into `out` (frames x channels values,
  // interleaved, sign-extended from bitDepth bits). Returns the frames read;
  // 0 at the end of the samples. Throws ContainerError for a sample that
  // does not fit (bits set below the valid bits).
  size_t Read(int32_t* out, size_t frames);

  // The samples ended before the length the header declares. (Samples
  // that end inside a frame are refused: Read() throws, as flac does.)
  bool Truncated() const { return truncated_; }
  // What Truncated() found, for the warning.
  const std::string& TruncationNote() const { return truncationNote_; }
  // What the reader passed over that the user should hear of: a second
  // 'data' chunk, a cut chunk after the samples.
  const std::vector<std::string>& warnings() const { return warnings_; }
  uint64_t FramesRead() const { return framesRead_; }

 private:
  void ParseRiff();  // WAV, RF64 and W64
  // The next chunk's code (zeros for a W64 GUID of no known code), its size
  // and the padding after it; false at the end of the source.
  bool ReadRiffChunkHeader(uint8_t* id, uint64_t& size, uint64_t& padding, uint64_t at);
  void CheckEmptyDataChunk(uint64_t at);
  // The bytes of the source after `offset`, or kUnknownSize.
  uint64_t BytesAfter(uint64_t offset) const;
  // Settles the sample data's length once the format is known: a length
  // that the file does not hold is cut to what it holds (with a note), and
  // one that ends inside a frame is refused.
  void SettleDataLength(uint64_t dataStart, uint64_t declared, uint64_t held,
                        const std::string& chunk);
  [[noreturn]] void ThrowPartialFrame(const std::string& where, uint64_t bytesOfFrame,
                                      uint64_t at) const;
  void ParseAiff(const uint8_t* header);
  void ParseWavFmt(const std::vector<uint8_t>& fmt, uint64_t at);
  void ParseAiffComm(const std::vector<uint8_t>& comm, uint64_t at);
  void CheckFormat(uint64_t at);
  std::vector<uint8_t> TakeChunk(uint64_t size, uint64_t at, const std::string& what);
  void SkipBytes(uint64_t n, uint64_t at);
  void ReadTrailingChunks(uint64_t from);
  void ReadListInfo(const std::vector<uint8_t>& list);
  void Unpack(const uint8_t* in, int32_t* out, size_t count);

  std::unique_ptr<ByteStream> source_;
  PcmContainer container_ = PcmContainer::kWav;
  PcmFormat format_;
  bool bigEndian_ = false;
  bool unsigned_ = false;  // WAV's 8-bit samples are unsigned, raw ones may be at any width
  uint32_t bytesPerSample_ = 2;
  uint64_t dataBytesLeft_ = 0;  // of the sample data
  bool lengthUnknown_ = false;  // the header gives the largest size: no length
  uint64_t declaredFrames_ = 0;
  uint64_t framesRead_ = 0;
  bool truncated_ = false;
  std::string truncationNote_;
  std::vector<std::string> warnings_;
  Tags tags_;
  std::vector<uint8_t> block_;
};

}  // namespace alacio

#endif  // TOOLS_CONTAINER_PCM_INPUT_H
