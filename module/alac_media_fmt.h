// SPDX-License-Identifier: Apache-2.0
// The input media-format payload as the engine's stream configuration. The
// payload's packer and unpacker are declared with the record in the public
// header; this adds the one conversion to AlacConfig.
#ifndef MODULE_ALAC_MEDIA_FMT_H_
#define MODULE_ALAC_MEDIA_FMT_H_

#include "alac/alac_config.h"
#include "module/tavo_alac_dec_api.h"

// Bytes 8 to 31 of the payload, field for field; the payload's data format,
// format id and channel layout tag are not part of the engine's configuration.
alac::AlacConfig ToAlacConfig(const alac_media_fmt_t &fmt);

#endif  // MODULE_ALAC_MEDIA_FMT_H_
