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
// with another list, or a CDN that already serves a newer resource version.
//
// One operator mistake must not lock every installed player out, so everything is checked before
// the first file is copied, and a refusal copies nothing:
//   - the source is a release (a build's output folder or a CDN tree, with its version record)
//     and the target is absent, empty or a CDN tree, never a build's output folder (the two
//     folders swapped) nor a folder of something else;
//   - a signed release verifies against its key (the one given, else the one its package holds):
//     the manifest signs the version record and the list, and names every file the list names
//     with its SHA-256, and each of those files is there with those bytes;
//   - what the CDN serves now verifies against the same key: every installed package checks
//     releases against the key it was built with, so a release signed with another key would be
//     refused by every player. A key change needs a new package and is published only on purpose
//     (`allowKeyChange`);
//   - an unsigned release never replaces a signed one.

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

struct PublishOptions {
  bool dryRun = false;          // check everything, list what would be copied, copy nothing
  std::string publicKeyHex;     // the release key (64 hex characters); empty: the release's package's
  bool allowKeyChange = false;  // publish a release whose key is not the key of what is live
};

// `release` is a build's output folder (with cdn/) or a CDN tree (with android/). `progress` is told
// each file as it is copied ("copied NAME (N bytes)"), or with `dryRun` as it would be ("would copy
// NAME (N bytes)"): the same files in the same order. Throws PackError for a refusal (nothing was
// copied) and PublishWriteError when a write fails after the checks.
PublishSummary PublishRelease(const std::filesystem::path& release, const std::filesystem::path& cdnRoot,
                              const PublishOptions& options, const std::function<void(const std::string&)>& progress);

}  // namespace tevo::pack
