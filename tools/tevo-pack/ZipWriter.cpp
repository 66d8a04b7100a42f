#include "tevo-pack/ZipWriter.h"

#include <zip.h>

#include <cstdlib>
#include <ctime>

#include "tevo-pack/PackError.h"

namespace tevo::pack {
namespace {

// 2020-01-01 00:00:00 UTC. Zip times are local times, so the writer works in UTC (below).
constexpr time_t kEntryTime = 1577836800;
constexpr zip_uint32_t kEntryMode = 0100644;  // a regular file, rw-r--r--

std::string ZipReason(zip_t* archive) { return zip_strerror(archive); }

}  // namespace

void ZipWriter::Add(std::string entry, std::vector<uint8_t> bytes) { m_entries[std::move(entry)] = std::move(bytes); }

void ZipWriter::AddFile(std::string entry, std::filesystem::path file) { m_entries[std::move(entry)] = std::move(file); }

void ZipWriter::Write(const std::filesystem::path& path) const {
  // libzip turns the entry time into a DOS date in the local time zone; a fixed zone makes the
  // archive the same wherever it is built. The tool writes no other local times.
  setenv("TZ", "UTC0", 1);
  tzset();

  int code = 0;
  zip_t* archive = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &code);
  if (archive == nullptr) {
    zip_error_t error;
    zip_error_init_with_code(&error, code);
    const std::string reason = zip_error_strerror(&error);
    zip_error_fini(&error);
    throw PackError("cannot create " + path.string() + ": " + reason);
  }
  auto fail = [&](const std::string& what) {
    const std::string message = "cannot write " + path.string() + ": " + what + ": " + ZipReason(archive);
    zip_discard(archive);
    throw PackError(message);
  };
  for (const auto& [entry, source] : m_entries) {
    zip_source_t* data = nullptr;
    if (const auto* bytes = std::get_if<std::vector<uint8_t>>(&source)) {
      data = zip_source_buffer(archive, bytes->data(), bytes->size(), 0);
    } else {
      data = zip_source_file(archive, std::get<std::filesystem::path>(source).c_str(), 0, -1);
    }
    if (data == nullptr) fail(entry);
    const zip_int64_t index = zip_file_add(archive, entry.c_str(), data, 0);
    if (index < 0) {
      zip_source_free(data);
      fail(entry);
    }
    const auto i = static_cast<zip_uint64_t>(index);
    if (zip_file_set_mtime(archive, i, kEntryTime, 0) != 0 ||
        zip_file_set_external_attributes(archive, i, 0, ZIP_OPSYS_UNIX, kEntryMode << 16) != 0 ||
        zip_set_file_compression(archive, i, ZIP_CM_DEFLATE, 0) != 0) {
      fail(entry);
    }
  }
  // Sources are read here; libzip writes a temporary file beside `path` and renames it.
  if (zip_close(archive) != 0) fail("closing");
}

}  // namespace tevo::pack
