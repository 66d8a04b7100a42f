/*
 * Writes and reads the fixed-layout records of a release. Encoders append the fields in record
 * order and decoders fetch them by byte offset, so a change of order or width must be made on both
 * sides. Decoders check the length before they read a field and throw on bad data, so a caller
 * gets no partial result.
 */
#include "tevo-pack/FileList.h"

#include <unordered_map>

#include "engine/LittleEndian.h"
#include "tevo-pack/PackError.h"
#include "update/ReleasePatches.h"

namespace tevo::pack {
using engine::GetLe;
using engine::PutLe;

// Type 5, size 100 and hash 1 give 2^32 + 100 * 64 + 5 = 4294973701. The masks keep a field out of
// its neighbours but drop its high bits, so a size must be at most kMaxResSize to survive. A hash
// with its top bit set makes the name negative.
int64_t MakePackedName(int type, uint32_t size, uint32_t contentHash) {
  const uint64_t bits = (uint64_t{contentHash} << 32) | (uint64_t{size & kMaxResSize} << 6) | uint64_t(type & 63);
  return static_cast<int64_t>(bits);
}

int32_t ResVersionOf(std::span<const uint8_t> record, const std::string& origin) {
  constexpr size_t kPlain = ReleasePatches::kVersionRecordSize;
  constexpr size_t kWithPatches = kPlain + ReleasePatches::kReferenceSize;
  if (record.size() != kPlain && record.size() != kWithPatches) {
    throw PackError(origin + " is not a version record (" + std::to_string(record.size()) + " bytes, not " +
                    std::to_string(kPlain) + " or " + std::to_string(kWithPatches) + ")");
  }
  // resVersion follows three 4-byte fields, hence offset 12 in both sizes of record.
  return static_cast<int32_t>(GetLe(record, 12, 4));
}

std::vector<uint8_t> EncodeVersion(const VersionRecord& record) {
  std::vector<uint8_t> out;
  for (int32_t field : {record.major, record.minor, record.svn, record.resVersion}) {
    PutLe(out, static_cast<uint32_t>(field), 4);
  }
  return out;
}

std::vector<uint8_t> EncodeFileList(std::span<const FileListEntry> entries) {
  std::vector<uint8_t> out;
  out.reserve(4 + 12 * entries.size());
  PutLe(out, static_cast<uint32_t>(entries.size()), 4);
  for (const auto& e : entries) {
    PutLe(out, static_cast<uint32_t>(e.key), 4);
    PutLe(out, static_cast<uint64_t>(e.packedName), 8);
  }
  return out;
}

DecodedFileList DecodeFileList(std::span<const uint8_t> bytes, const std::string& origin) {
  if (bytes.size() < 4) {
    throw PackError(origin + ": " + std::to_string(bytes.size()) + " bytes, too short for a file list (at least 4)");
  }
  DecodedFileList list;
  list.count = static_cast<int32_t>(GetLe(bytes, 0, 4));
  // A negative count becomes 0 before the conversion to size_t, which would turn it into a huge
  // number.
  const size_t count = list.count > 0 ? static_cast<size_t>(list.count) : 0;
  // Whole entries that fit after the count: 40 bytes give 36 / 12 = 3. Checking this before the
  // reserves keeps a false count from asking for gigabytes.
  const size_t room = (bytes.size() - 4) / 12;
  if (count > room) {
    throw PackError(origin + ": the list promises " + std::to_string(count) + " entries but its " +
                    std::to_string(bytes.size()) + " bytes hold only " + std::to_string(room));
  }
  std::unordered_map<int32_t, size_t> seen;
  seen.reserve(count);
  list.entries.reserve(count);
  for (size_t i = 0; i < count; ++i) {
    FileListEntry e;
    e.key = static_cast<int32_t>(GetLe(bytes, 4 + 12 * i, 4));
    e.packedName = static_cast<int64_t>(GetLe(bytes, 8 + 12 * i, 8));
    // emplace leaves the first index in place, so the error can name both entries.
    if (auto [it, added] = seen.emplace(e.key, i); !added) {
      throw PackError(origin + ": entries " + std::to_string(it->second) + " and " + std::to_string(i) +
                      " repeat the key " + std::to_string(e.key));
    }
    list.entries.push_back(e);
  }
  list.trailingBytes = bytes.size() - 4 - 12 * count;
  return list;
}

}  // namespace tevo::pack
