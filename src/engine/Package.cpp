#include "engine/Package.h"

#include <stdexcept>

#include "engine/FileSystem.h"

namespace tevo::engine {
namespace {

// A folder laid out like the archive: entries are files below it.
class FolderPackage final : public Package {
 public:
  explicit FolderPackage(std::filesystem::path root) : m_root(std::move(root)) {}

  std::optional<std::vector<uint8_t>> Read(std::string_view entry) const override {
    if (!IsSafe(entry)) return std::nullopt;
    std::vector<uint8_t> bytes;
    if (!FileSystem::ReadAll(m_root / entry, bytes)) return std::nullopt;
    return bytes;
  }
  bool Has(std::string_view entry) const override {
    return IsSafe(entry) && FileSystem::IsFile(m_root / entry);
  }
  const std::filesystem::path& path() const override { return m_root; }

 private:
  // Entry names never leave the package folder.
  static bool IsSafe(std::string_view entry) {
    if (entry.empty() || entry.front() == '/') return false;
    size_t start = 0;
    while (start <= entry.size()) {
      size_t end = entry.find('/', start);
      if (end == std::string_view::npos) end = entry.size();
      if (entry.substr(start, end - start) == "..") return false;
      start = end + 1;
    }
    return true;
  }

  std::filesystem::path m_root;
};

class EmptyPackage final : public Package {
 public:
  std::optional<std::vector<uint8_t>> Read(std::string_view) const override { return std::nullopt; }
  bool Has(std::string_view) const override { return false; }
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
    std::string text = p.lexically_normal().string();
    while (text.size() > 1 && text.back() == '/') text.pop_back();
    return text;
  };
  if (normal(std::filesystem::path(address.substr(0, bang))) != normal(path())) return std::nullopt;
  return Read(address.substr(bang + 1));
}

}  // namespace tevo::engine
