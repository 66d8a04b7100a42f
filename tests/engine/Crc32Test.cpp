// The content CRC-32 gives zlib's values, byte for byte, since stored file lists and packed names
// carry them: every length around the accelerated paths' block sizes, at every alignment, whole
// and chained over uneven pieces.

#include "engine/Crc32.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <vector>

#include "common/Files.h"

namespace tevo::engine {
namespace {

uint32_t ZlibCrc(const uint8_t* data, size_t size) { return static_cast<uint32_t>(crc32_z(0, data, size)); }

TEST(Crc32Test, GivesZlibsValuesForEveryLengthAlignmentAndChaining) {
  const std::vector<uint8_t> bytes = test::RandomBytes(300'000, 77);
  EXPECT_EQ(Crc32(0, nullptr, 0), 0u);
  EXPECT_EQ(Crc32(0x1234abcd, nullptr, 0), 0x1234abcdu);  // nothing more: the CRC so far
  const size_t sizes[] = {1, 2, 3, 7, 8, 15, 16, 17, 31, 32, 63, 64, 65, 127, 128, 255, 256, 257, 511, 1024, 4095, 4096,
                          65'536, 65'537, 299'000};
  for (size_t offset = 0; offset < 64; ++offset) {
    for (size_t size : sizes) {
      ASSERT_EQ(Crc32(0, bytes.data() + offset, size), ZlibCrc(bytes.data() + offset, size))
          << "offset " << offset << ", size " << size;
    }
  }
  // Chained over pieces of uneven sizes, as downloads and file checks compute it.
  uint32_t chained = 0;
  const size_t pieces[] = {1, 4096, 13, 65'536, 255, 100'000};
  for (size_t at = 0, i = 0; at < bytes.size(); ++i) {
    const size_t n = std::min(pieces[i % std::size(pieces)], bytes.size() - at);
    chained = Crc32(chained, bytes.data() + at, n);
    at += n;
  }
  EXPECT_EQ(chained, ZlibCrc(bytes.data(), bytes.size()));
}

}  // namespace
}  // namespace tevo::engine
