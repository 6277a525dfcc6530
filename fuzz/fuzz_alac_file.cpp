// SPDX-License-Identifier: Apache-2.0
// Fuzz target: a whole CAF or MP4 file as alacdec takes it — the container
// readers (strict and for truncated files), the cookie, packet table and
// gapless information, the channel layout and tags, the decode plan, and
// every packet through the module to PCM with --test --keep-going.
// Allocations are bounded by the input's size (run with -malloc_limit_mb),
// so none may be sized from a count the file states.
#include <cstddef>
#include <cstdint>
#include <memory>

#include "module/tavo_alac_dec.h"
#include "tools/alacdec/file_decoder.h"
#include "tools/alacdec/options.h"
#include "tools/alacdec/stream_info.h"
#include "tools/container/alac_file.h"
#include "tools/container/byte_source.h"
#include "tools/container/container_error.h"
#include "tools/container/metadata.h"

namespace {

void ReadMetadata(const alacio::AlacTrack& track) {
  try {
    if (!track.mp4Items.empty()) alacio::ParseMp4Ilst(track.mp4Items.data(), track.mp4Items.size());
    if (!track.cafInfo.empty()) alacio::ParseCafInfo(track.cafInfo.data(), track.cafInfo.size());
  } catch (const alacio::ContainerError&) {
  }
  alacdec::LayoutOf(track);
}

void ReadStrictly(const uint8_t* data, size_t size) {
  try {
    ReadMetadata(alacio::ReadAlacTrack(alacio::MemorySource(data, size)));
  } catch (const alacio::ContainerError&) {
  }
}

void DecodeThroughTheModule(const uint8_t* data, size_t size) {
  alacdec::Options options;
  options.test = true;
  options.keep_going = true;
  options.quiet = true;
  options.inputs = {"fuzz input"};
  try {
    alacdec::DecodeSource(options, "fuzz input", std::make_unique<alacio::MemorySource>(data, size),
                          [] {
                            // Pointers, not references to the functions: on
                            // ARM a Thumb function's address is odd, which
                            // UBSan takes for a misaligned reference.
                            return std::make_unique<alacdec::ModuleHost>(
                                &tavo_alac_dec_get_static_properties, &tavo_alac_dec_init);
                          });
  } catch (const alacio::ContainerError&) {
  } catch (const std::runtime_error&) {
    // The module refused the configuration, or the plan was empty.
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ReadStrictly(data, size);
  DecodeThroughTheModule(data, size);
  return 0;
}
