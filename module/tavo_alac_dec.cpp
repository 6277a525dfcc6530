// SPDX-License-Identifier: Apache-2.0
// The module's face: the two exported entry points and the six operations of
// the table, each a thin shim that checks the host's pointers and hands the
// call to its worker.
#include "module/tavo_alac_dec_api.h"

#include "module/alac_dec_instance.h"
#include "module/alac_dec_log.h"

extern "C" {
// Binds the host's C calls to the decoder's workers. The init call turns the host's memory into an
// instance and installs the operation table once construction has succeeded; the end operation
// releases the instance and takes the table away, so calls through the table belong between the
// two. One property worker serves both the static query and the per-instance one, told apart by a
// null instance. The shims keep no state of their own: the table is constant, and what must last
// between calls lives in the instance.
uint32_t tavo_alac_dec_process(tavo_module_t *_pif, stream_data_t *input[],
                               stream_data_t *output[]);
uint32_t tavo_alac_dec_end(tavo_module_t *_pif);
uint32_t tavo_alac_dec_set_param(tavo_module_t *_pif, uint32_t param_id,
                                 const port_info_t *port_info, data_buf_t *params_ptr);
uint32_t tavo_alac_dec_get_param(tavo_module_t *_pif, uint32_t param_id,
                                 const port_info_t *port_info, data_buf_t *params_ptr);
uint32_t tavo_alac_dec_set_properties(tavo_module_t *_pif, prop_list_t *props);
uint32_t tavo_alac_dec_get_properties(tavo_module_t *_pif, prop_list_t *props);
}

namespace {

// One constant table shared by every instance.
const tavo_vtbl_t kAlacDecVtbl = {
    tavo_alac_dec_process,        tavo_alac_dec_end,
    tavo_alac_dec_set_param,      tavo_alac_dec_get_param,
    tavo_alac_dec_set_properties, tavo_alac_dec_get_properties,
};

// Looks at the first port only. The order matters, since each test guards the pointer that the
// next one follows. The contents of the buffers are not looked at here.
bool HasBuffers(stream_data_t *records[]) {
  return records != nullptr && records[0] != nullptr && records[0]->bufs != nullptr &&
         records[0]->bufs_num != 0;
}

}  // namespace

extern "C" uint32_t tavo_alac_dec_get_static_properties(prop_list_t * /*init_props*/,
                                                        prop_list_t *static_props) {
  // Having nothing to fill in counts as success here, whereas the get-properties operation refuses
  // a null list.
  if (static_props == nullptr) return RESULT_OK;
  // The host may ask before it has allocated an instance, so the worker gets null in its place.
  return alac_dec_get_prop(nullptr, static_props);
}

extern "C" uint32_t tavo_alac_dec_init(tavo_module_t *_pif, prop_list_t *init_props) {
  if (_pif == nullptr) return RESULT_BAD_PARAM;
  tavo_alac_dec_t *me = AsInstance(_pif);
  const uint32_t result = alac_dec_construct(me, init_props);
  // Set last and only on success: after a failed construction the host gets the error and no table
  // from here.
  if (result == RESULT_OK) me->vtbl = &kAlacDecVtbl;
  return result;
}

extern "C" uint32_t tavo_alac_dec_process(tavo_module_t *_pif, stream_data_t *input[],
                                          stream_data_t *output[]) {
  if (_pif == nullptr) return RESULT_BAD_PARAM;
  tavo_alac_dec_t *me = AsInstance(_pif);
  // A missing decoder gives the same result as missing buffers, so the worker runs only with a
  // decoder present.
  if (!HasBuffers(input) || !HasBuffers(output) || me->decoder == nullptr) {
    ALAC_DEC_LOG(kLogError, "TAVO ALAC_DEC: Process received no input or output buffer");
    return RESULT_BAD_PARAM;
  }
  return alac_dec_process(me, input, output);
}

extern "C" uint32_t tavo_alac_dec_end(tavo_module_t *_pif) {
  // Ending nothing is success, while process, set_param and the property operations answer a null
  // instance with RESULT_BAD_PARAM.
  if (_pif == nullptr) return RESULT_OK;
  tavo_alac_dec_t *me = AsInstance(_pif);
  alac_dec_release(me);
  me->vtbl = nullptr;
  ALAC_DEC_LOG(kLogProgress, "TAVOv2 ALAC_DEC: End done");
  return RESULT_OK;
}

extern "C" uint32_t tavo_alac_dec_set_param(tavo_module_t *_pif, uint32_t param_id,
                                            const port_info_t *port_info, data_buf_t *params_ptr) {
  // port_info is required although the worker does not receive it.
  if (port_info == nullptr || _pif == nullptr || params_ptr == nullptr) {
    ALAC_DEC_LOG(
        kLogError,
        "TAVO ALAC_DEC: set param received null ptr. _pif = %p, params_ptr = %p, port_info = %p",
        static_cast<void *>(_pif), static_cast<void *>(params_ptr),
        static_cast<const void *>(port_info));
    return RESULT_BAD_PARAM;
  }
  return alac_dec_set_param(AsInstance(_pif), param_id, params_ptr);
}

// The worker gets only the id and the buffer, so a null module is accepted here.
extern "C" uint32_t tavo_alac_dec_get_param(tavo_module_t * /*_pif*/, uint32_t param_id,
                                            const port_info_t * /*port_info*/,
                                            data_buf_t *params_ptr) {
  if (params_ptr == nullptr) {
    ALAC_DEC_LOG(kLogError, "TAVO ALAC_DEC: get param received null ptr. params_ptr = %p",
                 static_cast<void *>(params_ptr));
    return RESULT_BAD_PARAM;
  }
  return alac_dec_get_param(param_id, params_ptr);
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

extern "C" uint32_t tavo_alac_dec_get_properties(tavo_module_t *_pif, prop_list_t *props) {
  if (_pif == nullptr) return RESULT_BAD_PARAM;
  if (props == nullptr) {
    ALAC_DEC_LOG(kLogError, "TAVO ALAC_DEC: Get properties received a null property list");
    return RESULT_BAD_PARAM;
  }
  return alac_dec_get_prop(AsInstance(_pif), props);
}
