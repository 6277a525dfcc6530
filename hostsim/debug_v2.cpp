// SPDX-License-Identifier: Apache-2.0
// Stand-in host: the optional formatting debug entry point. It lives in a
// library of its own so that a process can leave it out and make modules
// fall back to formatting their messages themselves.
#include <cstdarg>
#include <cstdio>
#include <string>

#include "host/tavo_services.h"
#include "hostsim/hostsim_state.h"

extern "C" void RUV_debug_v2(uint32_t level, const char *file, uint32_t line, const char *format,
                             ...) {
  std::string text;
  if (format != nullptr) {
    va_list args;
    va_start(args, format);
    va_list measure;
    va_copy(measure, args);
    const int length = std::vsnprintf(nullptr, 0, format, measure);
    va_end(measure);
    if (length > 0) {
      text.resize(static_cast<size_t>(length) + 1);
      std::vsnprintf(&text[0], text.size(), format, args);
      text.resize(static_cast<size_t>(length));
    }
    va_end(args);
  }
  hostsim::detail::RecordLog(level, file, line, format != nullptr ? text.c_str() : nullptr, true);
}
