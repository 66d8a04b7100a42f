// The package as a zip archive, read with libzip. The archive is opened once, read-only, and kept
// open for the life of the package; entries are inflated whole on each read, checked against their
// CRC and their recorded size (engine/ZipEntry.h).

#include <zip.h>

#include <mutex>
#include <stdexcept>

#include "engine/Log.h"
#include "engine/Package.h"
#include "engine/ZipEntry.h"

namespace tevo::engine {
namespace {

class ZipPackage final : public Package {
 public:
  ZipPackage(std::filesystem::path path, zip_t* archive) : m_path(std::move(path)), m_archive(archive) {}
  ~ZipPackage() override { zip_discard(m_archive); }
  ZipPackage(const ZipPackage&) = delete;
  ZipPackage& operator=(const ZipPackage&) = delete;

  std::optional<std::vector<uint8_t>> Read(std::string_view entry) const override {
    std::lock_guard lock(m_mutex);
    const zip_int64_t index = Locate(entry);
    if (index < 0) return std::nullopt;
    std::vector<uint8_t> bytes;
    const std::string reason = ReadZipEntry(m_archive, static_cast<zip_uint64_t>(index), kMaxZipEntryBytes, bytes);
    if (!reason.empty()) return Fail(entry, reason);
    return bytes;
  }

  bool Has(std::string_view entry) const override {
    std::lock_guard lock(m_mutex);
    return Locate(entry) >= 0;
  }

  const std::filesystem::path& path() const override { return m_path; }

 private:
  // Folder entries ("name/") are not entries one can read.
  zip_int64_t Locate(std::string_view entry) const {
    if (entry.empty() || entry.back() == '/') return -1;
    return zip_name_locate(m_archive, std::string(entry).c_str(), ZIP_FL_ENC_RAW);
  }

  std::nullopt_t Fail(std::string_view entry, std::string_view reason) const {
    Log::Error("package " + m_path.string() + ": cannot read " + std::string(entry) + ": " + std::string(reason));
    return std::nullopt;
  }

  std::filesystem::path m_path;
  zip_t* m_archive;
  mutable std::mutex m_mutex;  // libzip archives are not safe for concurrent use
};

}  // namespace

std::unique_ptr<Package> OpenZipPackage(const std::filesystem::path& path) {
  int code = 0;
  zip_t* archive = zip_open(path.c_str(), ZIP_RDONLY, &code);
  if (archive == nullptr) {
    zip_error_t error;
    zip_error_init_with_code(&error, code);
    const std::string reason = zip_error_strerror(&error);
    zip_error_fini(&error);
    throw std::runtime_error("cannot open package " + path.string() + ": " + reason);
  }
  return std::make_unique<ZipPackage>(path, archive);
}

}  // namespace tevo::engine
