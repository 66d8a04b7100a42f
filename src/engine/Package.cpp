/*
 * Reads package entries from a folder, a zip archive or nothing at all, behind one interface
 * chosen in Package::Open. Address and logical-name lookups are built on the virtual Read, Has and
 * path, so they work the same for each kind of package. A lookup that finds nothing gives an empty
 * optional; only opening a path that does not exist throws here.
 */
#include "engine/Package.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "engine/FileListFormat.h"
#include "engine/FileSystem.h"
#include "engine/PathSafety.h"

namespace tevo::engine {
namespace {

// A folder laid out like the archive: entries are files below it.
class FolderPackage final : public Package {
 public:
  explicit FolderPackage(std::filesystem::path root) : m_root(std::move(root)) {}

  std::optional<std::vector<uint8_t>> Read(std::string_view entry) const override {
    // Checked before joining, because `m_root / entry` would drop the root for an absolute entry
    // and ".." would climb out of it.
    if (!StaysInside(entry)) return std::nullopt;
    std::vector<uint8_t> bytes;
    if (!FileSystem::ReadAll(m_root / entry, bytes)) return std::nullopt;
    return bytes;
  }
  bool Has(std::string_view entry) const override {
    return StaysInside(entry) && FileSystem::IsFile(m_root / entry);
  }
  const std::filesystem::path& path() const override { return m_root; }

 private:
  std::filesystem::path m_root;
};

class EmptyPackage final : public Package {
 public:
  std::optional<std::vector<uint8_t>> Read(std::string_view) const override { return std::nullopt; }
  bool Has(std::string_view) const override { return false; }
  // The path stays empty, which makes ReadAddress give up before it compares anything.
  const std::filesystem::path& path() const override { return m_path; }

 private:
  std::filesystem::path m_path;
};

}  // namespace

std::unique_ptr<Package> OpenZipPackage(const std::filesystem::path& path);

std::unique_ptr<Package> Package::Open(const std::filesystem::path& path) {
  if (FileSystem::IsDirectory(path)) return std::make_unique<FolderPackage>(path);
  if (!FileSystem::Exists(path)) throw std::runtime_error("package not found: " + path.string());
  return OpenZipPackage(path);
}

std::unique_ptr<Package> Package::Empty() { return std::make_unique<EmptyPackage>(); }

std::optional<std::vector<uint8_t>> Package::ReadAddress(std::string_view address) const {
  constexpr std::string_view kPrefix = "jar:file://";
  if (!address.starts_with(kPrefix) || path().empty()) return std::nullopt;
  address.remove_prefix(kPrefix.size());
  const size_t bang = address.find('!');
  if (bang == std::string_view::npos) return std::nullopt;
  // Spelling differences of the same path ("a/./b", a trailing "/") still name this package.
  auto normal = [](const std::filesystem::path& p) {
    // Works on the text alone: "/data/./base.apk" becomes "/data/base.apk", while links are not
    // followed. The loop below leaves a lone "/" intact.
    std::string text = p.lexically_normal().string();
    while (text.size() > 1 && text.back() == '/') text.pop_back();
    return text;
  };
  if (normal(std::filesystem::path(address.substr(0, bang))) != normal(path())) return std::nullopt;
  return Read(address.substr(bang + 1));
}

std::optional<std::string> Package::PackagedEntry(std::string_view logicalName) const {
  if (logicalName.empty()) return std::nullopt;
  const auto version = LoadBuiltinAsset("version");
  if (!version || version->size() < 16) return std::nullopt;
  int32_t resVersion = 0;
  // Skips three 4-byte fields; bytes 05 00 00 00 at offset 12 give 5, so the list is read from
  // "builtin/5".
  std::memcpy(&resVersion, version->data() + 12, 4);  // little-endian, as the machine
  const auto list = LoadBuiltinAsset(std::to_string(resVersion));
  if (!list || list->size() < filelist::kCountBytes) return std::nullopt;
  // The name is hashed exactly as given, so a different letter case gives another key. The cast
  // makes the CRC signed: 0xFFFFFFFF becomes -1.
  const auto key = static_cast<int32_t>(
      crc32(0, reinterpret_cast<const Bytef*>(logicalName.data()), static_cast<uInt>(logicalName.size())));
  const std::span<const uint8_t> bytes(*list);
  // A negative count is raised to 0 before the cast, since -1 would turn into a huge size_t;
  // EntriesHeld then caps what the list claims.
  const size_t entries =
      std::min(static_cast<size_t>(std::max(filelist::Count(bytes), 0)), filelist::EntriesHeld(bytes));
  for (size_t i = 0; i < entries; ++i) {
    const filelist::Entry found = filelist::EntryAt(bytes, i);
    if (found.key != key) continue;
    std::string entry = "assets/android/" + std::to_string(found.name);
    // The first entry with a matching key decides; when its file is absent, the search does not go
    // on.
    if (!Has(entry)) return std::nullopt;
    return entry;
  }
  return std::nullopt;
}

}  // namespace tevo::engine
