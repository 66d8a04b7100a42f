#pragma once
// The CRC-32 of resource names: the key under which the file lists know every file.
//
// The standard reflected CRC-32 (CRC-32/ISO-HDLC, zlib's), over the UTF-8 bytes of the name, read
// as a signed 32-bit integer. Results are cached per name for the whole process: the cache grows
// by one entry per distinct name and is never emptied.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>

namespace tevo {

class Crc {
 public:
  // The CRC-32 of `msg`, computed once per distinct text; "" gives 0.
  static int32_t GetCrc(std::string_view msg);
  // The CRC-32 of `size` bytes, without the cache.
  static uint32_t Compute(const void* data, size_t size);

  // The table of the reflected polynomial 0xEDB88320 (the first of the eight slices below).
  static const std::array<uint32_t, 256>& crcTable();

 private:
  struct Hash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };
  static inline std::unordered_map<std::string, int32_t, Hash, std::equal_to<>> ms_cache;
};

}  // namespace tevo
