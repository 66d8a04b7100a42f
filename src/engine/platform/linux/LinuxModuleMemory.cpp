// Linux memory files for game modules: memfd_create (glibc 2.27 and later, musl 1.1.20 and
// later), written whole, then sealed so that nothing, this process included, can change the
// bytes the loader maps.

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "engine/platform/ModuleMemory.h"

namespace tevo::engine {
namespace {

std::string SystemError(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

}  // namespace

std::optional<ModuleMemoryFile> CreateModuleMemoryFile(std::span<const uint8_t> bytes, std::string& error) {
  const int fd = memfd_create("tevo-module", MFD_CLOEXEC | MFD_ALLOW_SEALING);
  if (fd < 0) {
    error = SystemError("memfd_create");
    return std::nullopt;
  }
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      error = SystemError("writing the module to memory");
      close(fd);
      return std::nullopt;
    }
    done += static_cast<size_t>(n);
  }
  if (fcntl(fd, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL) != 0) {
    error = SystemError("sealing the module");
    close(fd);
    return std::nullopt;
  }
  return ModuleMemoryFile{fd, "/proc/self/fd/" + std::to_string(fd)};
}

void CloseModuleMemoryFile(ModuleMemoryFile& file) {
  if (file.fd >= 0) close(file.fd);
  file.fd = -1;
}

}  // namespace tevo::engine
