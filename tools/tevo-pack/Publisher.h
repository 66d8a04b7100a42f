#pragma once
// Publishes a release into a live CDN tree (the folder a CDN serves, with android/ in it) in the
// order that never shows a player half a release:
//
//   1. every resource file the release's list names that the CDN lacks, under android/Resources/
//   2. the signed release manifest android/<resVersion>.manifest, when the release has one
//   3. the file list android/<resVersion>
//   4. the version record android/version, which is what sends players to the new release
//   5. the CDN address list config/android4/varnek_urls.txt, when the release has one
//
// Each file is written to its ".tmp" file and renamed over its name, so a reader sees either the
// old bytes or all of the new. A player that reads the new version record therefore finds its
// list and every file the list names. Files already on the CDN are kept: a stored name never
// changes its content, so one with other bytes is refused, as is a resource version the CDN holds
// with another list, or a CDN that already serves a newer resource version. Everything is checked
// before the first file is copied.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

namespace tevo::pack {

struct PublishSummary {
  int32_t resVersion = 0;
  size_t copied = 0;        // files written, resources and records
  uint64_t copiedBytes = 0;
  size_t present = 0;       // resources the CDN had already
};

// `release` is a build's output folder (with cdn/) or a CDN tree (with android/). With `dryRun`
// nothing is written and `progress` is told what would be. Throws PackError.
PublishSummary PublishRelease(const std::filesystem::path& release, const std::filesystem::path& cdnRoot, bool dryRun,
                              const std::function<void(const std::string&)>& progress);

}  // namespace tevo::pack
