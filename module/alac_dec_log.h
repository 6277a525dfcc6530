// SPDX-License-Identifier: Apache-2.0
// Module logging: every message carries a level, the source file's name and
// the line. The platform's RUV_debug_v2 is used when the loading process
// provides it; otherwise alac_dec_log formats the text for RUV_debug.
#ifndef MODULE_ALAC_DEC_LOG_H_
#define MODULE_ALAC_DEC_LOG_H_

#include <cstdint>

#include "host/tavo_services.h"

// Weak, so that the module still loads where the platform lacks it; its
// address is then null and the fallback runs.
extern "C" __attribute__((weak)) void RUV_debug_v2(uint32_t level, const char *file, uint32_t line,
                                                   const char *format, ...);

constexpr uint32_t kLogProgress = 2;  // progress and some refusals
constexpr uint32_t kLogError = 3;     // refusals and failures
constexpr uint32_t kLogTextSize = 256;

// Formats into a 256-byte buffer (cut to fit, terminated) and passes the text
// to RUV_debug.
void alac_dec_log(uint32_t level, const char *file, uint32_t line, const char *format, ...)
    TAVO_PRINTF_LIKE(4, 5);

#if defined(__FILE_NAME__)
#define ALAC_DEC_FILE __FILE_NAME__
#else
#define ALAC_DEC_FILE __FILE__
#endif

#define ALAC_DEC_LOG(level, ...)                                                          \
  do {                                                                                    \
    if (RUV_debug_v2 != nullptr)                                                          \
      RUV_debug_v2((level), ALAC_DEC_FILE, static_cast<uint32_t>(__LINE__), __VA_ARGS__); \
    else                                                                                  \
      alac_dec_log((level), ALAC_DEC_FILE, static_cast<uint32_t>(__LINE__), __VA_ARGS__); \
  } while (0)

#endif  // MODULE_ALAC_DEC_LOG_H_
