#include "tevo-pack/ZipWriter.h"

#include <zip.h>

#include <cstdio>

#include "tevo-pack/PackError.h"

namespace tevo::pack {
namespace {

// Every entry's time: 2020-01-01 00:00:00 as an MS-DOS date and time, the form zip entries keep.
// Given in that form, libzip stores it as it is; a time_t would be turned into the local time of
// whoever builds, and the archive would differ from one time zone to the next.
constexpr zip_uint16_t kEntryDosDate = (2020 - 1980) << 9 | 1 << 5 | 1;  // year since 1980, month, day
constexpr zip_uint16_t kEntryDosTime = 0;                               // hours, minutes, seconds / 2
constexpr zip_uint32_t kEntryMode = 0100644;  // a regular file, rw-r--r--

std::string ZipReason(zip_t* archive) { return zip_strerror(archive); }

std::string ZipErrorText(zip_error_t* error) {
  std::string text = zip_error_strerror(error);
  zip_error_fini(error);
  return text;
}

}  // namespace

void ZipWriter::Add(std::string entry, std::vector<uint8_t> bytes) { m_entries[std::move(entry)] = std::move(bytes); }

void ZipWriter::AddFile(std::string entry, std::filesystem::path file) { m_entries[std::move(entry)] = std::move(file); }

bool ZipWriter::AddEntries(zip_t* archive, std::string& failedEntry) const {
  for (const auto& [entry, source] : m_entries) {
    failedEntry = entry;
    zip_source_t* data = nullptr;
    if (const auto* bytes = std::get_if<std::vector<uint8_t>>(&source)) {
      data = zip_source_buffer(archive, bytes->data(), bytes->size(), 0);
    } else {
      data = zip_source_file(archive, std::get<std::filesystem::path>(source).c_str(), 0, -1);
    }
    if (data == nullptr) return false;
    const zip_int64_t index = zip_file_add(archive, entry.c_str(), data, 0);
    if (index < 0) {
      zip_source_free(data);
      return false;
    }
    const auto i = static_cast<zip_uint64_t>(index);
    if (zip_file_set_dostime(archive, i, kEntryDosTime, kEntryDosDate, 0) != 0 ||
        zip_file_set_external_attributes(archive, i, 0, ZIP_OPSYS_UNIX, kEntryMode << 16) != 0 ||
        zip_set_file_compression(archive, i, ZIP_CM_DEFLATE, 0) != 0) {
      return false;
    }
  }
  return true;
}

void ZipWriter::Write(const std::filesystem::path& path) const {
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
  std::string entry;
  if (!AddEntries(archive, entry)) fail(entry);
  // Sources are read here; libzip writes a temporary file beside `path` and renames it.
  if (zip_close(archive) != 0) fail("closing");
}

std::vector<uint8_t> ZipWriter::ToBytes(const std::string& what) const {
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* buffer = zip_source_buffer_create(nullptr, 0, 0, &error);
  if (buffer == nullptr) throw PackError("cannot make " + what + ": " + ZipErrorText(&error));
  // Kept past the archive's close, which writes the finished archive into it.
  zip_source_keep(buffer);
  zip_t* archive = zip_open_from_source(buffer, ZIP_TRUNCATE, &error);
  if (archive == nullptr) {
    zip_source_free(buffer);
    throw PackError("cannot make " + what + ": " + ZipErrorText(&error));
  }
  zip_error_fini(&error);
  std::string entry;
  if (!AddEntries(archive, entry) || zip_close(archive) != 0) {
    const std::string message = "cannot make " + what + ": " + entry + ": " + ZipReason(archive);
    zip_discard(archive);
    zip_source_free(buffer);
    throw PackError(message);
  }

  std::vector<uint8_t> bytes;
  bool read = zip_source_open(buffer) == 0;
  if (read) {
    zip_source_seek(buffer, 0, SEEK_END);
    const zip_int64_t size = zip_source_tell(buffer);
    zip_source_seek(buffer, 0, SEEK_SET);
    read = size >= 0;
    if (read) {
      bytes.resize(static_cast<size_t>(size));
      read = zip_source_read(buffer, bytes.data(), bytes.size()) == size;
    }
    zip_source_close(buffer);
  }
  zip_source_free(buffer);
  if (!read) throw PackError("cannot make " + what + ": the finished archive cannot be read back");
  return bytes;
}

}  // namespace tevo::pack
