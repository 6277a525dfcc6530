// SPDX-License-Identifier: Apache-2.0
/* Kept so that existing hosts that include this path still build: the
 * module's binary interface is declared in tavo_alac_dec_api.h. */
#ifndef MODULE_TAVO_ALAC_DEC_H_
#define MODULE_TAVO_ALAC_DEC_H_

#include "module/tavo_alac_dec_api.h"

#endif /* MODULE_TAVO_ALAC_DEC_H_ */
