// The package as a zip archive, read with libzip. The archive is opened once, read-only, and kept
// open for the life of the package; entries are inflated whole on each read.

#include <zip.h>

#include <mutex>
#include <stdexcept>

#include "engine/Log.h"
#include "engine/Package.h"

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
    zip_stat_t stat;
    zip_stat_init(&stat);
    if (zip_stat_index(m_archive, static_cast<zip_uint64_t>(index), 0, &stat) != 0 || (stat.valid & ZIP_STAT_SIZE) == 0) {
      return Fail(entry, zip_strerror(m_archive));
    }
    zip_file_t* file = zip_fopen_index(m_archive, static_cast<zip_uint64_t>(index), 0);
    if (file == nullptr) return Fail(entry, zip_strerror(m_archive));
    std::vector<uint8_t> bytes(static_cast<size_t>(stat.size));
    size_t done = 0;
    while (done < bytes.size()) {
      const zip_int64_t n = zip_fread(file, bytes.data() + done, bytes.size() - done);
      if (n <= 0) break;
      done += static_cast<size_t>(n);
    }
    // libzip checks the entry's CRC when a read reaches its end, so one more read must see the end;
    // a short entry, a longer one or a bad checksum makes the entry unreadable.
    std::string reason;
    uint8_t extra = 0;
    if (done != bytes.size()) {
      reason = zip_file_strerror(file);
    } else if (const zip_int64_t n = zip_fread(file, &extra, 1); n != 0) {
      reason = n < 0 ? zip_file_strerror(file) : "longer than its recorded size";
    }
    if (zip_fclose(file) != 0 && reason.empty()) reason = "cannot close the entry";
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
