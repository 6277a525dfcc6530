// SPDX-License-Identifier: Apache-2.0
// Test support: small AIFF and AIFF-C files of stereo PCM at 44100 Hz, built
// chunk by chunk, for the tests and the fuzz seeds of the PCM readers.
#ifndef TESTS_SUPPORT_AIFF_BUILDER_H
#define TESTS_SUPPORT_AIFF_BUILDER_H

#include <cstdint>
#include <vector>

#include "tools/container/aiff.h"
#include "tools/container/byte_order.h"

namespace alac_test {

// A FORM of COMM, a NAME chunk of odd size (so its pad byte is read too) and
// SSND holding `samples` as given: big-endian PCM, or little-endian for the
// AIFF-C compression type 'sowt'. `compression` is written only for AIFF-C.
inline std::vector<uint8_t> MakeAiff(bool aifc, const char* compression, uint16_t bits,
                                     const std::vector<uint8_t>& samples, uint32_t frames) {
  alacio::ByteSink body;
  body.PutFourCC(aifc ? "AIFC" : "AIFF");
  body.PutFourCC("COMM");
  body.PutBE32(aifc ? 18 + 4 + 2 : 18);
  body.PutBE16(2);  // channels
  body.PutBE32(frames);
  body.PutBE16(bits);
  uint8_t rate[10];  // 80-bit extended
  alacio::StoreExtendedRate(rate, 44100);
  body.PutBytes(rate, sizeof rate);
  if (aifc) {
    body.PutFourCC(compression);
    body.PutBE16(0);  // empty name, padded
  }
  body.PutFourCC("NAME");
  body.PutBE32(3);
  body.PutBytes("abc\0", 4);  // odd size, padded
  body.PutFourCC("SSND");
  body.PutBE32(static_cast<uint32_t>(8 + samples.size()));
  body.PutBE32(0);  // offset
  body.PutBE32(0);  // block size
  body.PutBytes(samples.data(), samples.size());
  alacio::ByteSink file;
  file.PutFourCC("FORM");
  file.PutBE32(static_cast<uint32_t>(body.size()));
  file.PutBytes(body.bytes().data(), body.size());
  return file.bytes();
}

}  // namespace alac_test

#endif  // TESTS_SUPPORT_AIFF_BUILDER_H
