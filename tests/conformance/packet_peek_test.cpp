// SPDX-License-Identifier: Apache-2.0
// What alacdec reads of a packet around its channel elements: the bytes
// after the last one are legal only as data-stream and fill elements
// closed by the end element.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "tests/support/bit_writer.h"
#include "tools/alacdec/packet_peek.h"

namespace {

using alac_test::BitWriter;
using Trailer = void (*)(BitWriter &);

// A packet whose channels end at `channel_bits` (zeros stand for their
// data), followed by what `trailer` writes and zeros to the next byte; and
// the module's consumed count for it, rounded up from the channels' end
// plus an end element.
struct Packet {
  std::vector<uint8_t> bytes;
  uint32_t consumed;
};
Packet Make(uint32_t channel_bits, Trailer trailer) {
  BitWriter w;
  w.PutRepeated(0, channel_bits);
  trailer(w);
  w.AlignZero();
  return Packet{w.Bytes(), (channel_bits + 3 + 7) / 8};
}

bool Legal(const Packet &p) {
  return alacdec::TrailerIsElements(p.bytes.data(), static_cast<uint32_t>(p.bytes.size()),
                                    p.consumed);
}

// Tags: data stream 4, fill 6, end 7.
TEST(TrailerIsElements, AcceptsDataStreamAndFillElementsThenTheEnd) {
  struct Case {
    const char *what;
    Trailer trailer;
    bool legal;
  };
  const Case cases[] = {
      {"the end element", [](BitWriter &w) { w.Put(7, 3); }, true},
      {"a fill element of 3 bytes",
       [](BitWriter &w) { w.Put(6, 3).Put(3, 4).Put(0xA5A5A5, 24).Put(7, 3); }, true},
      {"a fill element with an extension count",
       [](BitWriter &w) { w.Put(6, 3).Put(15, 4).Put(2, 8).PutRepeated(0, 16 * 8).Put(7, 3); },
       true},
      {"a data stream element, aligned",
       [](BitWriter &w) {
         w.Put(4, 3).Put(5, 4).Put(1, 1).Put(2, 8).AlignZero().Put(0xBEEF, 16).Put(7, 3);
       },
       true},
      {"a data stream element, then a fill element",
       [](BitWriter &w) {
         w.Put(4, 3).Put(0, 4).Put(0, 1).Put(1, 8).Put(0x42, 8).Put(6, 3).Put(0, 4).Put(7, 3);
       },
       true},
      {"no end element", [](BitWriter &w) { w.Put(6, 3).Put(1, 4).Put(0xFF, 8); }, false},
      {"a channel element", [](BitWriter &w) { w.Put(0, 3).Put(0, 16).PutRepeated(1, 40); }, false},
      {"an end element and a byte more", [](BitWriter &w) { w.Put(7, 3).AlignZero().Put(0x55, 8); },
       false},
      {"a fill element longer than the packet",
       [](BitWriter &w) { w.Put(6, 3).Put(9, 4).Put(0, 16); }, false},
      {"a data stream element longer than the packet",
       [](BitWriter &w) { w.Put(4, 3).Put(0, 4).Put(0, 1).Put(40, 8).Put(0, 16); }, false},
  };
  for (const Case &c : cases) {
    // Every bit position in a byte the channels may end at.
    for (uint32_t channel_bits = 40; channel_bits < 48; ++channel_bits) {
      EXPECT_EQ(Legal(Make(channel_bits, c.trailer)), c.legal)
          << c.what << ", channels ending at bit " << channel_bits;
    }
  }
}

TEST(TrailerIsElements, AConsumedCountBeyondThePacketIsNotLegal) {
  Packet p = Make(45, [](BitWriter &w) { w.Put(7, 3); });
  EXPECT_TRUE(Legal(p));
  p.consumed = static_cast<uint32_t>(p.bytes.size()) + 1;
  EXPECT_FALSE(Legal(p));
  p.consumed = 0;
  EXPECT_FALSE(Legal(p));
}

}  // namespace
