#pragma once
// What changes from one release to the next, by logical name, read from two release indexes
// (OUT/manifest.json): the files added, changed (other content, so another stored name), removed,
// and moved between the package and the CDN, and what a player whose device holds the older
// release downloads to reach the newer one: every file of the newer release under a stored name
// the older one does not have (one download per stored name), counted per type, both as whole
// files and with the patches the newer release offers from stored files the older one has.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "tevo-pack/ReleaseIndex.h"
#include "update/ReleasePatches.h"

namespace tevo::pack {

struct DiffEntry {
  std::string name;
  const IndexEntry* before = nullptr;  // null for an added file
  const IndexEntry* after = nullptr;   // null for a removed file
};

struct DownloadTotal {
  size_t files = 0;
  uint64_t bytes = 0;             // as whole files
  size_t patches = 0;             // files that come as a patch
  uint64_t bytesWithPatches = 0;  // with a patch instead of the whole file where there is one
};

struct ReleaseDiff {
  std::vector<DiffEntry> added, changed, removed, moved;
  std::map<int, DownloadTotal> downloadByType;
  DownloadTotal download;

  bool Empty() const { return added.empty() && changed.empty() && removed.empty() && moved.empty(); }
};

// `before` and `after` must outlive the result, which points into them.
// `patches`: the newer release's list of patches, when it has one.
ReleaseDiff DiffReleases(const ReleaseIndex& before, const ReleaseIndex& after,
                         const ReleasePatches* patches = nullptr);

std::string DiffText(const ReleaseIndex& before, const ReleaseIndex& after, const ReleaseDiff& diff);
std::string DiffJson(const ReleaseIndex& before, const ReleaseIndex& after, const ReleaseDiff& diff);

}  // namespace tevo::pack
