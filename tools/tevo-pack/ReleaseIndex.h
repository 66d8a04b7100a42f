#pragma once
// The release index: OUT/manifest.json, written by `tevo-pack build` beside the CDN tree and the
// package, for people and tools (`list`, `diff`, `publish`). It is not published and not signed;
// the device never reads it. It names every file of the release by its logical name, so nobody
// has to compute the CRC-32 of a name to find a file in a list:
//
//   {
//     "version":        {"major": 1, "minor": 0, "svn": 100, "resVersion": 1001},
//     "packageVersion": {"major": 1, "minor": 0, "svn": 99, "resVersion": 1000},
//     "files": [{"name": "audio/theme.ogg", "key": -1730937383, "storedName": "4411130629763712579",
//                "type": 3, "size": 1000, "crc32": "3d38c8a3", "sha256": "…", "inPackage": false}]
//   }
//
// Files are sorted by logical name, as in the lists.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "tevo-pack/FileList.h"

namespace tevo::pack {

struct IndexEntry {
  std::string name;
  int32_t key = 0;
  int64_t packedName = 0;
  uint32_t crc32 = 0;      // the content hash of the packed name
  std::string sha256;      // lower-case hex
  bool inPackage = false;

  int type() const { return GetResType(packedName); }
  uint32_t size() const { return GetResSize(packedName); }
};

struct ReleaseIndex {
  static constexpr const char* kFileName = "manifest.json";

  VersionRecord version;
  VersionRecord packageVersion;
  std::vector<IndexEntry> files;

  std::string Encode() const;
  // Throws PackError naming `origin`.
  static ReleaseIndex Decode(const std::string& text, const std::string& origin);
  // `path` is an index file or a release folder holding one.
  static ReleaseIndex Load(const std::filesystem::path& path);

  const IndexEntry* FindKey(int32_t key) const;
};

// Whether `text` looks like an index (a JSON object with "files"); for messages about wrong inputs.
bool LooksLikeIndex(const std::string& text);

}  // namespace tevo::pack
