// SPDX-License-Identifier: Apache-2.0
// Stand-in host: the debug-message service, capturing every message and
// printing it when asked.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "host/tavo_services.h"
#include "hostsim/hostsim_state.h"

namespace {

// Only the exact value "1" counts; "true" or "01" leaves printing off.
bool VerboseFromEnvironment() {
  const char *value = std::getenv("HOSTSIM_VERBOSE");
  return value != nullptr && std::strcmp(value, "1") == 0;
}

// Building a std::string from a null pointer is undefined, as is printing one with %s.
const char *OrPlaceholder(const char *text) { return text != nullptr ? text : "(null)"; }

}  // namespace

namespace hostsim {
namespace detail {

void RecordLog(uint32_t level, const char *file, uint32_t line, const char *text, bool via_v2) {
  State &state = GetState();
  state.records.logs.push_back(
      LogLine{level, OrPlaceholder(file), line, OrPlaceholder(text), via_v2});
  // Either switch is enough, so SetPrintLogs(false) does not silence output while the variable is
  // set.
  if (state.print_logs || VerboseFromEnvironment()) {
    std::fprintf(stderr, "[L%u] %s:%u %s\n", static_cast<unsigned>(level), OrPlaceholder(file),
                 static_cast<unsigned>(line), OrPlaceholder(text));
  }
}

}  // namespace detail
}  // namespace hostsim

// The text is already formatted: it is stored and printed as data, so a percent sign in it is
// never expanded.
extern "C" void RUV_debug(const char *text, uint32_t level, const char *file, uint32_t line) {
  hostsim::detail::RecordLog(level, file, line, text, false);
}
