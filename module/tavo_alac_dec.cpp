// The module's frame: construction, the operation table, end and set
// properties.
#include "module/tavo_alac_dec.h"

#include <new>

#include "host/tavo_services.h"
#include "module/alac_dec_instance.h"
#include "module/alac_dec_log.h"

namespace {

constexpr uint32_t kLoadKpps = 50000;
constexpr uint32_t kInitialDataBandwidth = 1048576;

// One constant table shared by every instance.
const tavo_vtbl_t kAlacDecVtbl = {
    tavo_alac_dec_process,        tavo_alac_dec_end,
    tavo_alac_dec_set_param,      tavo_alac_dec_get_param,
    tavo_alac_dec_set_properties, tavo_alac_dec_get_properties,
};

void FreeBlocks(tavo_alac_dec_t *me) {
  if (me->decoder != nullptr) {
    // CAlacDecoder is trivially destructible: it owns nothing.
    kelto_memory_free(me->decoder);
    me->decoder = nullptr;
  }
  if (me->mix_buf_u != nullptr) {
    kelto_memory_free(me->mix_buf_u);
    me->mix_buf_u = nullptr;
  }
}

uint32_t AllocateBlocks(tavo_alac_dec_t *me) {
  void *work = kelto_memory_malloc(kWorkBlockBytes, 0);
  if (work == nullptr) return RESULT_NO_MEMORY;
  const uint32_t frame = me->alac_cfg.frameLength;  // 4096 here: each array holds a full frame
  me->mix_buf_u = static_cast<int32_t *>(work);
  me->mix_buf_v = me->mix_buf_u + frame;
  me->residual_buf = me->mix_buf_v + frame;
  me->low_bits_buf = reinterpret_cast<uint16_t *>(me->residual_buf);

  void *storage = kelto_memory_malloc(sizeof(CAlacDecoder), 0);
  if (storage == nullptr) {
    FreeBlocks(me);
    return RESULT_NO_MEMORY;
  }
  me->decoder =
      new (storage) CAlacDecoder(me->mix_buf_u, me->mix_buf_v, me->residual_buf, me->low_bits_buf);
  return RESULT_OK;
}

// An input media format of the initial list was checked and stored while the
// decoder object did not exist yet; hand it over now and raise its events.
uint32_t ApplyPendingMediaFormat(tavo_alac_dec_t *me) {
  me->alac_cfg.frameLength = me->pending_frame_length;
  me->media_fmt_pending = 0;
  uint32_t result = RESULT_OK;
  alac_dec_apply_media_fmt(me, &result);
  return result;
}

}  // namespace

extern "C" uint32_t tavo_alac_dec_init(tavo_module_t *_pif, prop_list_t *init_props) {
  if (_pif == nullptr) return RESULT_BAD_PARAM;
  tavo_alac_dec_t *me = AsInstance(_pif);
  std::memset(me, 0, sizeof *me);

  if (init_props != nullptr) {
    const uint32_t result = alac_dec_set_prop(me, init_props);
    if (result != RESULT_OK && result != RESULT_UNSUPPORTED) return result;
    if (me->media_fmt_pending != 0) me->pending_frame_length = me->alac_cfg.frameLength;
  }

  me->alac_cfg.frameLength = kWorkArraySamples;
  me->heap_id = 0;
  const uint32_t alloc = AllocateBlocks(me);
  if (alloc != RESULT_OK) return alloc;

  alac_dec_init_out_media_fmt(&me->out_media_fmt);

  const uint32_t kpps = tavo_cmn_update_kpps_event(&me->cb_info, kLoadKpps);
  const uint32_t bw = tavo_cmn_update_bandwidth_event(&me->cb_info, 0, kInitialDataBandwidth);
  uint32_t pending = RESULT_OK;
  if (kpps == 0 && bw == 0 && me->media_fmt_pending != 0) pending = ApplyPendingMediaFormat(me);
  if (kpps != 0 || bw != 0 || pending != RESULT_OK) {
    FreeBlocks(me);
    return RESULT_FAILED;
  }
  me->vtbl = &kAlacDecVtbl;
  return RESULT_OK;
}

extern "C" uint32_t tavo_alac_dec_end(tavo_module_t *_pif) {
  if (_pif == nullptr) return RESULT_OK;
  tavo_alac_dec_t *me = AsInstance(_pif);
  FreeBlocks(me);
  me->vtbl = nullptr;
  ALAC_DEC_LOG(kLogProgress, "TAVOv2 ALAC_DEC: End done");
  return RESULT_OK;
}

extern "C" uint32_t tavo_alac_dec_set_properties(tavo_module_t *_pif, prop_list_t *props) {
  if (_pif == nullptr) return RESULT_BAD_PARAM;
  if (props == nullptr) {
    // A missing list is the host's mistake: refuse it without touching anything.
    ALAC_DEC_LOG(kLogError, "TAVO ALAC_DEC: Set properties received a null property list");
    return RESULT_BAD_PARAM;
  }
  return alac_dec_set_prop(AsInstance(_pif), props);
}
