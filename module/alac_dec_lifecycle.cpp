// SPDX-License-Identifier: Apache-2.0
// Construction and release of an instance: the initial property list, the
// two blocks from the host's memory service and the construction events.
#include <cstring>
#include <new>

#include "host/tavo_services.h"
#include "module/alac_dec_instance.h"

namespace {

constexpr uint32_t kLoadKpps = 50000;
constexpr uint32_t kInitialDataBandwidth = 1048576;
// Both blocks come from heap 0, the host's default heap, whatever heap the
// initial list named: the module's memory is fixed in size and held for the
// instance's whole life, and heap 0 is the one heap every host provides.
// heap_id is reset to match, so the record says where the blocks are.
constexpr heap_id_t kModuleHeap = 0;

uint32_t AllocateBlocks(tavo_alac_dec_t *me) {
  void *work = kelto_memory_malloc(kWorkBlockBytes, kModuleHeap);
  if (work == nullptr) return RESULT_NO_MEMORY;
  // Three arrays of a full frame each; the low bits share the third.
  me->mix_buf_u = static_cast<int32_t *>(work);
  me->mix_buf_v = me->mix_buf_u + kWorkArraySamples;
  me->residual_buf = me->mix_buf_v + kWorkArraySamples;
  me->low_bits_buf = reinterpret_cast<uint16_t *>(me->residual_buf);

  void *storage = kelto_memory_malloc(sizeof(alac::CAlacDecoder), kModuleHeap);
  if (storage == nullptr) {
    alac_dec_release(me);
    return RESULT_NO_MEMORY;
  }
  me->decoder = new (storage)
      alac::CAlacDecoder(me->mix_buf_u, me->mix_buf_v, me->residual_buf, me->low_bits_buf);
  return RESULT_OK;
}

// An input media format of the initial list was checked and held while the
// decoder object did not exist yet; hand it over now and raise its events.
uint32_t ApplyPendingMediaFormat(tavo_alac_dec_t *me) {
  me->media_fmt_pending = 0;
  uint32_t result = RESULT_OK;
  alac_dec_apply_media_fmt(me, me->pending_cfg, &result);
  return result;
}

}  // namespace

uint32_t alac_dec_construct(tavo_alac_dec_t *me, prop_list_t *init_props) {
  std::memset(me, 0, sizeof *me);

  if (init_props != nullptr) {
    const uint32_t result = alac_dec_set_prop(me, init_props);
    if (result != RESULT_OK && result != RESULT_UNSUPPORTED) return result;
  }

  me->heap_id = kModuleHeap;
  const uint32_t alloc = AllocateBlocks(me);
  if (alloc != RESULT_OK) return alloc;

  alac_dec_init_out_media_fmt(&me->out_media_fmt);

  const uint32_t kpps = tavo_cmn_update_kpps_event(&me->cb_info, kLoadKpps);
  const uint32_t bw = tavo_cmn_update_bandwidth_event(&me->cb_info, 0, kInitialDataBandwidth);
  uint32_t pending = RESULT_OK;
  if (kpps == 0 && bw == 0 && me->media_fmt_pending != 0) pending = ApplyPendingMediaFormat(me);
  if (kpps != 0 || bw != 0 || pending != RESULT_OK) {
    alac_dec_release(me);
    return RESULT_FAILED;
  }
  return RESULT_OK;
}

void alac_dec_release(tavo_alac_dec_t *me) {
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
