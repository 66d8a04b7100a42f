#pragma once
// Platform facility: the dynamic loader that maps a game module from its memory file
// (ModuleMemory.h) and finds its entry symbol. A loaded module stays loaded for the process's life:
// its static initialisers have run and may have handed pointers into it to the layer.
//
//   Linux:   dlopen(RTLD_NOW | RTLD_LOCAL) on the memory file's path, dlsym (linux/LinuxDynamicLoader.cpp).
//   Android: android_dlopen_ext with ANDROID_DLEXT_USE_LIBRARY_FD on the memory file's descriptor
//            (the linker's namespaces refuse /proc paths for apps), then dlsym.
//   iOS:     dlopen only of libraries signed into the app bundle; a downloaded module is refused.

#include <string>

#include "engine/platform/ModuleMemory.h"

namespace tevo::engine {

// The loaded module, or nullptr with `error` set to the loader's reason.
void* OpenModule(const ModuleMemoryFile& file, std::string& error);
// The address of `name` in `module`, or nullptr when it exports no such symbol.
void* FindModuleSymbol(void* module, const char* name);

}  // namespace tevo::engine
