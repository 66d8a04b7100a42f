// The Linux data folder: the XDG base directory for user data.

#include <cstdlib>

#include "engine/platform/DataFolder.h"

namespace tevo::engine {

std::filesystem::path DefaultDataFolder(std::string_view application) {
  // An XDG_DATA_HOME that is not absolute is to be ignored, as the XDG rules say.
  if (const char* data = std::getenv("XDG_DATA_HOME"); data != nullptr && data[0] == '/') {
    return std::filesystem::path(data) / application;
  }
  if (const char* home = std::getenv("HOME"); home != nullptr && home[0] != '\0') {
    return std::filesystem::path(home) / ".local/share" / application;
  }
  // No home at all (a service account): beside the working folder, as a relative path.
  return std::filesystem::path(application);
}

}  // namespace tevo::engine
