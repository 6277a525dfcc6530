// SPDX-License-Identifier: Apache-2.0
// Loads a decoder module library at run time and finds its two entry points.
#include "hostsim/module_loader.h"

#include <dlfcn.h>
#include <unistd.h>

#include <cstring>
#include <vector>

namespace hostsim {
namespace {

std::string LoaderError(const char *fallback) {
  const char *text = dlerror();
  return text != nullptr ? text : fallback;
}

// dlsym hands back an object pointer; copying its bytes avoids a cast between
// object and function pointers, which C++ leaves conditionally supported.
template <typename Function>
Function AsFunction(void *symbol) {
  static_assert(sizeof(Function) == sizeof(symbol), "function and object pointers differ in size");
  Function function = nullptr;
  std::memcpy(&function, &symbol, sizeof(function));
  return function;
}

std::string ExecutableDirectory() {
  std::vector<char> path(4096);
  const ssize_t length = readlink("/proc/self/exe", path.data(), path.size() - 1);
  if (length <= 0) return ".";
  const std::string exe(path.data(), static_cast<size_t>(length));
  const size_t slash = exe.rfind('/');
  return slash == std::string::npos ? "." : exe.substr(0, slash);
}

}  // namespace

ModuleLoader::ModuleLoader(const std::string &path) {
  dlerror();  // forget any earlier error
  handle_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle_ == nullptr) {
    error_ = LoaderError("dlopen failed");
    return;
  }
  void *get_static = FindSymbol("tavo_alac_dec_get_static_properties");
  void *init = FindSymbol("tavo_alac_dec_init");
  if (get_static == nullptr || init == nullptr) return;
  get_static_properties_ = AsFunction<tavo_get_static_properties_fn>(get_static);
  init_ = AsFunction<tavo_init_fn>(init);
}

ModuleLoader::~ModuleLoader() {
  if (handle_ != nullptr) dlclose(handle_);
}

void *ModuleLoader::FindSymbol(const char *name) {
  dlerror();
  void *symbol = dlsym(handle_, name);
  if (symbol == nullptr && error_.empty()) error_ = LoaderError(name);
  return symbol;
}

std::string DefaultModulePath() {
#ifdef TAVO_ALAC_DEC_DEFAULT_PATH
  return TAVO_ALAC_DEC_DEFAULT_PATH;
#else
  return ExecutableDirectory() + "/../lib/libtavo_alac_dec.so";
#endif
}

}  // namespace hostsim
