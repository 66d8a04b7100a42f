/*
 * Checks the downloaded files in the data folder against the names in the package's file list and,
 * where one can be read, the newest stored copy of the CDN list. A file's name is itself a number
 * from which its expected size is derived. Listed files that fail the check are deleted, while
 * unlisted ones are only counted as stale. The lists must be complete before the scan starts,
 * because a name missing from them is never checked.
 */
#include "host/DataCheck.h"

#include <exception>
#include <optional>
#include <unordered_set>
#include <vector>

#include "engine/BuildSettings.h"
#include "engine/FileSystem.h"
#include "engine/Package.h"
#include "engine/Text.h"
#include "update/FileListCopy.h"
#include "update/ResPackHelper.h"
#include "update/ResUpdateHelper.h"
#include "update/VersionHelper.h"

namespace tevo::host {

// An unreadable package or folder ends the check early, before any file is deleted and without
// writing `out`.
int CheckData(const std::filesystem::path& data, const std::filesystem::path& package,
              const std::function<void(const std::string&)>& print, DataCheckSummary* out) {
  DataCheckSummary summary;
  // The union of both lists; a name found in both is held once.
  std::unordered_set<int64_t> current;
  bool contentCrc = false;
  try {
    const auto opened = engine::Package::Open(package);
    const auto settings = opened->Read("settings.json");
    if (settings) {
      // Only the exact value "1" turns content checks on. Without settings.json the flag stays
      // false and sizes alone decide.
      contentCrc = engine::BuildSettings::FromText(std::string(settings->begin(), settings->end()), "settings.json")
                       .Get("contentCrc") == "1";
    }
    // The version file leads to the list: its resVersion, written as a decimal number, is the
    // asset name of the package's file list.
    const auto version = opened->LoadBuiltinAsset("version");
    if (!version) throw std::runtime_error("the package has no version file");
    VersionHelper::VersionData record;
    VersionHelper::ReadVersionFile(*version, record);
    const auto list = opened->LoadBuiltinAsset(std::to_string(record.resVersion));
    if (!list) throw std::runtime_error("the package has no file list " + std::to_string(record.resVersion));
    std::vector<int64_t> names;
    std::string error;
    if (!FileListCopy::ReadNames(*list, names, error)) throw std::runtime_error("the package's list: " + error);
    current.insert(names.begin(), names.end());
  } catch (const std::exception& e) {
    print("tevo-launcher: cannot check against the package " + package.string() + ": " + e.what());
    return kDataUnreadable;
  }

  // Ends in a slash because file names are appended to it directly.
  const std::string folder = (data / "tevo" / "android").string() + "/";
  if (const std::optional<int32_t> copy = FileListCopy::NewestIn(folder)) {
    std::vector<uint8_t> bytes;
    std::vector<int64_t> names;
    std::string error;
    const std::string path = folder + FileListCopy::Name(*copy);
    if (engine::FileSystem::ReadAll(path, bytes) && FileListCopy::ReadNames(bytes, names, error)) {
      // Adds to the package's names instead of replacing them, so files from either list count as
      // current.
      current.insert(names.begin(), names.end());
      summary.listed = true;
    } else {
      print("tevo-launcher: the copy of the CDN file list " + path + " cannot be read; checking against the package's only");
    }
  } else {
    print("tevo-launcher: no copy of a CDN file list in " + folder + "; checking against the package's only");
  }

  // Names are collected first and files deleted later, so the folder does not change while it is
  // being listed.
  std::vector<std::string> stored;
  if (const engine::FileResult listed = engine::FileSystem::ForEachFileName(
          folder, [&stored](std::string_view name) { stored.emplace_back(name); });
      !listed) {
    print("tevo-launcher: " + listed.error);
    return kDataUnreadable;
  }
  std::vector<uint8_t> bytes;
  for (const std::string& name : stored) {
    const std::optional<int64_t> packed = engine::ParseWhole<int64_t>(name);
    if (!packed) continue;  // copies of lists, temporary files and other people's files
    const std::string path = folder + name;
    const bool read = static_cast<bool>(engine::FileSystem::ReadAll(path, bytes));
    const auto size = static_cast<int64_t>(bytes.size());
    // Tested before size and content, so a damaged file that no list names is stale, not bad, and
    // stays on disk.
    if (!current.contains(*packed)) {
      ++summary.stale;
      summary.staleBytes += size;
      continue;
    }
    // The cheap tests come first: contents are checked only for a file that was read and has the
    // right size, and only when the build asks for it.
    const bool whole = read && size == ResPackHelper::GetResSize(*packed) &&
                       (!contentCrc || ResUpdateHelper::IsContentOf(bytes, *packed));
    if (whole) {
      ++summary.good;
      summary.goodBytes += size;
      continue;
    }
    ++summary.bad;
    summary.badBytes += size;
    const engine::FileResult removed = engine::FileSystem::Delete(path);
    print("tevo-launcher: bad " + name + " (" + std::to_string(size) + " bytes" +
          (read ? "" : ", unreadable") + "): " + (removed ? "removed" : removed.error));
  }
  print("tevo-launcher: good " + std::to_string(summary.good) + " (" + std::to_string(summary.goodBytes) +
        " bytes), bad " + std::to_string(summary.bad) + " (" + std::to_string(summary.badBytes) +
        " bytes, removed), stale " + std::to_string(summary.stale) + " (" + std::to_string(summary.staleBytes) +
        " bytes)" + (contentCrc ? ", contents checked" : ", sizes checked"));
  if (out != nullptr) *out = summary;
  // Stale files do not affect the result: five stale and no bad is kDataSound, one bad is
  // kDataRepaired.
  return summary.bad > 0 ? kDataRepaired : kDataSound;
}

}  // namespace tevo::host
