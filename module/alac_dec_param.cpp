// Parameters: the silence to remove, the host's metadata handler and the
// client's PCM output format. None can be read back.
#include "host/tavo_services.h"
#include "module/alac_dec_instance.h"
#include "module/alac_dec_log.h"

namespace {

constexpr uint32_t kPcmHeaderBytes = 12;
constexpr uint32_t kPcmClientBlockOffset = 12;
constexpr uint32_t kPcmClientBlockBytes = 16;
constexpr uint32_t kPcmChannelMapOffset = 28;
constexpr uint32_t kMetadataHandlerBytes = sizeof(metadata_handler_t);

void StoreUnlessUnchanged(int16_t *field, int16_t value) {
  if (value != PCM_VALUE_UNCHANGED) *field = value;
}

uint32_t OutputValue(int16_t stored) {
  if (stored == PCM_VALUE_INVALID) return 0;
  return static_cast<uint32_t>(static_cast<int32_t>(stored));  // widened with its sign
}

uint32_t SetSilence(uint32_t param_id, const data_buf_t *params, uint32_t *target) {
  if (params->actual_data_len < 4 || params->data_ptr == nullptr) {
    ALAC_DEC_LOG(kLogError, "TAVO ALAC_DEC: Param id 0x%lx Bad param size %lu",
                 static_cast<unsigned long>(param_id),
                 static_cast<unsigned long>(params->actual_data_len));
    return RESULT_OK;
  }
  *target = LoadU32(params->data_ptr);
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

uint32_t SetMetadataHandler(tavo_alac_dec_t *me, uint32_t param_id, const data_buf_t *params) {
  if (params->actual_data_len < kMetadataHandlerBytes || params->data_ptr == nullptr) {
    ALAC_DEC_LOG(kLogError, "TAVO ALAC_DEC: Param id 0x%lx Bad param size %lu",
                 static_cast<unsigned long>(param_id),
                 static_cast<unsigned long>(params->actual_data_len));
    return RESULT_NEED_MORE;
  }
  std::memcpy(&me->metadata_handler, params->data_ptr, kMetadataHandlerBytes);
  ALAC_DEC_LOG(kLogProgress, "TAVO ALAC_DEC: Received INTF_EXTN_PARAM_ID_METADATA_HANDLER %x",
               LoadU32(params->data_ptr + 4));
  return RESULT_OK;
}

// The client block and the channel map must lie within the payload, and the
// map must fit the stored map; a payload that breaks either is refused whole.
bool PcmPayloadFits(const data_buf_t *params) {
  const uint32_t len = params->actual_data_len;
  if (len < kPcmClientBlockOffset + kPcmClientBlockBytes) {
    ALAC_DEC_LOG(
        kLogError,
        "TAVO ALAC_DEC: Set: OUTPUT FORMAT CFG: payload of %lu bytes ends before its client block",
        static_cast<unsigned long>(len));
    return false;
  }
  const int16_t channels = LoadS16(params->data_ptr + 26);
  if (channels == PCM_VALUE_UNCHANGED || channels == PCM_VALUE_INVALID || channels == 0)
    return true;
  if (channels < 0 || static_cast<uint32_t>(channels) > kPcmChannelMapCapacity) {
    ALAC_DEC_LOG(kLogError,
                 "TAVO ALAC_DEC: Set: OUTPUT FORMAT CFG: channel count %d is outside 1 to %lu",
                 channels, static_cast<unsigned long>(kPcmChannelMapCapacity));
    return false;
  }
  if (len < kPcmChannelMapOffset + static_cast<uint32_t>(channels)) {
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
  StoreUnlessUnchanged(&cfg.opt0, LoadS16(p + 12));
  StoreUnlessUnchanged(&cfg.opt1, LoadS16(p + 14));
  StoreUnlessUnchanged(&cfg.bits_per_sample, LoadS16(p + 16));
  StoreUnlessUnchanged(&cfg.opt3, LoadS16(p + 18));
  StoreUnlessUnchanged(&cfg.opt4, LoadS16(p + 20));
  StoreUnlessUnchanged(&cfg.opt5, LoadS16(p + 22));
  const int16_t channels = LoadS16(p + 26);
  StoreUnlessUnchanged(&cfg.num_channels, channels);
  // PcmPayloadFits has bounded the count by the map and the payload.
  for (int16_t i = 0; i < channels; ++i)
    cfg.channel_map[i] = p[kPcmChannelMapOffset + static_cast<uint32_t>(i)];

  out_media_fmt_t &out = me->out_media_fmt;
  out.bits_per_sample = OutputValue(cfg.bits_per_sample);
  out.num_channels = OutputValue(cfg.num_channels);
  out.q_factor = out.bits_per_sample == 16 ? 15u : 23u;
  out.fmt_id = MEDIA_FMT_ID_PCM;
  out.is_signed = 1;
  out.interleaving = 1;
}

uint32_t SetPcmOutputFormat(tavo_alac_dec_t *me, const data_buf_t *params) {
  ALAC_DEC_LOG(kLogProgress, "TAVOv2 ALAC_DEC: PARAM_ID_PCM_OUTPUT_FORMAT_CFG");
  if (params->actual_data_len < kPcmHeaderBytes || params->data_ptr == nullptr) return RESULT_OK;
  const uint8_t *p = params->data_ptr;
  const uint32_t fmt_id = LoadU32(p + 4);
  ALAC_DEC_LOG(kLogProgress, "TAVOv2 ALAC_DEC: Media Format - 0x%lx",
               static_cast<unsigned long>(fmt_id));
  if (fmt_id != MEDIA_FMT_ID_PCM) {
    ALAC_DEC_LOG(kLogError,
                 "TAVOv2 ALAC_DEC: Set: OUTPUT FORMAT CFG: Unsupported fmt_id 0x%lx provided",
                 static_cast<unsigned long>(fmt_id));
    return RESULT_FAILED;
  }
  if (!PcmPayloadFits(params)) return RESULT_BAD_PARAM;
  const uint32_t valid = tavo_cmn_validate_client_pcm_output_cfg(p + kPcmClientBlockOffset);
  if (valid != 0) {
    ALAC_DEC_LOG(kLogError,
                 "TAVO ALAC_DEC: Set: OUTPUT FORMAT CFG: Unsupported parameters provided");
    return valid | RESULT_FAILED;
  }
  ALAC_DEC_LOG(kLogProgress, "TAVO ALAC_DEC: PARAM_ID_PCM_OUTPUT_FORMAT_CFG, entry");
  StorePcmOutputCfg(me, p);
  return RESULT_OK;
}

}  // namespace

extern "C" uint32_t tavo_alac_dec_set_param(tavo_module_t *_pif, uint32_t param_id,
                                            const port_info_t *port_info, data_buf_t *params_ptr) {
  if (port_info == nullptr || _pif == nullptr || params_ptr == nullptr) {
    ALAC_DEC_LOG(
        kLogError,
        "TAVO ALAC_DEC: set param received null ptr. _pif = %p, params_ptr = %p, port_info = %p",
        static_cast<void *>(_pif), static_cast<void *>(params_ptr),
        static_cast<const void *>(port_info));
    return RESULT_BAD_PARAM;
  }
  tavo_alac_dec_t *me = AsInstance(_pif);
  switch (param_id) {
    case PARAM_ID_REMOVE_INITIAL_SILENCE:
      return SetSilence(param_id, params_ptr, &me->initial_silence);
    case PARAM_ID_REMOVE_TRAILING_SILENCE:
      return SetSilence(param_id, params_ptr, &me->trailing_silence);
    case INTF_EXTN_PARAM_ID_METADATA_HANDLER: return SetMetadataHandler(me, param_id, params_ptr);
    case PARAM_ID_PCM_OUTPUT_FORMAT_CFG: return SetPcmOutputFormat(me, params_ptr);
    default:
      ALAC_DEC_LOG(kLogError, "TAVO ALAC_DEC: Unsupported Setparam id = 0x%lx",
                   static_cast<unsigned long>(param_id));
      return RESULT_UNSUPPORTED;
  }
}

extern "C" uint32_t tavo_alac_dec_get_param(tavo_module_t * /*_pif*/, uint32_t param_id,
                                            const port_info_t * /*port_info*/,
                                            data_buf_t *params_ptr) {
  if (params_ptr == nullptr) {
    ALAC_DEC_LOG(kLogError, "TAVO ALAC_DEC: get param received null ptr. params_ptr = %p",
                 static_cast<void *>(params_ptr));
    return RESULT_BAD_PARAM;
  }
  if (params_ptr->actual_data_len >= 4) {
    ALAC_DEC_LOG(kLogProgress, "TAVO ALAC_DEC: Get param for 0x%lx failed",
                 static_cast<unsigned long>(param_id));
    return RESULT_FAILED;
  }
  ALAC_DEC_LOG(kLogError, "TAVO ALAC_DEC: Get, Param id 0x%lx Bad param size %lu",
               static_cast<unsigned long>(param_id),
               static_cast<unsigned long>(params_ptr->actual_data_len));
  return RESULT_NEED_MORE;
}
