// Checks that a path taken from outside (a package entry, a request, a configuration) stays in the
// folder it is meant for.
#pragma once

#include <filesystem>
#include <string_view>
#include <system_error>

namespace tevo::engine {

// Whether a '/'-separated path has a part that climbs to the parent folder ("..").
inline bool HasParentPart(std::string_view path) {
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    if (path.substr(start, end - start) == "..") return true;
    start = end + 1;
  }
  return false;
}

// A relative path that never leaves its folder, by its text alone: not empty, not absolute, no
// ".." part.
inline bool StaysInside(std::string_view relative) {
  return !relative.empty() && relative.front() != '/' && !HasParentPart(relative);
}

// Whether `path` is `folder` or lies below it, with the links of their existing parts followed, so
// that a link inside the folder cannot lead out of it.
inline bool IsInsideFolder(const std::filesystem::path& path, const std::filesystem::path& folder) {
  std::error_code pathError, folderError;
  const std::filesystem::path p = std::filesystem::weakly_canonical(path, pathError);
  const std::filesystem::path f = std::filesystem::weakly_canonical(folder, folderError);
  if (pathError || folderError) return false;
  const std::filesystem::path inside = p.lexically_relative(f);
  return !inside.empty() && *inside.begin() != "..";
}

}  // namespace tevo::engine
