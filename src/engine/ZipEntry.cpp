#include "engine/ZipEntry.h"

#include <algorithm>

namespace tevo::engine {
namespace {

// Inflated bytes read per call: the buffer grows by at most this much beyond what came out.
constexpr uint64_t kChunkBytes = uint64_t{64} << 10;

std::string ReadError(zip_file_t* file) {
  // libzip leaves no error behind for some failed reads; "No error" would hide that one happened.
  if (zip_error_code_zip(zip_file_get_error(file)) == ZIP_ER_OK) return "the read failed";
  return zip_file_strerror(file);
}

}  // namespace

std::string ReadZipEntry(zip_t* archive, zip_uint64_t index, uint64_t limit, std::vector<uint8_t>& out) {
  out.clear();
  limit = std::min(limit, kMaxZipEntryBytes);
  zip_stat_t stat;
  zip_stat_init(&stat);
  if (zip_stat_index(archive, index, 0, &stat) != 0) return zip_strerror(archive);
  constexpr zip_uint64_t kNeeded = ZIP_STAT_SIZE | ZIP_STAT_COMP_SIZE | ZIP_STAT_COMP_METHOD;
  if ((stat.valid & kNeeded) != kNeeded) return "the archive's directory gives no sizes for it";
  const uint64_t declared = stat.size;
  if (declared > limit) {
    return "declares " + std::to_string(declared) + " bytes, more than the " + std::to_string(limit) +
           " an entry may hold";
  }
  // Stored data comes out as it is; any compression is held to deflate's ratio, the only one the
  // release tool writes.
  const uint64_t ratio = stat.comp_method == ZIP_CM_STORE ? 1 : kMaxDeflateRatio;
  if (stat.comp_size < (declared + ratio - 1) / ratio) {
    return "declares " + std::to_string(declared) + " bytes in " + std::to_string(stat.comp_size) +
           " compressed bytes, more than they can inflate to";
  }

  zip_file_t* file = zip_fopen_index(archive, index, 0);
  if (file == nullptr) return zip_strerror(archive);
  std::string reason;
  uint64_t done = 0;
  for (;;) {
    // Up to one byte beyond the declared size: a byte there makes the entry longer than it says.
    // libzip checks the CRC when a read reaches the end of the entry, so that read must be made.
    const uint64_t want = std::min(kChunkBytes, declared - done + 1);
    out.resize(static_cast<size_t>(done + want));
    const zip_int64_t n = zip_fread(file, out.data() + done, want);
    if (n < 0) {
      reason = ReadError(file);
      break;
    }
    if (n == 0) {
      if (done < declared) {
        reason = "ends after " + std::to_string(done) + " of its recorded " + std::to_string(declared) + " bytes";
      }
      break;
    }
    done += static_cast<uint64_t>(n);
    if (done > declared) {
      reason = "longer than its recorded size of " + std::to_string(declared) + " bytes";
      break;
    }
  }
  out.resize(static_cast<size_t>(done));
  if (zip_fclose(file) != 0 && reason.empty()) reason = "cannot close the entry";
  return reason;
}

}  // namespace tevo::engine
