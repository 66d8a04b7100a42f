#pragma once
// Takes a bad release back: the content of an earlier release goes live again under a new resource
// version, above the one the CDN serves. Devices never take an older release than the newest they
// have run (the release floor), so the earlier resource version itself cannot be published again;
// its files can, as a new release.
//
// The earlier release is a build's output folder (OUT of 'tevo-pack build': manifest.json, which
// names every file by its logical name, package.zip and cdn/). From it the rollback makes the
// inputs of a build in a staging folder: every file under its logical name with the type and
// package place it had, the code and metadata bundles as their payloads (taken from their signed
// images, which the earlier package's key must verify) to be signed again, and the scene, the
// settings and the SDK configuration of the earlier package. `ReleaseBuilder` builds that into
// `out` under the new resource version, signed with the signing key, and the rebuilt files are
// compared with the earlier ones; then `PublishRelease` checks the result and publishes it, in
// its order, with every check of 'tevo-pack publish'. Nothing reaches the CDN before both
// succeed. The CDN address list stays as the CDN serves it.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "tevo-pack/Publisher.h"

namespace tevo::pack {

struct RollbackOptions {
  std::filesystem::path earlier;  // the earlier release's build output folder
  std::filesystem::path cdnRoot;  // the live CDN tree
  std::filesystem::path out;      // where the new release is built
  std::optional<std::filesystem::path> signingKey;  // required when the earlier release is signed
  std::optional<int32_t> resVersion;  // the new resource version; default one above the live one
  bool dryRun = false;                // build into `out`, list what publishing would copy, copy nothing
};

struct RollbackSummary {
  int32_t earlier = 0;     // the earlier release's resource version
  int32_t live = 0;        // what the CDN served before
  PublishSummary published;  // its resVersion is the new release's
};

using RollbackProgress = std::function<void(const std::string&)>;

// Throws PackError for anything refused (nothing was published) and PublishWriteError as
// PublishRelease does.
RollbackSummary RollBackRelease(const RollbackOptions& options, const RollbackProgress& progress,
                                const RollbackProgress& warn);

}  // namespace tevo::pack
