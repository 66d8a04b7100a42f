// The CRC-32 of resource names, checked against zlib's on a table of names around the eight-byte
// folding steps and on random byte strings.

#include "config/Crc.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>
#include <random>
#include <string>
#include <string_view>
#include <vector>

namespace tevo {
namespace {

uint32_t Zlib(std::string_view bytes) {
  const auto* data = reinterpret_cast<const Bytef*>(bytes.data());
  return static_cast<uint32_t>(crc32(0L, data, static_cast<uInt>(bytes.size())));
}

TEST(Crc, TableIsZlibs) {
  const z_crc_t* zlib = get_crc_table();
  for (size_t i = 0; i < 256; ++i) ASSERT_EQ(Crc::crcTable()[i], zlib[i]) << i;
}

TEST(Crc, NamesMatchZlib) {
  const std::string names[] = {
      "",
      "a",
      "assets/",                   // 7 bytes: the byte loop alone
      "assets/u",                  // 8: one folding step
      "assets/ui",                 // 9: a step and one byte
      "assets/ui/panel",           // 15
      "assets/ui/panel.",          // 16: two steps
      "assets/ui/panel.p",         // 17
      "assets/ui/panel_12345.prefab/with/a/much/longer/path/than/the/others/to/fold/many/steps.bytes",
      "界面/主面板/按钮.prefab",    // UTF-8 text
      std::string("\x80\xff\xfe\x00\x01\x7f\x80\x90\xa0", 9),  // bytes of 0x80 and above, an embedded zero
  };
  for (const std::string& name : names) {
    EXPECT_EQ(Crc::Compute(name.data(), name.size()), Zlib(name)) << name;
    EXPECT_EQ(Crc::GetCrc(name), static_cast<int32_t>(Zlib(name))) << name;
  }
}

TEST(Crc, KnownValuesAndSignedReading) {
  EXPECT_EQ(Crc::GetCrc(""), 0);
  EXPECT_EQ(Crc::GetCrc("The quick brown fox jumps over the lazy dog"), 0x414FA339);
  // 0xCBF43926, the check value of CRC-32/ISO-HDLC, read as a signed integer.
  EXPECT_EQ(Crc::GetCrc("123456789"), -873187034);
}

TEST(Crc, RandomByteStringsAtEveryAlignmentMatchZlib) {
  std::mt19937 rng(20240101);
  std::uniform_int_distribution<int> length(0, 300);
  std::uniform_int_distribution<int> byte(0, 255);
  std::vector<uint8_t> buffer(300 + 8);
  int negative = 0;
  for (int i = 0; i < 10'000; ++i) {
    const size_t size = static_cast<size_t>(length(rng));
    const size_t offset = static_cast<size_t>(i % 8);
    for (size_t k = 0; k < size; ++k) buffer[offset + k] = static_cast<uint8_t>(byte(rng));
    const std::string_view bytes(reinterpret_cast<const char*>(buffer.data() + offset), size);

    const uint32_t expected = Zlib(bytes);
    ASSERT_EQ(Crc::Compute(bytes.data(), bytes.size()), expected) << "case " << i << ", " << size << " bytes";
    ASSERT_EQ(Crc::GetCrc(bytes), static_cast<int32_t>(expected)) << "case " << i;
    if (expected >= 0x80000000u) {
      ASSERT_LT(Crc::GetCrc(bytes), 0);
      ++negative;
    }
  }
  EXPECT_GT(negative, 4000);  // about half come out negative: the sign case is well covered
}

TEST(Crc, CacheGivesTheSameValueAndKeysOnTheWholeName) {
  // Each name extends the one before, and all are asked through one buffer that changes between
  // calls: a cache keyed on part of the name, or on the caller's bytes, would answer wrongly.
  const std::string names[] = {"ui/p", "ui/panel", "ui/panel.prefab", "ui/panel.prefab2"};
  std::string buffer;
  std::vector<int32_t> first;
  for (const std::string& name : names) {
    buffer = name;
    first.push_back(Crc::GetCrc(buffer));
    EXPECT_EQ(first.back(), static_cast<int32_t>(Zlib(name))) << name;
  }
  for (size_t i = std::size(names); i-- > 0;) EXPECT_EQ(Crc::GetCrc(std::string(names[i])), first[i]) << names[i];
}

}  // namespace
}  // namespace tevo
