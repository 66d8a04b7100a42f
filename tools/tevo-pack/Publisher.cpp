/*
 * Plans a whole publish before writing: it reads the release's records, compares them with what
 * the CDN tree holds and queues the files that differ or are absent, throwing at the first
 * conflict. One loop then works through the queue from front to back, so the order of the
 * push_back calls is the publish order. A run that stopped part-way can be repeated, because files
 * already in place compare equal and are not queued again.
 */
#include "tevo-pack/Publisher.h"

#include <optional>
#include <vector>

#include "engine/FileSystem.h"
#include "tevo-pack/FileList.h"
#include "tevo-pack/PackError.h"
#include "update/ReleaseManifest.h"

namespace tevo::pack {
namespace {

namespace fs = std::filesystem;

std::vector<uint8_t> ReadBytes(const fs::path& file) {
  std::vector<uint8_t> bytes;
  if (auto r = engine::FileSystem::ReadAll(file, bytes); !r) throw PackError(r.error);
  return bytes;
}

std::optional<std::vector<uint8_t>> ReadIfThere(const fs::path& file) {
  if (!engine::FileSystem::Exists(file)) return std::nullopt;
  return ReadBytes(file);
}

// The resource version is the last four bytes of the record, lowest byte first: 2C 01 00 00 at
// offsets 12 to 15 gives 300.
int32_t ResVersionOf(const std::vector<uint8_t>& record, const fs::path& file) {
  if (record.size() != 16) {
    throw PackError(file.string() + " is not a version record (" + std::to_string(record.size()) + " bytes, not 16)");
  }
  // Each byte is widened to unsigned before its shift, since a byte of 0x80 or more shifted by 24
  // would not fit a signed int.
  return static_cast<int32_t>(uint32_t(record[12]) | uint32_t(record[13]) << 8 | uint32_t(record[14]) << 16 |
                              uint32_t(record[15]) << 24);
}

// One file to write, in publish order.
struct Copy {
  // Resources are queued by path, so their contents are not all held in memory; records carry the
  // bytes already compared.
  fs::path from;            // empty: `bytes` are given
  std::vector<uint8_t> bytes;
  fs::path to;
  std::string name;         // as shown: the path under the CDN root
};

}  // namespace

PublishSummary PublishRelease(const fs::path& release, const fs::path& cdnRoot, bool dryRun,
                              const std::function<void(const std::string&)>& progress) {
  const fs::path tree = engine::FileSystem::IsDirectory(release / "cdn" / "android") ? release / "cdn" : release;
  const fs::path source = tree / "android";
  if (!engine::FileSystem::IsDirectory(source)) {
    throw PackError(release.string() + " is not a release: it has neither cdn/android/ nor android/");
  }
  const fs::path target = cdnRoot / "android";

  PublishSummary summary;
  // The number in this record names the list and the manifest, so it is read first. Record and
  // list are required; only the manifest may be absent.
  const auto version = ReadBytes(source / "version");
  summary.resVersion = ResVersionOf(version, source / "version");
  const std::string listName = std::to_string(summary.resVersion);
  const auto list = ReadBytes(source / listName);
  const auto entries = DecodeFileList(list, (source / listName).string()).entries;
  const std::string manifestName = ReleaseManifest::NameOf(summary.resVersion);
  const auto manifest = ReadIfThere(source / manifestName);

  // What the CDN serves now.
  if (const auto live = ReadIfThere(target / "version")) {
    const int32_t liveVersion = ResVersionOf(*live, target / "version");
    // An equal version passes, which lets an interrupted publish be finished: with 300 live, 300
    // goes on and 299 is refused.
    if (liveVersion > summary.resVersion) {
      throw PackError(cdnRoot.string() + " serves resource version " + std::to_string(liveVersion) +
                      ", newer than the release's " + listName + "; a rollback is published under a new resource version");
    }
  }
  // True means the same bytes are there already, false means the file must be queued; different
  // bytes throw.
  auto sameOrAbsent = [&](const fs::path& file, const std::vector<uint8_t>& bytes, const std::string& what) {
    const auto live = ReadIfThere(file);
    if (live && *live != bytes) {
      throw PackError(file.string() + " is " + what + " with other bytes than the release's; a resource version is " +
                      "published once: give the release a new \"resVersion\"");
    }
    return live.has_value();
  };

  std::vector<Copy> copies;
  for (const auto& e : entries) {
    const std::string stored = StoredName(e.packedName);
    const fs::path from = source / "Resources" / stored;
    if (!engine::FileSystem::IsFile(from)) {
      throw PackError(from.string() + " is missing: the release's list names it, so it cannot be published");
    }
    const fs::path to = target / "Resources" / stored;
    if (engine::FileSystem::Exists(to)) {
      if (ReadBytes(to) != ReadBytes(from)) {
        throw PackError(to.string() + " has other bytes than " + from.string() +
                        "; a stored name never changes its content, so the CDN tree is damaged");
      }
      summary.present++;
      continue;
    }
    copies.push_back({from, {}, to, "android/Resources/" + stored});
  }
  if (manifest && !sameOrAbsent(target / manifestName, *manifest, "the release manifest")) {
    copies.push_back({{}, *manifest, target / manifestName, "android/" + manifestName});
  }
  if (!sameOrAbsent(target / listName, list, "the file list of resource version " + listName)) {
    copies.push_back({{}, list, target / listName, "android/" + listName});
  }
  // The version record is meant to change, so it skips sameOrAbsent. An absent one compares
  // unequal to any bytes, so a first publish queues it too.
  if (ReadIfThere(target / "version") != version) copies.push_back({{}, version, target / "version", "android/version"});
  const fs::path urls = fs::path("config") / "android4" / "varnek_urls.txt";
  if (const auto addresses = ReadIfThere(tree / urls); addresses && ReadIfThere(cdnRoot / urls) != *addresses) {
    copies.push_back({{}, *addresses, cdnRoot / urls, urls.generic_string()});
  }

  for (auto& c : copies) {
    std::vector<uint8_t> bytes = c.from.empty() ? std::move(c.bytes) : ReadBytes(c.from);
    // Counted before the dry-run test, so a dry run returns the totals a real run would.
    summary.copied++;
    summary.copiedBytes += bytes.size();
    if (dryRun) {
      progress("would copy " + c.name + " (" + std::to_string(bytes.size()) + " bytes)");
      continue;
    }
    // If this throws on a resource, manifest or list, the version record further back in the queue
    // stays unwritten and readers remain on the old release.
    if (auto r = engine::FileSystem::CreateDirectories(c.to.parent_path()); !r) throw PackError(r.error);
    if (auto r = engine::FileSystem::ReplaceAtomically(c.to, bytes); !r) throw PackError(r.error);
  }
  return summary;
}

}  // namespace tevo::pack
