#include "tevo-pack/PackFiles.h"

#include "engine/FileSystem.h"
#include "tevo-pack/PackError.h"

namespace tevo::pack {

namespace fs = std::filesystem;

std::vector<uint8_t> ReadBytes(const fs::path& file) {
  std::vector<uint8_t> bytes;
  if (auto r = engine::FileSystem::ReadAll(file, bytes); !r) throw PackError(r.error);
  return bytes;
}

void WriteBytes(const fs::path& file, std::span<const uint8_t> bytes) {
  if (auto r = engine::FileSystem::CreateDirectories(file.parent_path()); !r) throw PackError(r.error);
  if (auto r = engine::FileSystem::ReplaceAtomically(file, bytes); !r) {
    fs::path temporary = file;
    temporary += ".tmp";
    if (auto removed = engine::FileSystem::Delete(temporary); !removed) throw PackError(r.error + "; " + removed.error);
    throw PackError(r.error);
  }
}

}  // namespace tevo::pack
