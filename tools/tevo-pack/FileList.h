#pragma once
// The binary records a release publishes, as the layer reads them (all little-endian):
//
//   version    16 bytes: major, minor, svn, resVersion, each a 32-bit signed integer
//   file list  a 32-bit signed count, then per entry a 32-bit key (CRC-32 of the lower-case
//              logical name) and a 64-bit packed name
//
// A packed name holds the resource type in bits 0-5, the size in bytes in bits 6-31 and a 32-bit
// hash of the content in bits 32-63; its decimal text is the stored name of the file.

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace tevo::pack {

struct VersionRecord {
  int32_t major = 0;
  int32_t minor = 0;
  int32_t svn = 0;
  int32_t resVersion = 0;  // names the file list of the same side
};

struct FileListEntry {
  int32_t key = 0;
  int64_t packedName = 0;
};

constexpr int kMaxResType = 63;
constexpr uint32_t kMaxResSize = (1u << 26) - 1;  // 67,108,863: the largest size the field holds

int64_t MakePackedName(int type, uint32_t size, uint32_t contentHash);
inline int GetResType(int64_t packedName) { return static_cast<int>(packedName & 63); }
inline uint32_t GetResSize(int64_t packedName) { return static_cast<uint32_t>(packedName) >> 6; }
inline std::string StoredName(int64_t packedName) { return std::to_string(packedName); }

std::vector<uint8_t> EncodeVersion(const VersionRecord& record);
// The resource version of a version record: 16 bytes, or 56 with the reference to the release's
// list of patches. Any other size is a PackError naming `origin`.
int32_t ResVersionOf(std::span<const uint8_t> record, const std::string& origin);
std::vector<uint8_t> EncodeFileList(std::span<const FileListEntry> entries);

struct DecodedFileList {
  int32_t count = 0;             // as written; 0 or less means an empty list
  std::vector<FileListEntry> entries;
  size_t trailingBytes = 0;      // bytes after the last entry, which readers ignore
};
// Reads a list as strictly as the layer does; throws PackError naming `origin` when the data is
// shorter than its count promises or repeats a key.
DecodedFileList DecodeFileList(std::span<const uint8_t> bytes, const std::string& origin);

}  // namespace tevo::pack
