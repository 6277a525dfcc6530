/* Compiles the module's public headers as C11: a host written in C must be
 * able to declare the records and call through the operation table. */
#include "host/tavo_records.h"
#include "host/tavo_result.h"
#include "host/tavo_services.h"
#include "module/tavo_alac_dec.h"

uint32_t c_host_end(tavo_module_t *pif);

uint32_t c_host_end(tavo_module_t *pif) {
  if (pif == NULL || pif->vtbl == NULL) return RESULT_BAD_PARAM;
  return pif->vtbl->end(pif);
}
