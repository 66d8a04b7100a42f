#pragma once
// Platform facility: a game module's bytes as a file that exists only in the process's memory,
// sealed against every change once written, which the dynamic loader (DynamicLoader.h) can open.
// No path on any file system ever holds a downloaded module. The code runtime is the one caller.
//
//   Linux:   memfd_create with seals, opened through /proc/self/fd/N (linux/LinuxModuleMemory.cpp).
//   Android: the same memfd_create from API 30 on (ASharedMemory_create from API 26), the
//            descriptor handed to android_dlopen_ext with ANDROID_DLEXT_USE_LIBRARY_FD.
//   iOS:     no native code may be loaded outside the signed app: the implementation refuses, and
//            a game ships its native code inside the app and downloads only data and scripts.

#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace tevo::engine {

struct ModuleMemoryFile {
  int fd = -1;             // the memory file; stays open while the module is loaded
  std::string loaderPath;  // where the dynamic loader opens it
};

// A sealed memory file holding `bytes`; nothing with `error` set when the platform cannot make one.
std::optional<ModuleMemoryFile> CreateModuleMemoryFile(std::span<const uint8_t> bytes, std::string& error);
// Closes a memory file that no module was loaded from.
void CloseModuleMemoryFile(ModuleMemoryFile& file);

}  // namespace tevo::engine
