#pragma once
// Little-endian integers of the binary formats that travel between the release tool and the
// devices (release manifests, patch lists, patches): written and read byte by byte, so that they
// read the same on every processor.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace tevo::engine {

// Appends the low `bytes` bytes of `value` to `out`, lowest first.
inline void PutLe(std::vector<uint8_t>& out, uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

// The `bytes`-byte integer at `at`; the caller has checked that it lies within its buffer.
inline uint64_t GetLe(const uint8_t* at, int bytes) {
  uint64_t value = 0;
  for (int i = 0; i < bytes; ++i) value |= uint64_t{at[i]} << (8 * i);
  return value;
}
inline uint64_t GetLe(std::span<const uint8_t> bytes, size_t at, int size) { return GetLe(bytes.data() + at, size); }

}  // namespace tevo::engine
