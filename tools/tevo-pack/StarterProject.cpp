/*
 * Lays out the table of built-in starter files under a new or empty folder, in table order,
 * reporting each path once it is written. The first failure throws PackError and leaves the files
 * written before it in place.
 */
#include "tevo-pack/StarterProject.h"

#include <system_error>

#include "engine/FileSystem.h"
#include "tevo-pack/PackError.h"

namespace tevo::pack {

void WriteStarterProject(const std::filesystem::path& folder, const std::function<void(const std::string&)>& progress) {
  std::error_code ec;
  if (std::filesystem::exists(folder, ec) && !std::filesystem::is_empty(folder, ec)) {
    throw PackError(folder.string() + " is not empty; init makes a project in a new or empty folder only");
  }
  for (const auto& file : kStarterFiles) {
    const std::filesystem::path path = folder / file.path;
    // A table path may name subfolders, so the parent has to exist first.
    if (auto r = engine::FileSystem::CreateDirectories(path.parent_path()); !r) throw PackError(r.error);
    if (auto r = engine::FileSystem::ReplaceAtomically(path, std::span(file.bytes, file.size)); !r) {
      throw PackError(r.error);
    }
    progress("wrote " + path.string());
  }
}

}  // namespace tevo::pack
