// The background check of stored files, in-frame (one slice per poll on the test's thread, as on
// the virtual clock): a folder of files that are sound, flipped, cut, grown, emptied, missing or
// not files at all, checked by SHA-256, CRC-32 or length.

#include "engine/BackgroundHasher.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "common/TempDir.h"
#include "engine/CodeImage.h"

namespace tevo::engine {
namespace {

namespace fs = std::filesystem;
using Check = BackgroundHasher::Check;
using Verdict = BackgroundHasher::Verdict;

std::string Bytes(size_t size, char seed) {
  std::string bytes(size, '\0');
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(seed + i * 31 + (i >> 9));
  return bytes;
}

std::span<const uint8_t> Span(const std::string& bytes) {
  return {reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()};
}

struct StoredCase {
  const char* what;
  Check check;
  std::string expected;                // the file the release holds
  std::optional<std::string> onDisk;   // what the folder holds (nothing: missing)
  bool folder = false;                 // a folder stands at the name instead
  std::optional<Verdict> verdict;      // nothing: sound or missing
  const char* why = "";
};

std::vector<StoredCase> Cases() {
  const std::string big = Bytes(700 * 1024, 'a');  // several reads, more than one slice
  std::string flipped = big;
  flipped[flipped.size() / 2] ^= 0x01;
  std::string small = Bytes(1000, 'b');
  std::string smallFlipped = small;
  smallFlipped[0] ^= 0x40;
  return {
      {"sound by SHA-256", Check::Sha256, big, big, false, std::nullopt, ""},
      {"one bit flipped", Check::Sha256, big, flipped, false, Verdict::Damaged, "its SHA-256 differs"},
      {"cut short", Check::Sha256, small, small.substr(0, 999), false, Verdict::Damaged, "is 999 bytes, not 1000"},
      {"grown", Check::Sha256, small, small + "x", false, Verdict::Damaged, "is 1001 bytes, not 1000"},
      {"emptied", Check::Sha256, small, std::string(), false, Verdict::Damaged, "is 0 bytes, not 1000"},
      {"an empty file that is empty", Check::Sha256, std::string(), std::string(), false, std::nullopt, ""},
      {"missing", Check::Sha256, small, std::nullopt, false, std::nullopt, ""},
      {"sound by CRC-32", Check::Crc32, big, big, false, std::nullopt, ""},
      {"flipped, by CRC-32", Check::Crc32, small, smallFlipped, false, Verdict::Damaged, "its CRC-32 differs"},
      {"flipped, by length alone", Check::Size, small, smallFlipped, false, std::nullopt, ""},
      {"cut, by length alone", Check::Size, small, small.substr(1), false, Verdict::Damaged, "is 999 bytes, not 1000"},
      {"a folder at the name", Check::Sha256, small, std::nullopt, true, Verdict::Unreadable, "not a regular file"},
  };
}

class BackgroundHasherTest : public ::testing::Test {
 protected:
  std::string Folder() const { return dir.path().string() + "/"; }

  // Writes the cases under the names 1, 2, ... and returns their entries.
  std::vector<BackgroundHasher::Entry> Prepare(const std::vector<StoredCase>& cases) {
    std::vector<BackgroundHasher::Entry> entries;
    int64_t name = 0;
    for (const StoredCase& c : cases) {
      ++name;
      const fs::path path = dir.path() / std::to_string(name);
      if (c.folder) fs::create_directories(path / "inside");
      if (c.onDisk) std::ofstream(path, std::ios::binary) << *c.onDisk;
      BackgroundHasher::Entry entry;
      entry.name = name;
      entry.size = c.expected.size();
      entry.check = c.check;
      entry.crc32 = static_cast<uint32_t>(crc32(0, Span(c.expected).data(), static_cast<uInt>(c.expected.size())));
      entry.sha256 = Sha256(Span(c.expected));
      entries.push_back(entry);
    }
    return entries;
  }

  // Polls until the job has ended; returns the polls it took.
  int RunToEnd(BackgroundHasher& hasher, std::vector<BackgroundHasher::Finding>& found) {
    int polls = 1;
    while (!hasher.Poll(found) && polls < 10'000) ++polls;
    return polls;
  }

  test::TempDir dir;
};

TEST_F(BackgroundHasherTest, FindsEveryDamagedFileRemovesItAndLeavesTheRestAlone) {
  const std::vector<StoredCase> cases = Cases();
  BackgroundHasher hasher;
  hasher.set_inFrame(true);
  BackgroundHasher::Options options;
  options.sliceBytes = 256 * 1024;
  hasher.Start(Folder(), Prepare(cases), options);
  std::vector<BackgroundHasher::Finding> found;
  const int polls = RunToEnd(hasher, found);

  std::map<int64_t, BackgroundHasher::Finding> byName;
  for (const auto& finding : found) EXPECT_TRUE(byName.emplace(finding.name, finding).second) << finding.name;
  int64_t name = 0;
  for (const StoredCase& c : cases) {
    SCOPED_TRACE(c.what);
    ++name;
    const fs::path path = dir.path() / std::to_string(name);
    const auto finding = byName.find(name);
    if (!c.verdict) {
      EXPECT_EQ(finding, byName.end());
      EXPECT_EQ(fs::exists(path), c.onDisk.has_value()) << "a sound file stays";
      continue;
    }
    ASSERT_NE(finding, byName.end());
    EXPECT_EQ(finding->second.verdict, *c.verdict);
    EXPECT_EQ(finding->second.why, c.why);
    const bool damaged = *c.verdict == Verdict::Damaged;
    EXPECT_EQ(finding->second.removed, damaged);
    EXPECT_EQ(fs::exists(path), !damaged) << "only a damaged file is removed";
  }
  EXPECT_EQ(hasher.filesMissing(), 1);
  EXPECT_EQ(hasher.filesChecked(), static_cast<int64_t>(cases.size()) - 1);
  // The big files are read a slice per poll; the length of the others decides without a read.
  EXPECT_GE(polls, 3 * (700 / 256));
  EXPECT_GT(hasher.bytesHashed(), 2u * 700 * 1024);
  EXPECT_TRUE(hasher.Poll(found)) << "an ended job stays ended";
}

// A download renamed into place while the old file was being read: the old one was damaged, the
// new one is not what was read, and stays.
TEST_F(BackgroundHasherTest, AFileReplacedWhileItIsReadIsLeftAlone) {
  const std::string good = Bytes(600 * 1024, 'c');
  std::string bad = good;
  bad[100] ^= 1;
  const fs::path path = dir.path() / "7";
  std::ofstream(path, std::ios::binary) << bad;
  BackgroundHasher::Entry entry;
  entry.name = 7;
  entry.size = good.size();
  entry.check = Check::Sha256;
  entry.sha256 = Sha256(Span(good));
  BackgroundHasher hasher;
  hasher.set_inFrame(true);
  BackgroundHasher::Options options;
  options.sliceBytes = 256 * 1024;
  hasher.Start(Folder(), {entry}, options);
  std::vector<BackgroundHasher::Finding> found;
  ASSERT_FALSE(hasher.Poll(found));  // the first slice of the damaged file is read

  std::ofstream(dir.path() / "7.tmp", std::ios::binary) << good;
  fs::rename(dir.path() / "7.tmp", path);
  RunToEnd(hasher, found);
  EXPECT_TRUE(found.empty());
  std::ifstream in(path, std::ios::binary);
  EXPECT_TRUE(std::string(std::istreambuf_iterator<char>(in), {}) == good);
}

// On its own thread, as in a real run: the same findings arrive through the polls, and a hasher
// ended in the middle of its job (the game quits) stops and joins its thread.
TEST_F(BackgroundHasherTest, OnItsOwnThreadTheFindingsArriveThroughThePollsAndAnEndStopsIt) {
  const std::vector<StoredCase> cases = Cases();
  {
    BackgroundHasher hasher;
    BackgroundHasher::Options options;
    options.coreShare = 1.0;
    hasher.Start(Folder(), Prepare(cases), options);
    std::vector<BackgroundHasher::Finding> found;
    while (!hasher.Poll(found)) std::this_thread::yield();
    size_t expected = 0;
    for (const StoredCase& c : cases) expected += c.verdict.has_value();
    EXPECT_EQ(found.size(), expected);
    EXPECT_EQ(hasher.filesChecked() + hasher.filesMissing(), static_cast<int64_t>(cases.size()));
  }
  BackgroundHasher slow;
  BackgroundHasher::Options options;
  options.coreShare = 0.001;  // waits a thousand times its work after every slice
  options.sliceBytes = 256 * 1024;
  slow.Start(Folder(), Prepare(cases), options);
  std::vector<BackgroundHasher::Finding> found;
  EXPECT_FALSE(slow.Poll(found) && slow.filesChecked() == static_cast<int64_t>(cases.size()));
}

TEST_F(BackgroundHasherTest, WithoutRemovalADamagedFileIsOnlyReported) {
  const std::vector<StoredCase> cases = {Cases()[1]};
  BackgroundHasher hasher;
  hasher.set_inFrame(true);
  BackgroundHasher::Options options;
  options.removeDamaged = false;
  hasher.Start(Folder(), Prepare(cases), options);
  std::vector<BackgroundHasher::Finding> found;
  RunToEnd(hasher, found);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].verdict, Verdict::Damaged);
  EXPECT_FALSE(found[0].removed);
  EXPECT_TRUE(fs::exists(dir.path() / "1"));
}

}  // namespace
}  // namespace tevo::engine
