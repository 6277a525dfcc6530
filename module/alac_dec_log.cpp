// SPDX-License-Identifier: Apache-2.0
// Fallback log formatter for platforms without RUV_debug_v2.
#include "module/alac_dec_log.h"

#include <cstdarg>
#include <cstdio>

void alac_dec_log(uint32_t level, const char *file, uint32_t line, const char *format, ...) {
  char text[kLogTextSize];
  va_list args;
  va_start(args, format);
  // vsnprintf cuts the text to 255 characters and always terminates it.
  int written = vsnprintf(text, sizeof text, format, args);
  va_end(args);
  if (written < 0) text[0] = '\0';
  RUV_debug(text, level, file, line);
}
