// SPDX-License-Identifier: Apache-2.0
// Reads what an ALAC packet holds around its channel elements without
// decoding it: its sample count from the header of its first channel
// element, and whether the bytes after its last one are legal elements.
#ifndef TOOLS_ALACDEC_PACKET_PEEK_H_
#define TOOLS_ALACDEC_PACKET_PEEK_H_

#include <cstdint>
#include <string>

namespace alacdec {

// The partial-frame count of the packet's first channel element, or
// `frame_length` when it carries none. Data-stream and fill elements before
// it are skipped. Returns `frame_length` too when the header cannot be read:
// the decode itself then reports the damage.
uint32_t PeekPacketFrames(const uint8_t *data, uint32_t size, uint32_t frame_length);

// Whether what follows a packet's last channel element is what a stream
// may carry there: data-stream and fill elements, then the end element,
// which closes the packet. `consumed` is the module's count of the
// bytes the frame took, rounded up from the end of the last channel
// element plus an end element; the exact bit where the channels end is one
// of the eight that round to it, and the bytes are legal when they parse
// from any of them. Bytes that do not are damage: a packet's channels that
// end early, or a count that cut the frame short.
bool TrailerIsElements(const uint8_t *data, uint32_t size, uint32_t consumed);

// Why a packet that the decoder refused cannot be decoded, as far as its
// element headers show: "holds a coupling channel element, which ALAC
// streams do not use", "claims a partial frame of N samples, more than the
// frame length M", or that its channel data is damaged.
std::string DescribeUndecodable(const uint8_t *data, uint32_t size, uint32_t frame_length);

}  // namespace alacdec

#endif  // TOOLS_ALACDEC_PACKET_PEEK_H_
