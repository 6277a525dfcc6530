// Container tools: the stream configuration a file carries, as the decoding
// engine's AlacConfig (the same fields, in the same order).
#ifndef TOOLS_CONTAINER_ENGINE_CONFIG_H
#define TOOLS_CONTAINER_ENGINE_CONFIG_H

#include "alac/alac_decoder.h"
#include "tools/container/alac_cookie.h"

namespace alacio {

inline AlacConfig ToEngineConfig(const AlacStreamConfig& c) {
  AlacConfig e{};
  e.frameLength = c.frameLength;
  e.compatibleVersion = c.compatibleVersion;
  e.bitDepth = c.bitDepth;
  e.meanMultiplier = c.meanMultiplier;
  e.initialMean = c.initialMean;
  e.riceLimit = c.riceLimit;
  e.numChannels = c.numChannels;
  e.maxRun = c.maxRun;
  e.maxFrameBytes = c.maxFrameBytes;
  e.avgBitRate = c.avgBitRate;
  e.sampleRate = c.sampleRate;
  return e;
}

}  // namespace alacio

#endif  // TOOLS_CONTAINER_ENGINE_CONFIG_H
