// SPDX-License-Identifier: Apache-2.0
// A decoder module for the tests of alacenc -V that decodes one sample
// wrongly: it loads the real module and passes everything through, except
// that the second packet's first output sample comes back with its lowest
// bit flipped. Verification must see that, and nothing else must change.
#include <dlfcn.h>

#include <cstring>

#include "host/tavo_records.h"
#include "host/tavo_result.h"

namespace {

using GetStaticFn = uint32_t (*)(prop_list_t *, prop_list_t *);
using InitFn = uint32_t (*)(tavo_module_t *, prop_list_t *);
using ProcessFn = uint32_t (*)(tavo_module_t *, stream_data_t *[], stream_data_t *[]);

template <typename Function>
Function Symbol(const char *name) {
  static void *handle = dlopen(FAULTY_MODULE_REAL_PATH, RTLD_NOW | RTLD_LOCAL);
  void *symbol = handle != nullptr ? dlsym(handle, name) : nullptr;
  Function function = nullptr;
  std::memcpy(&function, &symbol, sizeof function);
  return function;
}

tavo_vtbl_t g_table;
ProcessFn g_real_process = nullptr;
unsigned g_calls = 0;

uint32_t FaultyProcess(tavo_module_t *pif, stream_data_t *in[], stream_data_t *out[]) {
  const uint32_t r = g_real_process(pif, in, out);
  data_buf_t *buf = out[0]->bufs;
  if (r == RESULT_OK && g_calls++ == 1 && buf->actual_data_len > 0) buf->data_ptr[0] ^= 1u;
  return r;
}

}  // namespace

extern "C" __attribute__((visibility("default"))) uint32_t tavo_alac_dec_get_static_properties(
    prop_list_t *init_props, prop_list_t *static_props) {
  const auto real = Symbol<GetStaticFn>("tavo_alac_dec_get_static_properties");
  return real != nullptr ? real(init_props, static_props) : RESULT_FAILED;
}

extern "C" __attribute__((visibility("default"))) uint32_t tavo_alac_dec_init(
    tavo_module_t *pif, prop_list_t *init_props) {
  const auto real = Symbol<InitFn>("tavo_alac_dec_init");
  if (real == nullptr) return RESULT_FAILED;
  const uint32_t r = real(pif, init_props);
  if (r != RESULT_OK) return r;
  g_table = *pif->vtbl;
  g_real_process = g_table.process;
  g_table.process = FaultyProcess;
  pif->vtbl = &g_table;
  return r;
}
