#include "tevo-pack/Publisher.h"

#include <algorithm>
#include <cctype>
#include <optional>
#include <unordered_set>
#include <vector>

#include "engine/BuildSettings.h"
#include "engine/FileSystem.h"
#include "engine/Package.h"
#include "engine/Text.h"
#include "tevo-pack/FileList.h"
#include "tevo-pack/PackError.h"
#include "tevo-pack/PackFiles.h"
#include "tevo-pack/ReleaseVerifier.h"
#include "update/ReleaseManifest.h"
#include "update/ReleasePatches.h"

namespace tevo::pack {
namespace {

namespace fs = std::filesystem;

std::optional<std::vector<uint8_t>> ReadIfThere(const fs::path& file) {
  if (!engine::FileSystem::Exists(file)) return std::nullopt;
  return ReadBytes(file);
}

// How a key is named in messages: enough of it to tell two keys apart.
std::string KeyName(const std::string& hex) { return hex.substr(0, 16) + "..."; }

// What `release` is: where its CDN tree lies and, for a build's output folder, the key its
// package checks releases against.
struct Source {
  fs::path tree;     // holds android/
  fs::path android;
  std::optional<std::string> packageKey;
};

// Whether `folder` is a build's output folder rather than a tree a CDN serves.
bool IsBuildOutput(const fs::path& folder) {
  return engine::FileSystem::IsDirectory(folder / "cdn" / "android") ||
         (engine::FileSystem::IsFile(folder / "manifest.json") && engine::FileSystem::IsFile(folder / "package.zip"));
}

Source ReadSource(const fs::path& release) {
  std::error_code ec;
  const fs::file_status status = fs::status(release, ec);
  if (!fs::exists(status)) throw PackError(release.string() + " does not exist; RELEASE is a build's output folder or a CDN tree");
  if (!fs::is_directory(status)) {
    throw PackError(release.string() + " is not a release but a file; RELEASE is a build's output folder (with cdn/) " +
                    "or a CDN tree (with android/)");
  }
  Source source;
  const bool buildOutput = engine::FileSystem::IsDirectory(release / "cdn" / "android");
  source.tree = buildOutput ? release / "cdn" : release;
  source.android = source.tree / "android";
  if (!engine::FileSystem::IsDirectory(source.android)) {
    throw PackError(release.string() + " is not a release: it has neither cdn/android/ (a build's output folder) nor " +
                    "android/ (a CDN tree)");
  }
  if (!engine::FileSystem::IsFile(source.android / "version")) {
    throw PackError(release.string() + " is not a release: " + (source.android / "version").string() +
                    ", its version record, is missing");
  }
  const fs::path package = release / "package.zip";
  if (buildOutput && engine::FileSystem::IsFile(package)) {
    try {
      const auto opened = engine::Package::Open(package);
      const auto settings = opened->Read("settings.json");
      if (!settings) throw PackError(package.string() + " has no settings.json");
      const auto read = engine::BuildSettings::FromText(std::string(settings->begin(), settings->end()),
                                                         package.string() + "!settings.json");
      if (read.Has(kPublicKeySetting)) source.packageKey = engine::ToLowerAscii(read.Get(kPublicKeySetting));
    } catch (const PackError&) {
      throw;
    } catch (const std::exception& e) {
      throw PackError(package.string() + ": " + e.what());
    }
  }
  return source;
}

// The folder a CDN serves: absent or empty (the first publish makes it), or a tree with android/.
// Anything else is a mistake of the command line, most often the two folders swapped.
void CheckTarget(const fs::path& cdnRoot) {
  std::error_code ec;
  const fs::file_status status = fs::status(cdnRoot, ec);
  if (!fs::exists(status)) return;
  if (!fs::is_directory(status)) {
    throw PackError(cdnRoot.string() + " is a file, not a CDN tree; CDN-ROOT is the folder the CDN serves");
  }
  if (IsBuildOutput(cdnRoot)) {
    throw PackError(cdnRoot.string() + " is a build's output folder, not a CDN tree: are the two folders swapped? " +
                    "The release comes first: tevo-pack publish RELEASE CDN-ROOT");
  }
  if (engine::FileSystem::IsDirectory(cdnRoot / "android")) return;
  std::vector<std::string> names;
  for (fs::directory_iterator it(cdnRoot, ec), end; !ec && it != end && names.size() < 4; it.increment(ec)) {
    names.push_back(it->path().filename().string());
  }
  if (ec) throw PackError("cannot read " + cdnRoot.string() + ": " + ec.message());
  if (names.empty()) return;
  std::sort(names.begin(), names.end());
  std::string held;
  for (const auto& name : names) held += (held.empty() ? "" : ", ") + name;
  throw PackError(cdnRoot.string() + " is not a CDN tree: it has no android/ folder and is not empty (it holds " + held +
                  (names.size() == 4 ? ", ..." : "") + "); publish into an empty folder or a tree tevo-pack published");
}

// The key checks: the release verifies against its key, and what is live against the same key.
void CheckSignature(const fs::path& release, const Source& source, const fs::path& target, int32_t resVersion,
                    std::optional<int32_t> liveVersion, bool signedRelease, const PublishOptions& options,
                    const std::function<void(const std::string&)>& progress) {
  const std::string given = engine::ToLowerAscii(options.publicKeyHex);
  const std::string key = !given.empty() ? given : source.packageKey.value_or("");
  const fs::path liveManifestFile = liveVersion ? target / ReleaseManifest::NameOf(*liveVersion) : fs::path();
  const auto liveManifest = liveVersion ? ReadIfThere(liveManifestFile) : std::nullopt;
  const std::string manifestName = ReleaseManifest::NameOf(resVersion);

  if (!signedRelease) {
    if (liveManifest) {
      throw PackError("the release is not signed (" + (source.android / manifestName).string() +
                      " is missing), but what the CDN serves now is (" + liveManifestFile.string() +
                      "): installed packages with a key refuse an unsigned release; build it with --signing-key");
    }
    if (!key.empty()) {
      throw PackError("the release is not signed (" + (source.android / manifestName).string() + " is missing), but " +
                      (given.empty() ? "its package holds a public key" : std::string("--public-key was given")) +
                      ": packages with a key refuse an unsigned release; build it with --signing-key");
    }
    return;
  }
  if (key.empty()) {
    throw PackError("cannot tell which key the release must verify against: " + release.string() +
                    " has no package.zip with \"" + kPublicKeySetting + "\"; give --public-key FILE");
  }
  if (!given.empty() && source.packageKey && *source.packageKey != given) {
    throw PackError(release.string() + "/package.zip checks releases against the key " + KeyName(*source.packageKey) +
                    ", not the key of --public-key " + KeyName(given) +
                    ": players who install that package would refuse the release");
  }
  const VerifyReport report = VerifyReleaseWithKey(release, key);
  if (!report.problems.empty()) {
    std::string problems;
    for (const auto& problem : report.problems) problems += "\n  " + problem;
    throw PackError("the release does not verify against the key " + KeyName(key) + " (" +
                    std::to_string(report.problems.size()) + (report.problems.size() == 1 ? " problem" : " problems") +
                    "; 'tevo-pack verify' shows the same):" + problems);
  }
  if (!liveManifest) return;
  std::string why;
  if (ReleaseManifest::Decode(*liveManifest, key, why)) return;
  if (!options.allowKeyChange) {
    throw PackError(liveManifestFile.string() + ", what the CDN serves now, does not verify against the key " +
                    KeyName(key) + " that signed the release (" + why +
                    "): every installed package checks releases against the key it was built with and would " +
                    "refuse this one. A key change needs a new package; --allow-key-change publishes it anyway");
  }
  progress("the release is signed with another key than what the CDN serves now (" + why +
           "); publishing it anyway, as --allow-key-change asks: only packages built with the new key will take it");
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

PublishSummary PublishRelease(const fs::path& release, const fs::path& cdnRoot, const PublishOptions& options,
                              const std::function<void(const std::string&)>& progress) {
  CheckTarget(cdnRoot);
  const Source src = ReadSource(release);
  std::error_code ec;
  if (fs::equivalent(src.tree, cdnRoot, ec) || fs::equivalent(release, cdnRoot, ec)) {
    throw PackError(release.string() + " and " + cdnRoot.string() + " are the same CDN tree; nothing to publish");
  }
  const fs::path& tree = src.tree;
  const fs::path& source = src.android;
  const fs::path target = cdnRoot / "android";

  PublishSummary summary;
  const auto version = ReadBytes(source / "version");
  summary.resVersion = ResVersionOf(version, (source / "version").string());
  const std::string listName = std::to_string(summary.resVersion);
  if (!engine::FileSystem::IsFile(source / listName)) {
    throw PackError(release.string() + " is not a whole release: " + (source / listName).string() +
                    ", the file list its version record names, is missing");
  }
  const auto list = ReadBytes(source / listName);
  const auto entries = DecodeFileList(list, (source / listName).string()).entries;
  const std::string manifestName = ReleaseManifest::NameOf(summary.resVersion);
  const auto manifest = ReadIfThere(source / manifestName);

  // What the CDN serves now.
  std::optional<int32_t> liveVersion;
  if (const auto live = ReadIfThere(target / "version")) {
    liveVersion = ResVersionOf(*live, (target / "version").string());
    if (*liveVersion > summary.resVersion) {
      throw PackError(cdnRoot.string() + " serves resource version " + std::to_string(*liveVersion) +
                      ", newer than the release's " + listName +
                      "; a rollback is published under a new resource version ('tevo-pack rollback')");
    }
  }
  CheckSignature(release, src, target, summary.resVersion, liveVersion, manifest.has_value(), options, progress);
  auto sameOrAbsent = [&](const fs::path& file, const std::vector<uint8_t>& bytes, const std::string& what) {
    const auto live = ReadIfThere(file);
    if (live && *live != bytes) {
      throw PackError(file.string() + " is " + what + " with other bytes than the release's; a resource version is " +
                      "published once: give the release a new \"resVersion\"");
    }
    return live.has_value();
  };

  std::vector<Copy> copies;
  std::unordered_set<int64_t> listed;  // two names of the same content share one stored file
  for (const auto& e : entries) {
    if (!listed.insert(e.packedName).second) continue;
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
  // The patches and their list, when the version record names one: before the record that leads
  // a client to them. Their names hold their contents, so one already there is kept.
  if (ReleasePatches::ReferenceIn(version)) {
    const std::string patchListName = ReleasePatches::NameOf(summary.resVersion);
    const std::vector<uint8_t> patchList = ReadBytes(source / patchListName);
    std::string why;
    const std::optional<ReleasePatches> patches = ReleasePatches::Decode(patchList, why);
    if (!patches) throw PackError((source / patchListName).string() + ": " + why);
    for (const ReleasePatches::Patch& patch : patches->patches) {
      const std::string address = ReleasePatches::AddressOf(patch.oldName, patch.newName);
      if (!engine::FileSystem::IsFile(source / address)) {
        throw PackError((source / address).string() + " is missing: the release's list of patches names it");
      }
      if (!engine::FileSystem::Exists(target / address)) copies.push_back({source / address, {}, target / address, "android/" + address});
    }
    if (!sameOrAbsent(target / patchListName, patchList, "the list of patches")) {
      copies.push_back({{}, patchList, target / patchListName, "android/" + patchListName});
    }
  }
  if (manifest && !sameOrAbsent(target / manifestName, *manifest, "the release manifest")) {
    copies.push_back({{}, *manifest, target / manifestName, "android/" + manifestName});
  }
  if (!sameOrAbsent(target / listName, list, "the file list of resource version " + listName)) {
    copies.push_back({{}, list, target / listName, "android/" + listName});
  }
  std::optional<size_t> versionAt;  // where the version record is written, when it is
  if (ReadIfThere(target / "version") != version) {
    versionAt = copies.size();
    copies.push_back({{}, version, target / "version", "android/version"});
  }
  const fs::path urls = fs::path("config") / "android4" / "varnek_urls.txt";
  if (const auto addresses = ReadIfThere(tree / urls); addresses && ReadIfThere(cdnRoot / urls) != *addresses) {
    copies.push_back({{}, *addresses, cdnRoot / urls, urls.generic_string()});
  }

  for (size_t i = 0; i < copies.size(); ++i) {
    Copy& c = copies[i];
    std::vector<uint8_t> bytes = c.from.empty() ? std::move(c.bytes) : ReadBytes(c.from);
    summary.copied++;
    summary.copiedBytes += bytes.size();
    const std::string shown = c.name + " (" + std::to_string(bytes.size()) + " bytes)";
    if (options.dryRun) {
      progress("would copy " + shown);
      continue;
    }
    auto written = engine::FileSystem::CreateDirectories(c.to.parent_path());
    if (written) written = engine::FileSystem::ReplaceAtomically(c.to, bytes);
    if (!written) {
      // The version record goes after every file it leads to, so until it is written players
      // stay on what was live.
      throw PublishWriteError(written.error + (versionAt && i <= *versionAt
                                                   ? "; resource version " + listName +
                                                         " is not live: the CDN's version record is as it was. " +
                                                         "Publish again once the fault is fixed"
                                                   : "; resource version " + listName + " is live, " + c.name +
                                                         " is not written: publish again once the fault is fixed"));
    }
    progress("copied " + shown);
  }
  return summary;
}

}  // namespace tevo::pack
