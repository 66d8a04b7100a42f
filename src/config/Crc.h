#pragma once
// The CRC-32 of resource names: the key under which the file lists know every file.
//
// The standard reflected CRC-32 (CRC-32/ISO-HDLC, zlib's), over the UTF-8 bytes of the name, read
// as a signed 32-bit integer. Computed on every call: for names of a few dozen bytes that is
// cheaper than looking the name up in a cache, and it holds no memory.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace tevo {

class Crc {
 public:
  // The CRC-32 of `msg`; "" gives 0.
  static int32_t GetCrc(std::string_view msg);
  // The CRC-32 of `size` bytes.
  static uint32_t Compute(const void* data, size_t size);

  // The table of the reflected polynomial 0xEDB88320 (the first of the eight slices below).
  static const std::array<uint32_t, 256>& crcTable();
};

}  // namespace tevo
