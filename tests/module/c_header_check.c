/* SPDX-License-Identifier: Apache-2.0 */
/* Compiles the module's public headers as C11: a host written in C must be
 * able to declare the records and call through the operation table. */
#include "host/tavo_records.h"
#include "host/tavo_result.h"
#include "host/tavo_services.h"
#include "module/tavo_alac_dec.h" /* the older include path still works */
#include "module/tavo_alac_dec_api.h"

uint32_t c_host_end(tavo_module_t *pif);

uint32_t c_host_end(tavo_module_t *pif) {
  if (pif == NULL || pif->vtbl == NULL) return RESULT_BAD_PARAM;
  return pif->vtbl->end(pif);
}

/* The payload packer is callable from C. */
void c_host_pack(const alac_media_fmt_t *fmt, uint8_t out[ALAC_MEDIA_FMT_SIZE]);

void c_host_pack(const alac_media_fmt_t *fmt, uint8_t out[ALAC_MEDIA_FMT_SIZE]) {
  alac_media_fmt_pack(fmt, out);
}
