#include "tevo-pack/ReleaseVerifier.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <optional>
#include <string_view>
#include <system_error>
#include <unordered_set>

#include "engine/CodeImage.h"
#include "engine/FileSystem.h"
#include "engine/Text.h"
#include "tevo-pack/FileList.h"
#include "tevo-pack/PackError.h"
#include "update/ReleaseManifest.h"
#include "update/ReleasePatches.h"

namespace tevo::pack {
namespace {

namespace fs = std::filesystem;

// The value of `text` when it is the decimal text of a 64-bit integer, as file lists and stored
// files are named; nothing for any other name.
std::optional<int64_t> DecimalName(std::string_view text) {
  int64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || std::to_string(value) != text) return std::nullopt;
  return value;
}

// The names of `folder`'s entries, sorted, so that problems come in the same order on every run.
std::vector<std::string> EntriesOf(const fs::path& folder, std::vector<std::string>& problems) {
  std::vector<std::string> names;
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    names.push_back(it->path().filename().string());
  }
  if (ec) problems.push_back("cannot list " + folder.string() + ": " + ec.message());
  std::sort(names.begin(), names.end());
  return names;
}

// Every entry under android/ must belong to a release the tree holds: the version record, file
// lists and their manifests, and in Resources/ the stored files of this release's manifest or of
// another file list beside it (a CDN tree keeps the files of earlier releases, an output folder
// those of earlier builds). Anything else is reported: it is served with the release, and no
// signature vouches for it.
void CheckForExtraFiles(const fs::path& android, const ReleaseManifest& manifest, VerifyReport& report) {
  std::unordered_set<int64_t> named;
  for (const ReleaseManifest::File& file : manifest.files) named.insert(file.packedName);
  for (const std::string& name : EntriesOf(android, report.problems)) {
    const fs::path entry = android / name;
    if (name == "version" || name == "Resources") continue;
    // The patches of a release and their lists: the version record vouches for the newest list.
    if (name == "Patches") continue;
    if (name.ends_with(".patches") && DecimalName(std::string_view(name).substr(0, name.size() - 8)).has_value()) {
      continue;
    }
    const bool manifestName = name.ends_with(".manifest") &&
                              DecimalName(std::string_view(name).substr(0, name.size() - 9)).has_value();
    const std::optional<int64_t> listVersion = DecimalName(name);
    if (!manifestName && !listVersion) {
      report.problems.push_back(entry.string() + ": not part of any release (a version record, a file list or a "
                                "release manifest); remove it");
      continue;
    }
    if (!listVersion || *listVersion == report.resVersion) continue;
    std::vector<uint8_t> bytes;
    if (auto r = engine::FileSystem::ReadAll(entry, bytes); !r) {
      report.problems.push_back(r.error);
      continue;
    }
    try {
      for (const FileListEntry& listed : DecodeFileList(bytes, entry.string()).entries) named.insert(listed.packedName);
    } catch (const PackError& e) {
      report.problems.push_back(e.what());
    }
  }
  const fs::path resources = android / "Resources";
  if (!engine::FileSystem::IsDirectory(resources)) return;
  for (const std::string& name : EntriesOf(resources, report.problems)) {
    const std::optional<int64_t> packedName = DecimalName(name);
    if (!packedName || !named.contains(*packedName)) {
      report.problems.push_back((resources / name).string() + ": not listed by the release manifest of resource version " +
                                std::to_string(report.resVersion) + " nor by another file list of the tree; remove it");
    }
  }
}

// The list of patches the version record names, and each patch it lists: there, of its size
// and SHA-256. (A patch's result is the new file, checked against the manifest above.)
void CheckPatches(const fs::path& android, const std::vector<uint8_t>& version, VerifyReport& report) {
  const std::optional<ReleasePatches::Reference> reference = ReleasePatches::ReferenceIn(version);
  if (!reference) {
    if (version.size() != 16) {
      report.problems.push_back((android / "version").string() + ": " + std::to_string(version.size()) +
                                " bytes, neither a version record nor one that names a list of patches");
    }
    return;
  }
  const fs::path listFile = android / ReleasePatches::NameOf(report.resVersion);
  std::vector<uint8_t> bytes;
  if (auto r = engine::FileSystem::ReadAll(listFile, bytes); !r) {
    report.problems.push_back(r.error);
    return;
  }
  std::string why;
  const std::optional<ReleasePatches> list = ReleasePatches::Decode(bytes, why);
  if (bytes.size() != reference->size || engine::Sha256(bytes) != reference->sha256) {
    report.problems.push_back(listFile.string() + ": not the list of patches the version record names");
    return;
  }
  if (!list) {
    report.problems.push_back(listFile.string() + ": " + why);
    return;
  }
  for (const ReleasePatches::Patch& patch : list->patches) {
    const fs::path file = android / ReleasePatches::AddressOf(patch.oldName, patch.newName);
    std::vector<uint8_t> patchBytes;
    if (auto r = engine::FileSystem::ReadAll(file, patchBytes); !r) {
      report.problems.push_back(r.error);
      continue;
    }
    if (patchBytes.size() != patch.size || engine::Sha256(patchBytes) != patch.sha256) {
      report.problems.push_back(file.string() + ": not the patch the list of patches names (size or SHA-256)");
    }
  }
}

}  // namespace

std::string ReadPublicKey(const fs::path& file) {
  std::string text;
  if (auto r = engine::FileSystem::ReadAllText(file, text); !r) throw PackError(r.error);
  text.erase(std::remove_if(text.begin(), text.end(), [](unsigned char c) { return std::isspace(c); }), text.end());
  if (text.size() != 64 || !std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isxdigit(c); })) {
    throw PackError(file.string() + ": not a public key (64 hex characters)");
  }
  return engine::ToLowerAscii(text);
}

VerifyReport VerifyRelease(const fs::path& release, const fs::path& publicKeyFile) {
  return VerifyReleaseWithKey(release, ReadPublicKey(publicKeyFile));
}

VerifyReport VerifyReleaseWithKey(const fs::path& release, const std::string& key) {
  const fs::path android = engine::FileSystem::IsDirectory(release / "cdn" / "android") ? release / "cdn" / "android"
                                                                                        : release / "android";
  VerifyReport report;
  auto read = [&](const fs::path& file, std::vector<uint8_t>& bytes) {
    if (auto r = engine::FileSystem::ReadAll(file, bytes); !r) {
      report.problems.push_back(r.error);
      return false;
    }
    return true;
  };

  std::vector<uint8_t> version;
  if (!read(android / "version", version)) return report;
  if (version.size() < 16) {
    report.problems.push_back((android / "version").string() + ": " + std::to_string(version.size()) +
                              " bytes, a version record has 16");
    return report;
  }
  report.resVersion = static_cast<int>(version[12] | version[13] << 8 | version[14] << 16 | uint32_t{version[15]} << 24);

  const fs::path manifestFile = android / ReleaseManifest::NameOf(report.resVersion);
  std::vector<uint8_t> manifestBytes;
  if (!read(manifestFile, manifestBytes)) return report;
  std::string why;
  const auto manifest = ReleaseManifest::Decode(manifestBytes, key, why);
  if (!manifest) {
    report.problems.push_back(manifestFile.string() + ": " + why);
    return report;
  }
  if (manifest->resVersion != report.resVersion) {
    report.problems.push_back(manifestFile.string() + ": names resource version " +
                              std::to_string(manifest->resVersion));
  }
  if (engine::Sha256(version) != manifest->versionFile) {
    report.problems.push_back((android / "version").string() + ": not the version record the manifest signs");
  }

  const fs::path listFile = android / std::to_string(report.resVersion);
  std::vector<uint8_t> list;
  if (!read(listFile, list)) return report;
  if (engine::Sha256(list) != manifest->fileList) {
    report.problems.push_back(listFile.string() + ": not the file list the manifest signs");
    return report;
  }
  const DecodedFileList entries = DecodeFileList(list, listFile.string());
  for (const FileListEntry& entry : entries.entries) {
    const fs::path file = android / "Resources" / std::to_string(entry.packedName);
    std::vector<uint8_t> bytes;
    if (!read(file, bytes)) continue;
    ++report.files;
    if (std::string wrong = manifest->CheckFile(entry.packedName, bytes); !wrong.empty()) {
      report.problems.push_back(file.string() + ": " + wrong);
    }
  }
  CheckPatches(android, version, report);
  CheckForExtraFiles(android, *manifest, report);
  return report;
}

}  // namespace tevo::pack
