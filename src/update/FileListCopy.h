#pragma once
// The device's copy of the last CDN file list that was read, kept in the download folder as
// "filelist-<resource version>", so that the stored files can be checked against the release
// they came from without the network (tevo-launcher --check-data). The start-up update writes it
// when a list has been read; the clean-up keeps the current copy and removes older ones.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tevo {
namespace engine {
class BackgroundWriter;
}

class FileListCopy {
 public:
  static constexpr std::string_view ms_prefix = "filelist-";

  // "filelist-<resVersion>".
  static std::string Name(int32_t resVersion);
  // The resource version of a copy's file name; nothing for any other name.
  static std::optional<int32_t> VersionOf(std::string_view fileName);
  // Hands `bytes` to `writer` as the copy of `resVersion` in `folder` (replaced atomically and
  // durably off the main thread); a failure is only logged, with the reason, in the engine's
  // error log.
  static void Save(engine::BackgroundWriter& writer, const std::string& folder, int32_t resVersion,
                   std::span<const uint8_t> bytes);
  // The highest resource version with a copy in `folder`; nothing when there is none.
  static std::optional<int32_t> NewestIn(const std::string& folder);
  // The packed names of a file list's entries (the format of ResPackHelper); false with `error`
  // set when the list is shorter than its count.
  static bool ReadNames(std::span<const uint8_t> bytes, std::vector<int64_t>& names, std::string& error);
};

}  // namespace tevo
