// The Linux dynamic loader: dlopen and dlsym of glibc (or musl).

#include <dlfcn.h>

#include "engine/platform/DynamicLoader.h"

namespace tevo::engine {

void* OpenModule(const ModuleMemoryFile& file, std::string& error) {
  void* handle = dlopen(file.loaderPath.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    const char* why = dlerror();
    error = why != nullptr ? why : "unknown loader error";
  }
  return handle;
}

void* FindModuleSymbol(void* module, const char* name) { return dlsym(module, name); }

}  // namespace tevo::engine
