/*
 * Tests how an update rebuilds a new file from an old one, and how the list of such patches is
 * stored. The first test makes a real patch between two buffers, then runs ApplyPatch on files in
 * a temporary folder, spoiling one input per case and matching the returned failure text, where an
 * empty string means success. The second encodes a patch list, decodes it, and feeds Decode
 * damaged copies of the same bytes. It ends with the reference to that list which a version record
 * can carry.
 */
#include "update/PatchUpdate.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "common/Files.h"
#include "common/TempDir.h"
#include "config/Crc.h"
#include "engine/BinaryPatch.h"
#include "engine/CodeImage.h"
#include "update/ReleasePatches.h"
#include "update/ResPackHelper.h"

namespace fs = std::filesystem;

namespace {

using tevo::PatchUpdate;
using tevo::ReleasePatches;
using tevo::test::RandomBytes;
using tevo::test::ReadBytes;
using tevo::test::WriteBytes;

// The packed name the release tool gives `bytes`: CRC-32 above, size (and type 0) below.
int64_t PackedName(const std::vector<uint8_t>& bytes) {
  uint32_t crc = tevo::Crc::Compute(bytes.data(), bytes.size());
  // A checksum of 0 becomes 1, so the checksum part of a packed name is never zero.
  if (crc == 0) crc = 1;
  // Both values are widened to 64 bits before shifting; a 32-bit shift would lose the upper bits.
  return static_cast<int64_t>(uint64_t{crc} << tevo::ResPackHelper::ms_bitOffset |
                              uint64_t{static_cast<uint32_t>(bytes.size())} << tevo::ResPackHelper::ms_bitOffsetSize);
}

// The worker's job on its own: every check comes before the result reaches its name, and a
// failure leaves nothing under the new file's name or its temporary one.
TEST(PatchUpdateApply, EachCheckRefusesBeforeTheResultIsStored) {
  tevo::test::TempDir dir;
  const std::vector<uint8_t> before = RandomBytes(200'000, 1);
  std::vector<uint8_t> after = before;
  // XOR with a nonzero value changes each byte from 50,000 to 51,999, while the length stays
  // 200,000.
  for (size_t i = 0; i < 2000; ++i) after[50'000 + i] ^= 0x33;
  const std::vector<uint8_t> patchBytes = tevo::engine::BinaryPatch::Make(before, after);
  const ReleasePatches::Patch patch{PackedName(before), PackedName(after), patchBytes.size(),
                                    tevo::engine::Sha256(patchBytes)};
  const fs::path old = dir.path() / "old", patchFile = dir.path() / "patch", out = dir.path() / "new";

  struct Case {
    const char* what;
    // Gets this round's copies of the entry and digest; cases that spoil a file capture its path
    // instead.
    std::function<void(ReleasePatches::Patch&, ReleasePatches::Digest&)> damage;
    const char* reason;  // "" : stored
  };
  const Case cases[] = {
      {"a whole patch for a sound old file", [](auto&, auto&) {}, ""},
      {"an old file damaged in place",
       [&](auto&, auto&) {
         // One flipped bit keeps the size right, so only the checksum can tell, and the expected
         // text names CRC-32.
         std::vector<uint8_t> damaged = before;
         damaged[100] ^= 1;
         WriteBytes(old, damaged);
       },
       "the old file failed its check: its CRC-32"},
      {"an old file cut short", [&](auto&, auto&) { WriteBytes(old, {before.begin(), before.end() - 10}); },
       "the old file failed its check"},
      {"no old file", [&](auto&, auto&) { fs::remove(old); }, "the old file failed its check"},
      {"other bytes under the patch's name",
       [&](auto&, auto&) {
         std::vector<uint8_t> other = patchBytes;
         // The length still matches the entry, which leaves the digest to expose the change.
         other[other.size() / 2] ^= 1;
         WriteBytes(patchFile, other);
       },
       "the patch's SHA-256"},
      {"a result that is not the manifest's file", [](auto&, ReleasePatches::Digest& result) { result[0] ^= 1; },
       "the result is not the release manifest's file"},
  };
  for (const Case& c : cases) {
    // Each round starts from intact files, because earlier cases overwrite or remove them. The
    // first case also stores a result, which would fail the later checks that none exists.
    WriteBytes(old, before);
    WriteBytes(patchFile, patchBytes);
    fs::remove(out);
    ReleasePatches::Patch entry = patch;
    ReleasePatches::Digest result = tevo::engine::Sha256(after);
    // Runs after the files and copies are fresh, or its damage would be overwritten.
    c.damage(entry, result);
    const std::string failure = PatchUpdate::ApplyPatch(entry, old, patchFile, out, result);
    if (std::string(c.reason).empty()) {
      EXPECT_EQ(failure, "") << c.what;
      EXPECT_EQ(ReadBytes(out), after) << c.what;
    } else {
      EXPECT_NE(failure.find(c.reason), std::string::npos) << c.what << ": " << failure;
      EXPECT_FALSE(fs::exists(out)) << c.what;
    }
    EXPECT_FALSE(fs::exists(out.string() + ".patched")) << c.what;
  }
}

TEST(ReleasePatchesFormat, TheListReadsBackAndDamagedListsAreRefused) {
  ReleasePatches list;
  list.resVersion = 1002;
  // Given with old name 30 ahead of 10. To(20) must return 10 first, and the digest marked 9 must
  // move with its entry to index 1.
  list.patches = {{30, 20, 500, {}}, {10, 20, 400, {}}, {5, 7, 100, {}}};
  list.patches[0].sha256[0] = 9;
  std::vector<uint8_t> bytes = list.Encode();
  std::string why;
  const auto back = ReleasePatches::Decode(bytes, why);
  ASSERT_TRUE(back) << why;
  EXPECT_EQ(back->resVersion, 1002);
  ASSERT_EQ(back->To(20).size(), 2u);
  EXPECT_EQ(back->To(20)[0].oldName, 10);
  EXPECT_EQ(back->To(20)[1].sha256[0], 9);
  EXPECT_EQ(back->To(7).size(), 1u);
  EXPECT_TRUE(back->To(8).empty());

  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
  };
  std::vector<uint8_t> swapped = bytes;
  // Swaps bytes 16 to 71 with 72 to 127, two whole 56-byte records (three 8-byte numbers and a
  // 32-byte digest), so the length stays valid and only the order is wrong.
  std::swap_ranges(swapped.begin() + 16, swapped.begin() + 72, swapped.begin() + 72);
  std::vector<uint8_t> huge = bytes;
  // Byte 15 is the last one before the records, which start at 16.
  huge[15] = 0x7f;
  const Case cases[] = {
      {"empty", {}},
      {"another magic", std::vector<uint8_t>(bytes.size(), 'x')},
      {"cut short", {bytes.begin(), bytes.end() - 1}},
      {"a byte too many", [&] {
         auto longer = bytes;
         longer.push_back(0);
         return longer;
       }()},
      {"out of order", swapped},
      {"a count beyond the cap", huge},
  };
  for (const Case& c : cases) EXPECT_FALSE(ReleasePatches::Decode(c.bytes, why)) << c.what;

  // The version record names the list by size and digest; a plain record names none.
  std::vector<uint8_t> version(16, 1);
  EXPECT_FALSE(ReleasePatches::ReferenceIn(version));
  const std::vector<uint8_t> reference = ReleasePatches::ReferenceTo(bytes);
  // The reference follows the 16 plain bytes, so index 16, overwritten below, is its first byte.
  version.insert(version.end(), reference.begin(), reference.end());
  const auto named = ReleasePatches::ReferenceIn(version);
  ASSERT_TRUE(named);
  EXPECT_EQ(named->size, bytes.size());
  EXPECT_EQ(named->sha256, tevo::engine::Sha256(bytes));
  version[16] = 'X';
  EXPECT_FALSE(ReleasePatches::ReferenceIn(version));
}

}  // namespace
