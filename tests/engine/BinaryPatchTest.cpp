/*
 * Makes a patch between two byte buffers, applies it to files in a temporary folder and compares
 * what comes out with the wanted content. The fixture builds both contents and writes the old one
 * and the patch to disk before each test. The tests then cover the round trip, an empty side, and
 * damaged inputs, where the error text has to name the reason.
 */
#include "engine/BinaryPatch.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "common/Files.h"
#include "common/TempDir.h"
#include "engine/CodeImage.h"

namespace fs = std::filesystem;
using tevo::engine::BinaryPatch;
using tevo::test::RandomBytes;
using tevo::test::ReadBytes;
using tevo::test::WriteBytes;

namespace {

class BinaryPatchTest : public ::testing::Test {
 protected:
  // Small segments and reach, so that a file of a few hundred kilobytes spans several segments.
  static constexpr uint32_t kSegment = 64 * 1024;
  static constexpr uint32_t kReach = 32 * 1024;

  // Ends with 300,000 + 5,000 + 20,000 = 325,000 new bytes.
  BinaryPatchTest() : before(RandomBytes(300'000, 1)), after(before) {
    // Changed in place, an insertion that shifts the rest, and a new tail.
    for (size_t i = 0; i < 3000; ++i) after[70'000 + i] ^= 0x5a;
    const std::vector<uint8_t> inserted = RandomBytes(5000, 2);
    // Old byte 200,000 now stands at 205,000, so the last 100,000 old bytes match only at a
    // shifted offset.
    after.insert(after.begin() + 200'000, inserted.begin(), inserted.end());
    const std::vector<uint8_t> tail = RandomBytes(20'000, 3);
    after.insert(after.end(), tail.begin(), tail.end());
    patch = BinaryPatch::Make(before, after, 3, kSegment, kReach);
    WriteBytes(dir.path() / "old", before);
    WriteBytes(dir.path() / "patch", patch);
  }

  tevo::test::TempDir dir;
  // The order of declaration matters: `after` is initialised as a copy of `before`, which must be
  // built first.
  std::vector<uint8_t> before, after, patch;
};

TEST_F(BinaryPatchTest, ThePatchTurnsTheOldContentIntoTheNewAndIsSmall) {
  // The limit is 32,000 bytes, so a patch that carried the 100,000 shifted bytes again would fail
  // here.
  EXPECT_LT(patch.size(), 3000u + 5000 + 20'000 + 4000) << "the changed bytes and little else";
  const BinaryPatch::Result result = BinaryPatch::Apply(dir.path() / "old", dir.path() / "patch", dir.path() / "new");
  ASSERT_EQ(result.error, "");
  EXPECT_EQ(result.size, after.size());
  EXPECT_EQ(ReadBytes(dir.path() / "new"), after);
  EXPECT_EQ(result.sha256, tevo::engine::Sha256(after));
}

TEST_F(BinaryPatchTest, EmptyContentsOnEitherSideApply) {
  // With nothing old to copy from, the patch alone has to yield all 325,000 bytes; the other way
  // round, the result is an empty file.
  for (const auto& [from, to] : {std::pair{std::vector<uint8_t>{}, after}, std::pair{before, std::vector<uint8_t>{}}}) {
    WriteBytes(dir.path() / "from", from);
    WriteBytes(dir.path() / "p", BinaryPatch::Make(from, to));
    const BinaryPatch::Result result = BinaryPatch::Apply(dir.path() / "from", dir.path() / "p", dir.path() / "to");
    ASSERT_EQ(result.error, "");
    EXPECT_EQ(ReadBytes(dir.path() / "to"), to);
  }
}

// Every fault ends in a refusal with a reason, never in a result that looks whole.
TEST_F(BinaryPatchTest, ADamagedPatchOrAnotherOldFileIsRefused) {
  struct Case {
    const char* what;
    // Changes only the files on disk; `before` and `patch` stay whole, so the loop can restore
    // both for the next case.
    std::function<void()> damage;
    const char* reason;
  };
  const Case cases[] = {
      {"a patch cut short", [&] { WriteBytes(dir.path() / "patch", {patch.begin(), patch.end() - 100}); }, "cut short"},
      {"a patch cut inside its header", [&] { WriteBytes(dir.path() / "patch", {patch.begin(), patch.begin() + 20}); },
       "not a patch"},
      {"bytes after the last segment",
       [&] {
         std::vector<uint8_t> longer = patch;
         longer.push_back(0);
         WriteBytes(dir.path() / "patch", longer);
       },
       "after the last segment"},
      {"a damaged frame",
       [&] {
         std::vector<uint8_t> damaged = patch;
         damaged[damaged.size() / 2] ^= 0xff;
         WriteBytes(dir.path() / "patch", damaged);
       },
       "refused"},
      {"an old file of another size", [&] { WriteBytes(dir.path() / "old", {before.begin(), before.end() - 1}); }, "bytes, the patch is for"},
      {"an old file with other bytes",
       [&] {
         std::vector<uint8_t> other = before;
         // The size stays right and the byte lies outside the edited range 70,000 to 72,999, so
         // only a check of the content can notice it.
         other[100'000] ^= 1;
         WriteBytes(dir.path() / "old", other);
       },
       "refused"},
      {"a header asking for a huge segment",
       [&] {
         std::vector<uint8_t> huge = patch;
         huge[27] = 0x7f;
         WriteBytes(dir.path() / "patch", huge);
       },
       "beyond what a patch may ask"},
  };
  for (const Case& c : cases) {
    WriteBytes(dir.path() / "old", before);
    WriteBytes(dir.path() / "patch", patch);
    c.damage();
    const BinaryPatch::Result result = BinaryPatch::Apply(dir.path() / "old", dir.path() / "patch", dir.path() / "new");
    // An empty error contains none of the reasons, so a patch that applies without complaint fails
    // here too.
    EXPECT_NE(result.error.find(c.reason), std::string::npos) << c.what << ": " << result.error;
  }
  EXPECT_NE(BinaryPatch::Apply(dir.path() / "missing", dir.path() / "patch", dir.path() / "new").error, "");
}

}  // namespace
