#pragma once
// The release config: what `tevo-pack build` needs besides the content folder. A JSON object:
//
//   {
//     "version":        {"major": 1, "minor": 0, "svn": 100, "resVersion": 1001},   required
//     "packageVersion": {"major": 1, "minor": 0, "svn": 100, "resVersion": 1000},   optional;
//                       the package's own record, "version" when absent
//     "types":   [{"pattern": "audio/*", "type": 3}],   optional; first match wins, else type 0
//     "package": ["code/*", "ui/**"],                     optional; files shipped in the package
//     "scene":    "scene.json",                           required; the package's first scene
//     "settings": "settings.json",                        required; the package's build settings
//     "cdnList":  ["ResDownLoadRel=https://cdn.example/android/"]   optional; the lines of the
//                 CDN address list for the configuration host
//   }
//
// Paths are relative to the config file's folder; patterns are `NamePattern`s. Unknown keys,
// missing fields and values of the wrong type are errors naming the file and the field.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tevo-pack/FileList.h"
#include "tevo-pack/NamePattern.h"

namespace tevo::pack {

struct TypeRule {
  NamePattern pattern;
  int type = 0;  // 0 to 63
};

struct PackConfig {
  VersionRecord version;
  VersionRecord packageVersion;
  std::vector<TypeRule> types;
  std::vector<NamePattern> package;
  std::filesystem::path scene;
  std::filesystem::path settings;
  std::optional<std::vector<std::string>> cdnList;

  // Throws PackError.
  static PackConfig Load(const std::filesystem::path& file);
  static PackConfig FromText(std::string_view json, const std::filesystem::path& file);

  // The type of a logical name: the first rule that matches, else 0.
  int TypeOf(std::string_view name) const;
  bool ShipsInPackage(std::string_view name) const;
};

}  // namespace tevo::pack
