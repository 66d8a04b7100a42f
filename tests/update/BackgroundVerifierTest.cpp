// Background verification through the boot on the virtual clock: a start-up update whose CDN list
// names two files that the device has stored already, one of them with a flipped byte, which a
// start does not notice. Checked afterwards, the damaged one is removed, fetched again and stored
// whole; the sound one is left alone.

#include "update/BackgroundVerifier.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <unordered_map>

#include "boot/GlobalAOT.h"
#include "common/LaunchFixture.h"
#include "config/CHelper.h"
#include "config/Crc.h"
#include "update/ReleaseManifest.h"
#include "update/ResPackHelper.h"
#include "update/ResUpdateHelper.h"

namespace tevo {
namespace {

namespace fs = std::filesystem;
using Http = test::ScriptedHttpBackend;
using Check = engine::BackgroundHasher::Check;

const std::string kCdn = "http://cdn.test/android/";

uint32_t CrcOf(const std::string& bytes) {
  return Crc::Compute(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
}

class BackgroundVerifierTest : public test::LaunchFixture {
 protected:
  engine::EngineOptions Options() override {
    auto options = LaunchFixture::Options();
    options.buildSettings.Set("contentCrc", "1");
    return options;
  }

  fs::path Folder() const { return data.path() / "data" / "tevo" / "android"; }
  void Put(int64_t name, const std::string& bytes) {
    fs::create_directories(Folder());
    std::ofstream(Folder() / ResPackHelper::StoredName(name), std::ios::binary) << bytes;
  }
  std::string Stored(int64_t name) const {
    std::ifstream in(Folder() / ResPackHelper::StoredName(name), std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
  }

  // The update to a release of `sound` and `damaged`, both on the device already.
  void UpdateWithBothStored() {
    WritePackageEntry("builtin/version", VersionFile(1, 0, 1, 1));
    WritePackageEntry("builtin/1", FileList({{9, packaged}}));
    http->On(kCdn + "version", Http::Body(VersionFile(1, 0, 1, 2)));
    http->On(kCdn + "2", Http::Body(FileList({{1, sound}, {2, damaged}, {9, packaged}})));
    http->On(kCdn + "Resources/" + ResPackHelper::StoredName(damaged), Http::Body(goodBytes));
    Put(sound, soundBytes);
    std::string flipped = goodBytes;
    flipped[3] ^= 0x10;
    Put(damaged, flipped);
    GlobalAOT::set_initSdk(true);
    http->On("https://config.test/config/android4/varnek_urls.txt", Http::Body("ResDownLoadDev=http://cdn.test/\n"));
    Boot(R"({"useSdk": true, "version": 9999, "useUpdate": true})");
    for (int i = 0; i < 600 && !ResUpdateHelper::instance().CheckIsFinish(); ++i) StepFrames(1);
  }

  const std::string soundBytes = "sound file", goodBytes = "the good content";
  const int64_t sound = Packed(0, static_cast<int32_t>(soundBytes.size()), CrcOf(soundBytes));
  const int64_t damaged = Packed(0, static_cast<int32_t>(goodBytes.size()), CrcOf(goodBytes));
  const int64_t packaged = Packed(0, 4, 3);
  BackgroundVerifier& verifier = BackgroundVerifier::instance();
};

TEST_F(BackgroundVerifierTest, ADamagedInstalledFileIsRemovedFetchedAgainAndStoredWhole) {
  UpdateWithBothStored();
  ASSERT_TRUE(ResUpdateHelper::instance().CheckIsFinish());
  EXPECT_EQ(ResPackHelper::instance().total(), 0) << "the start took both files for stored";
  // The game's code has not taken over: nothing is read yet.
  EXPECT_EQ(verifier.phase(), BackgroundVerifier::Phase::Waiting);

  verifier.Start(CHelper::persistentPathPlatform(),
                 BackgroundVerifier::EntriesOf(nullptr, ResPackHelper::instance().cdnFiles(), true), {}, true);
  for (int i = 0; i < 600 && (verifier.phase() != BackgroundVerifier::Phase::Done || verifier.fetchedAgain() == 0); ++i) {
    StepFrames(1);
  }
  EXPECT_EQ(verifier.phase(), BackgroundVerifier::Phase::Done);
  EXPECT_EQ(verifier.damaged(), 1);
  EXPECT_EQ(verifier.fetchedAgain(), 1);
  EXPECT_EQ(Stored(damaged), goodBytes);
  EXPECT_EQ(Stored(sound), soundBytes);
  EXPECT_TRUE(log.Contains(engine::LogLevel::Error, ResPackHelper::StoredName(damaged) +
                                                        " was damaged (its CRC-32 differs); removed, fetched again"));
  EXPECT_TRUE(log.Contains(engine::LogLevel::Info, "BackgroundVerifier checked 2 files"));
}

TEST(BackgroundVerifierEntries, TheManifestGivesSha256sTheListCrcsOrLengthsAndPackagedFilesAreLeftOut) {
  ReleaseManifest manifest;
  const int64_t a = test::LaunchFixture::Packed(0, 10, 0xAAAA), b = test::LaunchFixture::Packed(3, 20, 0xBBBB);
  manifest.files = {{a, {}}, {b, {}}};
  manifest.files[1].sha256[0] = 7;
  const auto signedEntries = BackgroundVerifier::EntriesOf(&manifest, {}, false);
  ASSERT_EQ(signedEntries.size(), 2u);
  EXPECT_EQ(signedEntries[1].name, b);
  EXPECT_EQ(signedEntries[1].size, 20u);
  EXPECT_EQ(signedEntries[1].check, Check::Sha256);
  EXPECT_EQ(signedEntries[1].sha256[0], 7);

  // Two keys of one content are one file; a content whose CRC-32 the name gives as 1 may also
  // be 0, so its length alone is checked.
  const int64_t one = test::LaunchFixture::Packed(0, 5, 1);
  const std::unordered_map<int32_t, int64_t> list = {{1, b}, {2, a}, {3, a}, {4, one}, {5, 0}};
  const auto crcEntries = BackgroundVerifier::EntriesOf(nullptr, list, true);
  ASSERT_EQ(crcEntries.size(), 3u);
  EXPECT_EQ(crcEntries[0].name, one);
  EXPECT_EQ(crcEntries[0].check, Check::Size);
  EXPECT_EQ(crcEntries[1].name, a);
  EXPECT_EQ(crcEntries[1].check, Check::Crc32);
  EXPECT_EQ(crcEntries[1].crc32, 0xAAAAu);
  EXPECT_EQ(crcEntries[2].name, b);
  for (const auto& entry : BackgroundVerifier::EntriesOf(nullptr, list, false)) EXPECT_EQ(entry.check, Check::Size);
}

}  // namespace
}  // namespace tevo
