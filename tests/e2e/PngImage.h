#pragma once
// Reads the PNG files the launcher's screenshots write (8-bit RGBA or RGB, not interlaced) into
// RGBA pixels, so that a test can look at what a player would have seen.

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

namespace tevo::test {

struct PngImage {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> rgba;  // row by row, 4 bytes a pixel

  std::array<int, 4> At(int x, int y) const {
    const uint8_t* p = rgba.data() + (static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)) * 4;
    return {p[0], p[1], p[2], p[3]};
  }
  // Nothing when the file cannot be read or has another form.
  static std::optional<PngImage> Read(const std::filesystem::path& path);
};

}  // namespace tevo::test
