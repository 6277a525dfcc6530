// SPDX-License-Identifier: Apache-2.0
// Reads how many samples per channel an ALAC packet will decode to, from the
// header of its first channel element, without decoding it.
#ifndef TOOLS_ALACDEC_PACKET_PEEK_H_
#define TOOLS_ALACDEC_PACKET_PEEK_H_

#include <cstdint>

namespace alacdec {

// The partial-frame count of the packet's first channel element, or
// `frame_length` when it carries none. Data-stream and fill elements before
// it are skipped. Returns `frame_length` too when the header cannot be read:
// the decode itself then reports the damage.
uint32_t PeekPacketFrames(const uint8_t *data, uint32_t size, uint32_t frame_length);

}  // namespace alacdec

#endif  // TOOLS_ALACDEC_PACKET_PEEK_H_
