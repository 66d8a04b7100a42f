#pragma once
// Small file helpers for tests: whole files as text or as bytes, text as bytes, seeded random bytes
// to fill files with, and the open memory files of a process.

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace tevo::test {

inline std::span<const uint8_t> Bytes(std::string_view text) {
  return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

inline void WriteFile(const std::filesystem::path& path, std::string_view text) {
  std::ofstream(path, std::ios::binary).write(text.data(), static_cast<std::streamsize>(text.size()));
}

inline std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void WriteBytes(const std::filesystem::path& path, std::span<const uint8_t> bytes) {
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

inline std::vector<uint8_t> ReadBytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// `size` bytes of a generator seeded with `seed`: the same bytes on every run.
inline std::vector<uint8_t> RandomBytes(size_t size, uint32_t seed) {
  std::mt19937 random(seed);
  std::vector<uint8_t> bytes(size);
  for (uint8_t& b : bytes) b = static_cast<uint8_t>(random());
  return bytes;
}

// Writes `bytes` beside `path` and renames it into place, so that a reader (a server, the launcher)
// never sees the file half written; creates the folders on the way.
inline void ReplaceFile(const std::filesystem::path& path, std::string_view bytes) {
  std::filesystem::create_directories(path.parent_path());
  const std::filesystem::path next = path.string() + ".new";
  WriteFile(next, bytes);
  std::filesystem::rename(next, path);
}

// How many descriptors of `process` ("self" or a process id) are open on memory files
// ("memfd:..."), such as the ones the code runtime loads game modules from.
inline size_t OpenMemoryFiles(const std::string& process = "self") {
  size_t count = 0;
  std::error_code ec;
  for (std::filesystem::directory_iterator it("/proc/" + process + "/fd", ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code linkError;
    const std::string target = std::filesystem::read_symlink(it->path(), linkError).string();
    if (!linkError && target.find("memfd:") != std::string::npos) ++count;
  }
  return count;
}

}  // namespace tevo::test
