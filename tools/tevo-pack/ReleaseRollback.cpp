#include "tevo-pack/ReleaseRollback.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <span>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "engine/BuildSettings.h"
#include "engine/CodeImage.h"
#include "engine/FileSystem.h"
#include "engine/Package.h"
#include "engine/PathSafety.h"
#include "engine/PublisherNativeSdk.h"
#include "engine/Text.h"
#include "tevo-pack/FileList.h"
#include "tevo-pack/PackConfig.h"
#include "tevo-pack/PackError.h"
#include "tevo-pack/PackFiles.h"
#include "tevo-pack/ReleaseBuilder.h"
#include "tevo-pack/ReleaseIndex.h"
#include "tevo-pack/SigningKey.h"
#include "tevo-pack/ZipWriter.h"

namespace tevo::pack {
namespace {

namespace fs = std::filesystem;

// A stored file of the earlier release under its logical name in the staging content folder: a
// hard link where the file system allows one (a release may be large), else a copy.
void PlaceFile(const fs::path& stored, const fs::path& to, std::span<const uint8_t> bytes) {
  if (auto r = engine::FileSystem::CreateDirectories(to.parent_path()); !r) throw PackError(r.error);
  std::error_code ec;
  fs::create_hard_link(stored, to, ec);
  if (ec) WriteBytes(to, bytes);
}

std::string HexOf(std::span<const uint8_t> bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string hex;
  for (const uint8_t b : bytes) {
    hex += kDigits[b >> 4];
    hex += kDigits[b & 15];
  }
  return hex;
}

// A logical name that is a path inside the staging folder: '/'-separated, no empty, "." or ".." part.
bool IsLogicalName(const std::string& name) {
  if (!engine::StaysInside(name) || name.back() == '/') return false;
  size_t start = 0;
  while (start <= name.size()) {
    const size_t end = std::min(name.find('/', start), name.size());
    const std::string_view part(name.data() + start, end - start);
    if (part.empty() || part == ".") return false;
    start = end + 1;
  }
  return true;
}

// A folder of its own under the system's temporary folder, removed with everything in it.
class StagingFolder {
 public:
  StagingFolder() {
    std::string pattern = (fs::temp_directory_path() / "tevo-rollback-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) {
      throw PackError("cannot make a staging folder " + pattern + ": " + std::strerror(errno));
    }
    m_path = pattern;
  }
  StagingFolder(const StagingFolder&) = delete;
  StagingFolder& operator=(const StagingFolder&) = delete;
  ~StagingFolder() { engine::FileSystem::DeleteDirectory(m_path); }

  const fs::path& path() const { return m_path; }

 private:
  fs::path m_path;
};

// A bundle as the build makes it: the signed image of its payload as the one entry, named by the
// bundle's logical name, of a deterministic archive.
struct BuiltBundle {
  engine::ImageKind kind = engine::ImageKind::Module;
  std::vector<uint8_t> payload;
};

// The payload of `bytes` (the file `stored`, logical name `name`) when they are a bundle the build
// made, whose image `publicKeyHex` verifies. A file the build did not make this way (any other
// content, an archive of other entries) is a content file and nothing. A built bundle whose image
// does not verify is refused: copied as it is it would fail on every device.
std::optional<BuiltBundle> AsBuiltBundle(const std::string& name, const fs::path& stored,
                                         const std::vector<uint8_t>& bytes, const std::string& publicKeyHex) {
  if (publicKeyHex.empty() || bytes.size() < 4 || std::memcmp(bytes.data(), "PK\3\4", 4) != 0) return std::nullopt;
  std::optional<std::vector<uint8_t>> image;
  try {
    image = engine::Package::Open(stored)->Read(name);
  } catch (const std::exception&) {
    return std::nullopt;
  }
  if (!image) return std::nullopt;
  ZipWriter zip;
  zip.Add(name, *image);
  if (zip.ToBytes("bundle \"" + name + "\"") != bytes) return std::nullopt;
  const engine::VerifiedImage verified = engine::VerifyImage(*image, publicKeyHex);
  if (!verified.ok) {
    throw PackError(stored.string() + ", the bundle \"" + name + "\", does not verify against the earlier package's key: " +
                    verified.error);
  }
  return BuiltBundle{verified.kind, {verified.payload.begin(), verified.payload.end()}};
}

// The rebuilt release holds the earlier one's files: the same content under the same names and
// places; only the bundles, signed again, may have other bytes.
void CheckSameFiles(const ReleaseIndex& earlier, const ReleaseIndex& rebuilt,
                    const std::unordered_set<std::string>& bundles, const fs::path& out) {
  std::unordered_map<std::string, const IndexEntry*> byName;
  for (const auto& f : rebuilt.files) byName[f.name] = &f;
  std::vector<std::string> differ;
  for (const auto& e : earlier.files) {
    const auto found = byName.find(e.name);
    if (found == byName.end()) {
      differ.push_back(e.name + " is missing");
      continue;
    }
    const IndexEntry& r = *found->second;
    const bool same = bundles.contains(e.name) ? r.type() == e.type() : r.packedName == e.packedName;
    if (!same || r.inPackage != e.inPackage) differ.push_back(e.name + " is not placed or stored as it was");
  }
  if (rebuilt.files.size() != earlier.files.size()) {
    differ.push_back(std::to_string(rebuilt.files.size()) + " files instead of " + std::to_string(earlier.files.size()));
  }
  if (differ.empty()) return;
  std::string list;
  for (const auto& d : differ) list += "\n  " + d;
  throw PackError("the release rebuilt into " + out.string() + " is not the earlier one's content; nothing was published:" +
                  list);
}

}  // namespace

RollbackSummary RollBackRelease(const RollbackOptions& options, const RollbackProgress& progress,
                                const RollbackProgress& warn) {
  const fs::path& earlier = options.earlier;
  const fs::path android = earlier / "cdn" / "android";
  // The build writes into --out before anything is checked for publishing, so --out may share no
  // folder with the earlier release (its index would be replaced) or the live tree (the build's
  // version record would go live unchecked).
  for (const auto& [other, what] : {std::pair{earlier, "the earlier release"}, std::pair{options.cdnRoot, "the CDN tree"}}) {
    if (engine::IsInsideFolder(options.out, other) || engine::IsInsideFolder(other, options.out)) {
      throw PackError("--out " + options.out.string() + " and " + what + " " + other.string() +
                      " overlap; the rolled-back release is built into a folder of its own");
    }
  }
  if (!engine::FileSystem::IsFile(earlier / ReleaseIndex::kFileName) ||
      !engine::FileSystem::IsFile(earlier / "package.zip") || !engine::FileSystem::IsDirectory(android)) {
    throw PackError(earlier.string() + " is not a build's output folder (with " + ReleaseIndex::kFileName +
                    ", package.zip and cdn/android/): a rollback builds an earlier release again from the folder " +
                    "'tevo-pack build --out' wrote for it");
  }
  const ReleaseIndex index = ReleaseIndex::Load(earlier);
  RollbackSummary summary;
  summary.earlier = index.version.resVersion;
  const std::string earlierName = std::to_string(summary.earlier);
  const fs::path listFile = android / earlierName;
  std::vector<FileListEntry> described;
  for (const auto& f : index.files) described.push_back({f.key, f.packedName});
  if (!engine::FileSystem::IsFile(listFile) || ReadBytes(listFile) != EncodeFileList(described)) {
    throw PackError(listFile.string() + " is not the file list that " + (earlier / ReleaseIndex::kFileName).string() +
                    " describes; the folder does not hold the release its index names");
  }

  const fs::path liveRecord = options.cdnRoot / "android" / "version";
  if (!engine::FileSystem::IsFile(liveRecord)) {
    throw PackError(options.cdnRoot.string() + " serves no release (it has no android/version): a rollback replaces " +
                    "what is live; publish a release with 'tevo-pack publish'");
  }
  summary.live = ResVersionOf(ReadBytes(liveRecord), liveRecord.string());
  const int32_t resVersion = options.resVersion.value_or(std::max(summary.live, summary.earlier) + 1);
  if (resVersion <= summary.live || resVersion <= summary.earlier) {
    throw PackError("resource version " + std::to_string(resVersion) + " is not above " +
                    std::to_string(std::max(summary.live, summary.earlier)) + " (the CDN serves " +
                    std::to_string(summary.live) + ", the earlier release is " + earlierName +
                    "): devices refuse a release older than the newest they have run, so a rollback goes out " +
                    "under a new, higher resource version");
  }

  // The earlier package: the scene, the settings and the key that signed the earlier release.
  std::unique_ptr<engine::Package> package;
  try {
    package = engine::Package::Open(earlier / "package.zip");
  } catch (const std::exception& e) {
    throw PackError(e.what());
  }
  const auto scene = package->Read("scene.json");
  const auto settings = package->Read("settings.json");
  const auto sdk = package->Read(engine::PublisherNativeSdk::kConfigEntry);
  if (!scene || !settings) {
    throw PackError((earlier / "package.zip").string() + " has no scene.json or settings.json: not a package of a build");
  }
  std::string key;
  try {
    const auto read = engine::BuildSettings::FromText(std::string(settings->begin(), settings->end()),
                                                       (earlier / "package.zip!settings.json").string());
    key = read.Get(kPublicKeySetting);
  } catch (const std::runtime_error& e) {
    throw PackError(e.what());
  }
  key = engine::ToLowerAscii(key);
  if (!key.empty() && !options.signingKey) {
    throw PackError(earlier.string() + " is a signed release (its package holds \"" + kPublicKeySetting +
                    "\"): give the secret key with --signing-key FILE to sign the new release");
  }

  StagingFolder staging;
  const fs::path content = staging.path() / "content";
  if (auto r = engine::FileSystem::CreateDirectories(content); !r) throw PackError(r.error);
  PackConfig config;
  config.version = index.version;
  config.version.resVersion = resVersion;
  config.packageVersion = index.packageVersion;
  config.scene = staging.path() / "scene.json";
  config.settings = staging.path() / "settings.json";
  WriteBytes(config.scene, *scene);
  WriteBytes(config.settings, *settings);
  if (sdk) {
    config.sdk = staging.path() / "sdk.json";
    WriteBytes(*config.sdk, *sdk);
  }
  std::unordered_set<std::string> bundles;
  for (size_t i = 0; i < index.files.size(); ++i) {
    const IndexEntry& file = index.files[i];
    if (!IsLogicalName(file.name)) {
      throw PackError((earlier / ReleaseIndex::kFileName).string() + " names a file \"" + file.name +
                      "\", which is no logical name");
    }
    const fs::path stored = android / "Resources" / StoredName(file.packedName);
    const auto bytes = ReadBytes(stored);
    if (HexOf(engine::Sha256(bytes)) != file.sha256) {
      throw PackError(stored.string() + " is not the file " + file.name + " of resource version " + earlierName +
                      " (its SHA-256 is not the one " + ReleaseIndex::kFileName + " names); the earlier release is damaged");
    }
    if (auto bundle = AsBuiltBundle(file.name, stored, bytes, key)) {
      const fs::path payload = staging.path() / "bundles" / std::to_string(i);
      WriteBytes(payload, bundle->payload);
      config.bundles.push_back({file.name, bundle->kind, payload});
      bundles.insert(file.name);
    } else {
      PlaceFile(stored, content / file.name, bytes);
    }
    config.fixedFiles[file.name] = {file.type(), file.inPackage};
  }
  progress("rolling back to the content of resource version " + earlierName + " (" +
           std::to_string(index.files.size()) + " files, " + std::to_string(bundles.size()) +
           " bundles to sign again) as resource version " + std::to_string(resVersion) + "; the CDN serves " +
           std::to_string(summary.live));

  ReleaseBuilder builder(std::move(config), content, options.out, options.signingKey, progress);
  builder.SetWarnings(warn, false);
  builder.Build();
  CheckSameFiles(index, ReleaseIndex::Load(options.out), bundles, options.out);

  PublishOptions publish;
  publish.dryRun = options.dryRun;
  if (options.signingKey) publish.publicKeyHex = SigningKey::Load(*options.signingKey).publicKeyHex;
  summary.published = PublishRelease(options.out, options.cdnRoot, publish, progress);
  return summary;
}

}  // namespace tevo::pack
