#include "tevo-pack/ReleaseVerifier.h"

#include <algorithm>
#include <cctype>

#include "engine/CodeImage.h"
#include "engine/FileSystem.h"
#include "tevo-pack/FileList.h"
#include "tevo-pack/PackError.h"
#include "update/ReleaseManifest.h"

namespace tevo::pack {
namespace {

namespace fs = std::filesystem;

}  // namespace

std::string ReadPublicKey(const fs::path& file) {
  std::string text;
  if (auto r = engine::FileSystem::ReadAllText(file, text); !r) throw PackError(r.error);
  text.erase(std::remove_if(text.begin(), text.end(), [](unsigned char c) { return std::isspace(c); }), text.end());
  if (text.size() != 64 || !std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isxdigit(c); })) {
    throw PackError(file.string() + ": not a public key (64 hex characters)");
  }
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text;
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
  return report;
}

}  // namespace tevo::pack
