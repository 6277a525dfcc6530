// SPDX-License-Identifier: Apache-2.0
// Parameters: the silence to remove, the host's metadata handler and the
// client's PCM output format. None can be read back.
#include <cstddef>
#include <cstring>

#include "alac/byte_order.h"
#include "host/tavo_services.h"
#include "module/alac_dec_instance.h"
#include "module/alac_dec_log.h"
#include "module/pcm_width.h"

namespace {

// Parameter calls are dispatched by id to a handler, which checks the payload's length before it
// changes the instance. The silence counts and the metadata handler are stored for
// alac_dec_process to use. The PCM output format takes a longer path: it is checked, merged into
// pcm_output_cfg, carried from there into out_media_fmt, and followed by an event if the output
// threshold has changed. Integers are read as little-endian, while the metadata handler is copied
// as raw bytes.
constexpr uint32_t kMetadataHandlerBytes = sizeof(metadata_handler_t);
constexpr uint32_t kMetadataHandlerLoggedWord = 4;  // the second 32-bit word

// An s16 field of the PCM output-format payload's client block.
int16_t ClientField(const uint8_t *payload, size_t field_offset) {
  // The cast makes the 16 bits signed: bytes FE FF become -2. No length is checked here, so the
  // caller must know that the client block is whole.
  return static_cast<int16_t>(
      alac::LoadLE16(payload + PCM_OUTPUT_CFG_CLIENT_OFFSET + field_offset));
}

// Reading field by field keeps the payload little-endian on any host and free of alignment needs;
// the struct supplies only the offsets.
pcm_client_cfg_t ReadClientBlock(const uint8_t *payload) {
  pcm_client_cfg_t c;
  c.opt0 = ClientField(payload, offsetof(pcm_client_cfg_t, opt0));
  c.opt1 = ClientField(payload, offsetof(pcm_client_cfg_t, opt1));
  c.bits_per_sample = ClientField(payload, offsetof(pcm_client_cfg_t, bits_per_sample));
  c.opt3 = ClientField(payload, offsetof(pcm_client_cfg_t, opt3));
  c.opt4 = ClientField(payload, offsetof(pcm_client_cfg_t, opt4));
  c.opt5 = ClientField(payload, offsetof(pcm_client_cfg_t, opt5));
  c.reserved = ClientField(payload, offsetof(pcm_client_cfg_t, reserved));
  c.num_channels = ClientField(payload, offsetof(pcm_client_cfg_t, num_channels));
  return c;
}

// A field that carries the marker keeps its stored value, so a client can change the sample width
// alone.
void StoreUnlessUnchanged(int16_t *field, int16_t value) {
  if (value != PCM_VALUE_UNCHANGED) *field = value;
}

uint32_t OutputValue(int16_t stored) {
  if (stored == PCM_VALUE_INVALID) return 0;
  return static_cast<uint32_t>(static_cast<int32_t>(stored));  // widened with its sign
}

// Serves both silence parameters; target is the instance field of the one being set. The count is
// in samples per channel and replaces what process has left of an earlier one. A payload under 4
// bytes leaves the old count in place, and the caller still gets RESULT_OK.
uint32_t SetSilence(uint32_t param_id, const data_buf_t *params, uint32_t *target) {
  if (params->actual_data_len < 4 || params->data_ptr == nullptr) {
    ALAC_DEC_LOG(kLogError, "TAVO ALAC_DEC: Param id 0x%lx Bad param size %lu",
                 static_cast<unsigned long>(param_id),
                 static_cast<unsigned long>(params->actual_data_len));
    return RESULT_OK;
  }
  *target = alac::LoadLE32(params->data_ptr);
  if (param_id == PARAM_ID_REMOVE_INITIAL_SILENCE) {
    ALAC_DEC_LOG(
        kLogProgress,
        "TAVOv2 ALAC_DEC: Receieved PARAM_ID_REMOVE_INITIAL_SILENCE %lu + %lu samples per ch ",
        static_cast<unsigned long>(*target), 0ul);
  } else {
    ALAC_DEC_LOG(
        kLogProgress,
        "TAVOv2 ALAC_DEC: Receieved PARAM_ID_REMOVE_TRAILING_SILENCE %lu - %lu samples per ch",
        static_cast<unsigned long>(*target), 0ul);
  }
  return RESULT_OK;
}

// The payload is copied as it lies in memory, so it must have this build's layout of
// metadata_handler_t. Bytes past that size are ignored, and a shorter payload leaves the current
// handler in use.
uint32_t SetMetadataHandler(tavo_alac_dec_t *me, uint32_t param_id, const data_buf_t *params) {
  if (params->actual_data_len < kMetadataHandlerBytes || params->data_ptr == nullptr) {
    ALAC_DEC_LOG(kLogError, "TAVO ALAC_DEC: Param id 0x%lx Bad param size %lu",
                 static_cast<unsigned long>(param_id),
                 static_cast<unsigned long>(params->actual_data_len));
    return RESULT_NEED_MORE;
  }
  std::memcpy(&me->metadata_handler, params->data_ptr, kMetadataHandlerBytes);
  ALAC_DEC_LOG(kLogProgress, "TAVO ALAC_DEC: Received INTF_EXTN_PARAM_ID_METADATA_HANDLER %x",
               alac::LoadLE32(params->data_ptr + kMetadataHandlerLoggedWord));
  return RESULT_OK;
}

// The client block and the channel map must lie within the payload, and the
// map must fit the stored map; a payload that breaks either is refused whole.
bool PcmPayloadFits(const data_buf_t *params) {
  const uint32_t len = params->actual_data_len;
  // The channel count read below lies inside the client block, so the block's length has to be
  // settled first.
  if (len < PCM_OUTPUT_CFG_CLIENT_OFFSET + sizeof(pcm_client_cfg_t)) {
    ALAC_DEC_LOG(
        kLogError,
        "TAVO ALAC_DEC: Set: OUTPUT FORMAT CFG: payload of %lu bytes ends before its client block",
        static_cast<unsigned long>(len));
    return false;
  }
  const int16_t channels = ClientField(params->data_ptr, offsetof(pcm_client_cfg_t, num_channels));
  // These counts ask for no map entries, so the map's length is not checked.
  if (channels == PCM_VALUE_UNCHANGED || channels == PCM_VALUE_INVALID || channels == 0)
    return true;
  if (channels < 0 || static_cast<uint32_t>(channels) > kPcmChannelMapCapacity) {
    ALAC_DEC_LOG(kLogError,
                 "TAVO ALAC_DEC: Set: OUTPUT FORMAT CFG: channel count %d is outside 1 to %lu",
                 channels, static_cast<unsigned long>(kPcmChannelMapCapacity));
    return false;
  }
  // The map takes one byte per channel: 6 channels need 6 bytes from PCM_OUTPUT_CFG_MAP_OFFSET on.
  // The count is at least 1 here, so the cast cannot turn a negative one into a huge length.
  if (len < PCM_OUTPUT_CFG_MAP_OFFSET + static_cast<uint32_t>(channels)) {
    ALAC_DEC_LOG(kLogError,
                 "TAVO ALAC_DEC: Set: OUTPUT FORMAT CFG: channel map of %d entries runs past the "
                 "payload of %lu bytes",
                 channels, static_cast<unsigned long>(len));
    return false;
  }
  return true;
}

void StorePcmOutputCfg(tavo_alac_dec_t *me, const uint8_t *p) {
  pcm_output_cfg_t &cfg = me->pcm_output_cfg;
  pcm_client_cfg_t &client = cfg.client;
  const pcm_client_cfg_t in = ReadClientBlock(p);
  StoreUnlessUnchanged(&client.opt0, in.opt0);
  StoreUnlessUnchanged(&client.opt1, in.opt1);
  StoreUnlessUnchanged(&client.bits_per_sample, in.bits_per_sample);
  StoreUnlessUnchanged(&client.opt3, in.opt3);
  StoreUnlessUnchanged(&client.opt4, in.opt4);
  StoreUnlessUnchanged(&client.opt5, in.opt5);
  StoreUnlessUnchanged(&client.num_channels, in.num_channels);
  const int16_t channels = in.num_channels;
  // PcmPayloadFits has bounded the count by the map and the payload.
  for (int16_t i = 0; i < channels; ++i) {
    cfg.channel_map[i] = p[PCM_OUTPUT_CFG_MAP_OFFSET + static_cast<uint32_t>(i)];
  }

  out_media_fmt_t &out = me->out_media_fmt;
  out.bits_per_sample = OutputValue(client.bits_per_sample);
  // A client that has set no channel count (0, the value at creation, which
  // -2 keeps) leaves the stream's: the host's silence removal divides the
  // output by this count, and 0 would make it remove nothing.
  out.num_channels =
      client.num_channels == 0 ? StreamConfig(me).numChannels : OutputValue(client.num_channels);
  out.q_factor = PcmWidthOf(out.bits_per_sample).q_factor;
  out.fmt_id = MEDIA_FMT_ID_PCM;
  out.is_signed = 1;
  out.interleaving = 1;
}

// A wider output width makes a frame take more bytes than the output
// threshold last announced (a narrower one, fewer): announce what process now
// needs, so that a host sizing its buffers from the events keeps up.
uint32_t RaiseChangedOutputThreshold(tavo_alac_dec_t *me, uint32_t threshold_before) {
  const uint32_t threshold = OutputThresholdBytes(me);
  if (threshold == threshold_before) return RESULT_OK;
  if (tavo_cmn_update_port_data_threshold_event(&me->cb_info, threshold, 0, 0) != 0) {
    ALAC_DEC_LOG(kLogError,
                 "TAVOv2 ALAC_DEC: Failed to raise output threshold %lu for the output width",
                 static_cast<unsigned long>(threshold));
    // The new format stays stored when the event fails; only the result tells the caller.
    return RESULT_FAILED;
  }
  ALAC_DEC_LOG(kLogProgress, "TAVOv2 ALAC_DEC: Raised output threshold %lu for the output width",
               static_cast<unsigned long>(threshold));
  return RESULT_OK;
}

// Every check comes before the first store, so a refused payload leaves the instance as it was.
uint32_t SetPcmOutputFormat(tavo_alac_dec_t *me, const data_buf_t *params) {
  ALAC_DEC_LOG(kLogProgress, "TAVOv2 ALAC_DEC: PARAM_ID_PCM_OUTPUT_FORMAT_CFG");
  if (params->actual_data_len < PCM_OUTPUT_CFG_HEADER_SIZE || params->data_ptr == nullptr)
    return RESULT_OK;
  const uint8_t *p = params->data_ptr;
  const uint32_t fmt_id = alac::LoadLE32(p + PCM_OUTPUT_CFG_FMT_ID_OFFSET);
  ALAC_DEC_LOG(kLogProgress, "TAVOv2 ALAC_DEC: Media Format - 0x%lx",
               static_cast<unsigned long>(fmt_id));
  if (fmt_id != MEDIA_FMT_ID_PCM) {
    ALAC_DEC_LOG(kLogError,
                 "TAVOv2 ALAC_DEC: Set: OUTPUT FORMAT CFG: Unsupported fmt_id 0x%lx provided",
                 static_cast<unsigned long>(fmt_id));
    return RESULT_FAILED;
  }
  if (!PcmPayloadFits(params)) return RESULT_BAD_PARAM;
  // The service receives a pointer without a length, so PcmPayloadFits must run first to ensure
  // that the whole client block is there.
  const uint32_t valid = tavo_cmn_validate_client_pcm_output_cfg(p + PCM_OUTPUT_CFG_CLIENT_OFFSET);
  if (valid != 0) {
    ALAC_DEC_LOG(kLogError,
                 "TAVO ALAC_DEC: Set: OUTPUT FORMAT CFG: Unsupported parameters provided");
    return valid | RESULT_FAILED;
  }
  ALAC_DEC_LOG(kLogProgress, "TAVO ALAC_DEC: PARAM_ID_PCM_OUTPUT_FORMAT_CFG, entry");
  // Taken before the store, which overwrites the width and channel count; afterwards there would
  // be no old value to compare with.
  const uint32_t threshold_before = OutputThresholdBytes(me);
  StorePcmOutputCfg(me, p);
  return RaiseChangedOutputThreshold(me, threshold_before);
}

}  // namespace

// The handlers check the payload's length and data pointer but dereference params itself, so it
// must not be null.
uint32_t alac_dec_set_param(tavo_alac_dec_t *me, uint32_t param_id, const data_buf_t *params) {
  switch (param_id) {
    case PARAM_ID_REMOVE_INITIAL_SILENCE: return SetSilence(param_id, params, &me->initial_silence);
    case PARAM_ID_REMOVE_TRAILING_SILENCE:
      return SetSilence(param_id, params, &me->trailing_silence);
    case INTF_EXTN_PARAM_ID_METADATA_HANDLER: return SetMetadataHandler(me, param_id, params);
    case PARAM_ID_PCM_OUTPUT_FORMAT_CFG: return SetPcmOutputFormat(me, params);
    default:
      ALAC_DEC_LOG(kLogError, "TAVO ALAC_DEC: Unsupported Setparam id = 0x%lx",
                   static_cast<unsigned long>(param_id));
      return RESULT_UNSUPPORTED;
  }
}

// No id can be read back, and the payload is not written. Its length only picks the result: 4
// bytes give RESULT_FAILED, 3 give RESULT_NEED_MORE.
uint32_t alac_dec_get_param(uint32_t param_id, const data_buf_t *params) {
  if (params->actual_data_len >= 4) {
    ALAC_DEC_LOG(kLogProgress, "TAVO ALAC_DEC: Get param for 0x%lx failed",
                 static_cast<unsigned long>(param_id));
    return RESULT_FAILED;
  }
  ALAC_DEC_LOG(kLogError, "TAVO ALAC_DEC: Get, Param id 0x%lx Bad param size %lu",
               static_cast<unsigned long>(param_id),
               static_cast<unsigned long>(params->actual_data_len));
  return RESULT_NEED_MORE;
}
