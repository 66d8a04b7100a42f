/*
 * Decodes a PNG file into 8-bit RGBA pixels in memory. Read walks the chunks, taking the size and
 * format from IHDR and collecting the IDAT data, then inflates it, undoes the row filters and
 * widens RGB to RGBA. A file it cannot open, parse or inflate to the expected size gives nullopt.
 */
#include "PngImage.h"

#include <zlib.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

namespace tevo::test {
namespace {

uint32_t Big(const uint8_t* p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | uint32_t{p[3]};
}

// Picks whichever of left, above and upper left is nearest to a + b - c. Ties must go to a, then
// b, or the decoded bytes differ from the encoder's: a=10, b=20, c=16 gives p=14, distances 4, 6
// and 2, so 16.
int Paeth(int a, int b, int c) {
  const int p = a + b - c;
  const int pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
  return pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
}

}  // namespace

std::optional<PngImage> PngImage::Read(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  const std::vector<uint8_t> file{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  static const uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  if (file.size() < 8 || std::memcmp(file.data(), kSignature, 8) != 0) return std::nullopt;
  PngImage image;
  int channels = 0;
  std::vector<uint8_t> packed;
  // The 12 bytes are a chunk's length, type and CRC, which its length field does not count.
  for (size_t at = 8; at + 12 <= file.size();) {
    const uint32_t length = Big(&file[at]);
    if (at + 12 + length > file.size()) return std::nullopt;
    const std::string type(reinterpret_cast<const char*>(&file[at + 4]), 4);
    const uint8_t* data = &file[at + 8];
    if (type == "IHDR") {
      image.width = static_cast<int>(Big(data));
      image.height = static_cast<int>(Big(data + 4));
      // Only 8-bit RGBA (6) or RGB (2) without interlacing is decoded.
      if (data[8] != 8 || (data[9] != 6 && data[9] != 2) || data[12] != 0) return std::nullopt;
      channels = data[9] == 6 ? 4 : 3;
    } else if (type == "IDAT") {
      // The IDAT chunks hold one zlib stream cut at arbitrary points, so they are joined before
      // inflating.
      packed.insert(packed.end(), data, data + length);
    } else if (type == "IEND") {
      break;
    }
    at += 12 + length;
  }
  if (channels == 0 || image.width <= 0 || image.height <= 0) return std::nullopt;
  const size_t stride = static_cast<size_t>(image.width) * static_cast<size_t>(channels);
  // Each row is preceded by its filter byte: 2 RGB pixels take 1 + 6 bytes.
  std::vector<uint8_t> rows((stride + 1) * static_cast<size_t>(image.height));
  uLongf size = static_cast<uLongf>(rows.size());
  if (uncompress(rows.data(), &size, packed.data(), static_cast<uLong>(packed.size())) != Z_OK || size != rows.size()) {
    return std::nullopt;
  }
  std::vector<uint8_t> pixels(stride * static_cast<size_t>(image.height));
  for (size_t y = 0; y < static_cast<size_t>(image.height); ++y) {
    const uint8_t filter = rows[y * (stride + 1)];
    const uint8_t* source = &rows[y * (stride + 1) + 1];
    uint8_t* row = &pixels[y * stride];
    const uint8_t* up = y > 0 ? &pixels[(y - 1) * stride] : nullptr;
    for (size_t i = 0; i < stride; ++i) {
      // Neighbours are already decoded bytes one whole pixel back; those outside the image count
      // as 0.
      const int a = i >= static_cast<size_t>(channels) ? row[i - static_cast<size_t>(channels)] : 0;
      const int b = up != nullptr ? up[i] : 0;
      const int c = up != nullptr && i >= static_cast<size_t>(channels) ? up[i - static_cast<size_t>(channels)] : 0;
      const int predictor = filter == 1 ? a : filter == 2 ? b : filter == 3 ? (a + b) / 2 : filter == 4 ? Paeth(a, b, c) : 0;
      // The sum wraps modulo 256: 250 + 10 gives 4.
      row[i] = static_cast<uint8_t>(source[i] + predictor);
    }
  }
  image.rgba.resize(static_cast<size_t>(image.width) * static_cast<size_t>(image.height) * 4);
  for (size_t i = 0; i < static_cast<size_t>(image.width) * static_cast<size_t>(image.height); ++i) {
    for (size_t k = 0; k < 4; ++k) {
      image.rgba[i * 4 + k] = k < static_cast<size_t>(channels) ? pixels[i * static_cast<size_t>(channels) + k] : 255;
    }
  }
  return image;
}

}  // namespace tevo::test
