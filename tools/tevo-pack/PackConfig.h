#pragma once
// The release config: what `tevo-pack build` needs besides the content folder. A JSON object:
//
//   {
//     "version":        {"major": 1, "minor": 0, "svn": 100, "resVersion": 1001},   required
//     "packageVersion": {"major": 1, "minor": 0, "svn": 100, "resVersion": 1000},   optional;
//                       the package's own record, "version" when absent
//     "types":   [{"pattern": "audio/*", "type": 3}],   optional; first match wins, else type 0
//     "package": ["code/*", "ui/**"],                     optional; files shipped in the package
//     "exclude": ["**/*.psd"],                            optional; content files left out
//     "include": ["**/.keep"],                            optional; hidden files and files in
//                hidden folders (a part of the path starts with '.') that are kept; all other
//                hidden ones (".git", ".DS_Store") are left out. "exclude" wins over "include".
//     "scene":    "scene.json",                           required; the package's first scene
//     "settings": "settings.json",                        required; the package's build settings
//     "sdk":      "sdk.json",                             optional; the configuration of the
//                 publisher SDK stand-in, shipped in the package as "sdk.json"
//     "cdnList":  ["ResDownLoadRel=https://cdn.example/android/"]   optional; the lines of the
//                 CDN address list for the configuration host
//     "bundles":  [{"name": "Game-dll", "kind": "module", "source": "build/libgame.so"}]
//                 optional; code and metadata bundles (below)
//   }
//
// Paths are relative to the config file's folder (or absolute); patterns are `NamePattern`s.
// Unknown keys, missing fields and values of the wrong type are errors naming the file and the
// field.
//
// A bundle is made by the build, not taken from the content folder: the source's bytes are signed
// into a code image of the bundle's kind ("module": a game module, "metadata": supplementary
// metadata), and the image becomes the one text asset of an asset bundle. The bundle is then a
// content file like any other under its logical name, the name in lower case: it gets a key and a
// packed name, goes to the CDN and ships in the package when a "package" pattern matches it.
// Names are '/'-separated runs of letters, digits, '.', '-' and '_' (no empty, "." or ".." part),
// so that the logical name is also a safe entry name inside the bundle.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "engine/CodeImage.h"
#include "tevo-pack/FileList.h"
#include "tevo-pack/NamePattern.h"

namespace tevo::pack {

struct TypeRule {
  NamePattern pattern;
  int type = 0;  // 0 to 63
};

struct BundleSpec {
  std::string name;                  // as configured; the logical name is its lower case
  engine::ImageKind kind = engine::ImageKind::Module;
  std::filesystem::path source;      // the bytes to sign
};

// "module" or "metadata": how the config names a bundle kind.
const char* BundleKindName(engine::ImageKind kind);

struct PackConfig {
  VersionRecord version;
  VersionRecord packageVersion;
  std::vector<TypeRule> types;
  std::vector<NamePattern> package;
  std::vector<NamePattern> exclude;
  std::vector<NamePattern> include;
  std::filesystem::path scene;
  std::filesystem::path settings;
  std::optional<std::filesystem::path> sdk;
  std::optional<std::vector<std::string>> cdnList;
  std::vector<BundleSpec> bundles;

  // Where a file goes when its place is given by its logical name instead of by patterns.
  struct FixedPlace {
    int type = 0;
    bool inPackage = false;
  };
  // Files placed by name ahead of every pattern, and kept even when hidden: a rollback builds the
  // files of an earlier release again exactly as that release placed them. Set by code, never
  // read from a config file; a lookup per file, however many files are fixed.
  std::unordered_map<std::string, FixedPlace> fixedFiles;

  // Throws PackError.
  static PackConfig Load(const std::filesystem::path& file);
  static PackConfig FromText(std::string_view json, const std::filesystem::path& file);

  // The type of a logical name: the first rule that matches, else 0.
  int TypeOf(std::string_view name) const;
  bool ShipsInPackage(std::string_view name) const;
  bool Excludes(std::string_view name) const;
  bool Includes(std::string_view name) const;
};

}  // namespace tevo::pack
