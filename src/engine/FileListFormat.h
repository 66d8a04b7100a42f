#pragma once
// The binary file list as it is stored: a 32-bit count, then that many entries of a 32-bit key
// and a 64-bit packed name, all in the machine's (little-endian) order. Every reader of the list
// takes its layout from here and keeps its own rules for what a damaged list means to it.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

namespace tevo::engine::filelist {

inline constexpr size_t kCountBytes = 4;
inline constexpr size_t kEntryBytes = 12;

struct Entry {
  int32_t key;
  int64_t name;
};

// The stored count, which a damaged list may give as negative; `bytes` holds at least kCountBytes.
inline int32_t Count(std::span<const uint8_t> bytes) {
  int32_t count = 0;
  std::memcpy(&count, bytes.data(), sizeof count);
  return count;
}

// How many whole entries follow the count.
inline size_t EntriesHeld(std::span<const uint8_t> bytes) {
  return bytes.size() < kCountBytes ? 0 : (bytes.size() - kCountBytes) / kEntryBytes;
}

// Entry `index`, which must be below EntriesHeld(bytes).
inline Entry EntryAt(std::span<const uint8_t> bytes, size_t index) {
  const uint8_t* at = bytes.data() + kCountBytes + kEntryBytes * index;
  Entry entry{};
  std::memcpy(&entry.key, at, sizeof entry.key);
  std::memcpy(&entry.name, at + sizeof entry.key, sizeof entry.name);
  return entry;
}

}  // namespace tevo::engine::filelist
