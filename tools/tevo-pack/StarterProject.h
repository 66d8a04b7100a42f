#pragma once
// 'tevo-pack init DIR': a starter project that builds and runs as it is. Its files live in the
// source tree under tools/tevo-pack/starter/ (the first scene is the sample release's, the update
// screen) and are built into the tool, so the tool alone makes the project.

#include <cstddef>
#include <filesystem>
#include <functional>
#include <span>
#include <string>

namespace tevo::pack {

struct StarterFile {
  const char* path;  // under the project folder, '/'-separated
  const unsigned char* bytes;
  size_t size;
};

extern const std::span<const StarterFile> kStarterFiles;

// Writes the starter project into `folder`, which must be missing or empty. Throws PackError.
void WriteStarterProject(const std::filesystem::path& folder, const std::function<void(const std::string&)>& progress);

}  // namespace tevo::pack
