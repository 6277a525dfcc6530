// SPDX-License-Identifier: Apache-2.0
// Loads a decoder module library at run time and finds its two entry points,
// the way a host does.
#ifndef HOSTSIM_MODULE_LOADER_H_
#define HOSTSIM_MODULE_LOADER_H_

#include <cstdint>
#include <string>

#include "host/tavo_records.h"

extern "C" {
typedef uint32_t (*tavo_get_static_properties_fn)(prop_list_t *init_props,
                                                  prop_list_t *static_props);
typedef uint32_t (*tavo_init_fn)(tavo_module_t *_pif, prop_list_t *init_props);
}

namespace hostsim {

// Owns one dlopen() handle. The library is opened with RTLD_NOW so that a
// host service the process does not provide fails the load at once, and with
// RTLD_LOCAL so that the module's own symbols stay out of the process scope.
// The library is closed when the loader goes.
class ModuleLoader {
 public:
  explicit ModuleLoader(const std::string &path);
  ~ModuleLoader();
  ModuleLoader(const ModuleLoader &) = delete;
  ModuleLoader &operator=(const ModuleLoader &) = delete;

  // True when the library is open and both entry points were found.
  bool ok() const { return get_static_properties_ != nullptr && init_ != nullptr; }
  // Why loading failed (the dynamic loader's text), empty when it did not.
  const std::string &error() const { return error_; }

  tavo_get_static_properties_fn get_static_properties() const { return get_static_properties_; }
  tavo_init_fn init() const { return init_; }

 private:
  void *FindSymbol(const char *name);

  void *handle_ = nullptr;
  tavo_get_static_properties_fn get_static_properties_ = nullptr;
  tavo_init_fn init_ = nullptr;
  std::string error_;
};

// Where the decoder module is by default: TAVO_ALAC_DEC_DEFAULT_PATH when the
// build defines it, else ../lib/libtavo_alac_dec.so next to the running
// executable's directory (the build tree's bin/ and lib/).
std::string DefaultModulePath();

}  // namespace hostsim

#endif  // HOSTSIM_MODULE_LOADER_H_
