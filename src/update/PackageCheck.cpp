#include "update/PackageCheck.h"

#include <exception>
#include <unordered_set>

#include "engine/BuildSettings.h"
#include "engine/FileListFormat.h"
#include "update/VersionHelper.h"

namespace tevo {
namespace {

// The build settings without which the game state has nothing to load.
struct RequiredSetting {
  const char* key;
  const char* meaning;
};
constexpr RequiredSetting kRequiredSettings[] = {
    {"codeBundle", "the bundle of the game code"},
    {"aotAssemblies", "the metadata bundles of the game code"},
};

// The file list as the resource tables read it: a count, then that many entries of a 32-bit key
// and a 64-bit packed name, no key twice. Returns what is wrong, or an empty text.
std::string FileListFault(const std::vector<uint8_t>& bytes) {
  if (bytes.size() < engine::filelist::kCountBytes) {
    return "it has " + std::to_string(bytes.size()) + " bytes, too few for its count";
  }
  const int32_t count = engine::filelist::Count(bytes);
  if (count <= 0) return {};
  const size_t room = engine::filelist::EntriesHeld(bytes);
  if (room < static_cast<size_t>(count)) {
    return "it ends at entry " + std::to_string(room) + " of " + std::to_string(count);
  }
  std::unordered_set<int32_t> keys;
  keys.reserve(static_cast<size_t>(count));
  for (size_t i = 0; i < static_cast<size_t>(count); ++i) {
    const int32_t key = engine::filelist::EntryAt(bytes, i).key;
    if (!keys.insert(key).second) return "it repeats the key " + std::to_string(key) + " at entry " + std::to_string(i);
  }
  return {};
}

}  // namespace

std::optional<std::string> CheckPackage(const engine::BuildSettings& settings, const BuiltinAssetReader& builtin) {
  for (const auto& [key, meaning] : kRequiredSettings) {
    if (settings.Get(key).find_first_not_of(" \t,") == std::string::npos) {
      return std::string("the build settings have no \"") + key + "\" (" + meaning + ")";
    }
  }

  const auto version = builtin("version");
  if (!version) return std::string("the package has no version file (builtin/version)");
  VersionHelper::VersionData record;
  try {
    VersionHelper::ReadVersionFile(*version, record);
  } catch (const std::exception& e) {
    return std::string("the package's version file (builtin/version) cannot be read: ") + e.what();
  }

  const std::string listName = std::to_string(record.resVersion);
  const auto list = builtin(listName);
  if (!list) {
    return "the package has no file list (builtin/" + listName + ", named by the resource version of its version file)";
  }
  if (std::string fault = FileListFault(*list); !fault.empty()) {
    return "the package's file list (builtin/" + listName + ") cannot be read: " + fault;
  }
  return std::nullopt;
}

}  // namespace tevo
