// The game state: metadata batches, the code bundle, the entry component and the retries, with
// real signed images in real bundles inside a package folder.

#include "update/GameState.h"
#include "update/ReleaseFloor.h"
#include "update/ResUpdateHelper.h"

#include <gtest/gtest.h>
#include <zip.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "boot/StateMachine.h"
#include "common/Files.h"
#include "common/LaunchFixture.h"
#include "config/CHelper.h"
#include "config/Crc.h"
#include "engine/CodeImage.h"
#include "engine/CodeRuntime.h"

namespace tevo {
namespace {

using engine::LogLevel;

const std::vector<std::string> kMetadata = {"AOTBase-dll",         "Tevo-CoreExt-dll", "Tevo-BundleIO-dll",
                                            "Tevo-EngineCore-dll", "Tevo-BaseLib-dll", "Tevo-Skeleton-dll"};
constexpr const char* kCode = "Game-dll";

std::vector<uint8_t> ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// A bundle: a zip archive holding one text asset.
std::string Bundle(const std::string& assetName, const std::vector<uint8_t>& bytes) {
  zip_source_t* out = zip_source_buffer_create(nullptr, 0, 0, nullptr);
  zip_source_keep(out);
  zip_t* archive = zip_open_from_source(out, ZIP_TRUNCATE, nullptr);
  zip_source_t* data = zip_source_buffer(archive, bytes.data(), bytes.size(), 0);
  zip_file_add(archive, assetName.c_str(), data, ZIP_FL_ENC_UTF_8);
  zip_close(archive);
  zip_source_open(out);
  zip_source_seek(out, 0, SEEK_END);
  const auto size = static_cast<size_t>(zip_source_tell(out));
  zip_source_seek(out, 0, SEEK_SET);
  std::string result(size, '\0');
  zip_source_read(out, result.data(), size);
  zip_source_close(out);
  zip_source_free(out);
  return result;
}

// A bundle holding several text assets, in this order.
std::string BundleOf(const std::vector<std::pair<std::string, std::vector<uint8_t>>>& assets) {
  zip_source_t* out = zip_source_buffer_create(nullptr, 0, 0, nullptr);
  zip_source_keep(out);
  zip_t* archive = zip_open_from_source(out, ZIP_TRUNCATE, nullptr);
  for (const auto& [name, bytes] : assets) {
    zip_file_add(archive, name.c_str(), zip_source_buffer(archive, bytes.data(), bytes.size(), 0), ZIP_FL_ENC_UTF_8);
  }
  zip_close(archive);
  zip_source_open(out);
  zip_source_seek(out, 0, SEEK_END);
  std::string result(static_cast<size_t>(zip_source_tell(out)), '\0');
  zip_source_seek(out, 0, SEEK_SET);
  zip_source_read(out, result.data(), result.size());
  zip_source_close(out);
  zip_source_free(out);
  return result;
}

std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

class GameStateTest : public test::LaunchFixture {
 protected:
  engine::EngineOptions Options() override {
    auto options = LaunchFixture::Options();
    options.buildSettings.Set("codeSigningPublicKey", keys.publicKeyHex);
    options.buildSettings.Set("codeBundle", kCode);
    std::string names;
    for (const auto& n : kMetadata) names += (names.empty() ? "" : ",") + n;
    options.buildSettings.Set("aotAssemblies", names);
    return options;
  }

  // Puts the six metadata bundles and the code bundle (the given module) into the package.
  void WriteRelease(const char* module) {
    std::vector<std::pair<int32_t, int64_t>> list;
    uint32_t tag = 1;
    auto add = [&](const std::string& name, const std::string& bundle) {
      const int64_t packed = Packed(0, static_cast<int32_t>(bundle.size()), tag++);
      list.emplace_back(Crc::GetCrc(Lower(name)), packed);
      stored[name] = std::to_string(packed);
      WritePackageEntry("assets/android/" + std::to_string(packed), bundle);
    };
    for (const auto& name : kMetadata) {
      const std::string payload = "metadata of " + name;
      add(name, Bundle(name, MetadataImage(payload, name)));
    }
    add(kCode, Bundle(kCode, Signed(ReadFile(module), engine::ImageKind::Module, kCode)));
    WritePackageEntry("builtin/version", VersionFile(1, 0, 1, 7));
    WritePackageEntry("builtin/7", FileList(list));
  }
  std::string BundlePath(const std::string& name) { return (packageDir() / "assets/android" / stored[name]).string(); }

  void Start() { Boot(R"({"useSdk": false, "useUpdate": false})"); }
  GameState* state() { return dynamic_cast<GameState*>(StateMachine::instance().activeState()); }
  size_t Awakes(const std::string& fullName) {
    size_t n = 0;
    for (const auto& e : log.entries()) n += e.message == "module component awake: " + fullName ? 1 : 0;
    return n;
  }

  // The signed image WriteRelease puts into the bundle `name` (signatures are deterministic).
  std::vector<uint8_t> ImageOf(const std::string& name, const char* module = TEVO_GAME_MODULE_ONE_MAIN) {
    if (name == kCode) return Signed(ReadFile(module), engine::ImageKind::Module, kCode);
    return MetadataImage("metadata of " + name, name);
  }
  // Named for the bundle `bundle` and the package's release, as the release tool signs them.
  std::vector<uint8_t> Signed(std::span<const uint8_t> payload, engine::ImageKind kind, const std::string& bundle,
                              int32_t resVersion = kResVersion) {
    return engine::SignImage(payload, kind, {Lower(bundle), resVersion}, keys.secretKeyHex);
  }
  std::vector<uint8_t> MetadataImage(const std::string& payload, const std::string& bundle) {
    return Signed({reinterpret_cast<const uint8_t*>(payload.data()), payload.size()}, engine::ImageKind::Metadata,
                  bundle);
  }
  static constexpr int32_t kResVersion = 7;
  void ReplaceBundle(const std::string& name, const std::string& bundle) {
    std::ofstream(BundlePath(name), std::ios::binary | std::ios::trunc) << bundle;
  }
  engine::SigningKeys keys = engine::GenerateSigningKeys();
  std::map<std::string, std::string> stored;
};

TEST_F(GameStateTest, ACleanStartHandsOverSixMetadataImagesThenAttachesOneMainBase) {
  WriteRelease(TEVO_GAME_MODULE_ONE_MAIN);
  Start();
  StepFrames(10);
  ASSERT_NE(state(), nullptr);
  EXPECT_EQ(engine::HotUpdateRuntime::loadedMetadata().size(), 6u);
  EXPECT_EQ(engine::CodeRuntime::loadedAssemblies().size(), 1u);
  EXPECT_EQ(Awakes("Game.MainBase"), 1u);
  EXPECT_EQ(Awakes("Game.Helper"), 0u);
  EXPECT_EQ(state()->repeatNum(), 3);
  EXPECT_EQ(log.Count(LogLevel::Error), 0u);
}

TEST_F(GameStateTest, ABundleMissingAtFirstIsRetriedAloneAndTheCodeFollowsIt) {
  WriteRelease(TEVO_GAME_MODULE_ONE_MAIN);
  const std::string path = BundlePath("Tevo-BaseLib-dll");
  std::filesystem::rename(path, path + ".away");
  Start();
  StepFrames(3);  // the first batch runs, one bundle fails, retries every frame
  EXPECT_EQ(Awakes("Game.MainBase"), 0u);
  EXPECT_TRUE(log.Contains(LogLevel::Error, "GameState RequestAssembly Error : tevo-baselib-dll"));
  std::filesystem::rename(path + ".away", path);
  StepFrames(3);
  EXPECT_EQ(engine::HotUpdateRuntime::loadedMetadata().size(), 6u);
  EXPECT_EQ(Awakes("Game.MainBase"), 1u);
  EXPECT_EQ(state()->remainNum(), 0);  // the last batch held that bundle alone
  EXPECT_LT(state()->repeatNum(), 3);
}

TEST_F(GameStateTest, ARefusedImageNeverLoadsAndIsReportedFromTheFourthBatchOn) {
  WriteRelease(TEVO_GAME_MODULE_ONE_MAIN);
  // One byte of the signed image changed (same length, so the bundle itself still opens).
  const std::string name = "Tevo-Skeleton-dll";
  const std::string payload = "metadata of " + name;
  auto image = MetadataImage(payload, name);
  image.back() ^= 1;
  std::ofstream(BundlePath(name), std::ios::binary) << Bundle(name, image);
  Start();
  StepFrames(2);
  const size_t early = log.Count(LogLevel::Error);
  StepFrames(10);
  EXPECT_EQ(Awakes("Game.MainBase"), 0u);
  EXPECT_LE(state()->repeatNum(), 0);
  EXPECT_GT(log.Count(LogLevel::Error), early + 5);  // a line per failure once shown to the player
  EXPECT_TRUE(log.Contains(LogLevel::Error, "GameState RequestAssembly Error : tevo-skeleton-dll, Msg = metadata refused"));
}

TEST_F(GameStateTest, ACodeBundleWithoutMainBaseLoadsAndStartsNothing) {
  WriteRelease(TEVO_GAME_MODULE_NO_MAIN);
  Start();
  StepFrames(10);
  EXPECT_EQ(engine::CodeRuntime::loadedAssemblies().size(), 1u);
  EXPECT_EQ(Awakes("Game.Helper"), 0u);
  EXPECT_EQ(log.Count(LogLevel::Error), 0u);
}

TEST_F(GameStateTest, OfTwoMainBaseTypesOnlyTheFirstIsAttached) {
  WriteRelease(TEVO_GAME_MODULE_TWO_MAINS);
  Start();
  StepFrames(10);
  EXPECT_EQ(Awakes("Alpha.MainBase"), 1u);
  EXPECT_EQ(Awakes("Beta.MainBase"), 0u);
}

TEST_F(GameStateTest, FileUrlsPreferTheDownloadFolderThenThePackageThenTheCdn) {
  WriteRelease(TEVO_GAME_MODULE_ONE_MAIN);
  Start();
  const auto unknown = GameState::GetFileUrl("nobody-knows-me");
  EXPECT_EQ(unknown.url, "nobody-knows-me");
  EXPECT_FALSE(unknown.succ);
  EXPECT_FALSE(unknown.contain);
  EXPECT_EQ(unknown.crc, "0");

  const std::string code = Lower(kCode);
  const auto packaged = GameState::GetFileUrl(code);
  EXPECT_TRUE(packaged.succ && packaged.contain);
  EXPECT_EQ(packaged.url, "jar:file://" + packageDir().string() + "!assets/android/" + stored[kCode]);

  std::ofstream(CHelper::persistentPathPlatform() + stored[kCode]) << "downloaded";
  EXPECT_EQ(GameState::GetFileUrl(code).url, CHelper::persistentPathPlatform() + stored[kCode]);
}

// Well signed images that are not the ones to load in their place: the metadata image of another
// bundle, the code of a release older than the device's floor, and images of the older form, which
// name neither. None is loaded on any try, and the log says why.
struct MisplacedImage {
  const char* what;
  const char* bundle;
  enum { OtherBundle, OlderRelease, Unnamed } image;
  const char* reason;
};

class GameStateMisplacedImageTest : public GameStateTest, public ::testing::WithParamInterface<MisplacedImage> {};

TEST_P(GameStateMisplacedImageTest, NeverLoadsAndTheLogSaysWhy) {
  const MisplacedImage& c = GetParam();
  WriteRelease(TEVO_GAME_MODULE_ONE_MAIN);
  const bool code = std::string(c.bundle) == kCode;
  const std::vector<uint8_t> payload = code ? ReadFile(TEVO_GAME_MODULE_ONE_MAIN)
                                            : [&] {
                                                const std::string text = std::string("metadata of ") + c.bundle;
                                                return std::vector<uint8_t>(text.begin(), text.end());
                                              }();
  const auto kind = code ? engine::ImageKind::Module : engine::ImageKind::Metadata;
  std::vector<uint8_t> image;
  switch (c.image) {
    case MisplacedImage::OtherBundle: image = Signed(payload, kind, "tevo-skeleton-dll"); break;
    case MisplacedImage::OlderRelease: image = Signed(payload, kind, c.bundle, kResVersion - 1); break;
    case MisplacedImage::Unnamed: image = engine::SignImage(payload, kind, keys.secretKeyHex); break;
  }
  ReplaceBundle(c.bundle, BundleOf({{Lower(c.bundle), image}}));
  Start();
  StepFrames(12);
  EXPECT_EQ(Awakes("Game.MainBase"), 0u);
  EXPECT_TRUE(engine::CodeRuntime::loadedAssemblies().empty());
  EXPECT_TRUE(log.Contains(LogLevel::Error,
                           "GameState RequestAssembly Error : " + Lower(c.bundle) + ", Msg = " + c.reason));
  if (!code) {
    EXPECT_EQ(engine::HotUpdateRuntime::loadedMetadata().size(), 5u);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Images, GameStateMisplacedImageTest,
    ::testing::Values(
        MisplacedImage{"MetadataOfAnotherBundle", "Tevo-BaseLib-dll", MisplacedImage::OtherBundle,
                       "metadata refused: the image was signed for bundle tevo-skeleton-dll, not tevo-baselib-dll"},
        MisplacedImage{"CodeOfAnOlderRelease", kCode, MisplacedImage::OlderRelease,
                       "code refused: the image of resource version 6 refused: older than 7"},
        MisplacedImage{"UnnamedCode", kCode, MisplacedImage::Unnamed,
                       "code refused: the image names no bundle and no release"},
        MisplacedImage{"UnnamedMetadata", "Tevo-BaseLib-dll", MisplacedImage::Unnamed,
                       "metadata refused: the image names no bundle and no release"}),
    [](const auto& param) { return std::string(param.param.what); });

// The floor stored in the data folder refuses the package's own images once the device has run a
// newer release.
TEST_F(GameStateTest, AStoredFloorAboveThePackageRefusesThePackagesImages) {
  WriteRelease(TEVO_GAME_MODULE_ONE_MAIN);
  Start();
  std::ofstream(engine::Engine::Get().application().persistentDataPath() / ReleaseFloor::kFileName) << kResVersion + 1;
  StepFrames(12);
  EXPECT_EQ(Awakes("Game.MainBase"), 0u);
  EXPECT_TRUE(log.Contains(LogLevel::Error, "refused: older than 8, the newest release this device has run"));
}

// A bundle whose first text asset is a good image and whose second is refused (one byte of the
// same image changed), for the code bundle and for a metadata bundle.
class GameStatePartlyRefusedBundleTest : public GameStateTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(GameStatePartlyRefusedBundleTest, NothingOfTheBundleIsLoadedOnAnyTry) {
  WriteRelease(TEVO_GAME_MODULE_ONE_MAIN);
  const std::string name = GetParam();
  const bool code = name == kCode;
  const std::vector<uint8_t> good = ImageOf(name);
  std::vector<uint8_t> refused = good;
  refused.back() ^= 1;
  ReplaceBundle(name, BundleOf({{name, good}, {name + "-more", refused}}));
  const size_t memoryFiles = test::OpenMemoryFiles();
  Start();
  StepFrames(30);  // the first try and a dozen retries
  EXPECT_EQ(Awakes("Game.MainBase"), 0u);
  EXPECT_TRUE(engine::CodeRuntime::loadedAssemblies().empty());
  EXPECT_EQ(test::OpenMemoryFiles(), memoryFiles);
  EXPECT_EQ(engine::HotUpdateRuntime::loadedMetadata().size(), code ? 6u : 5u);
  EXPECT_TRUE(log.Contains(LogLevel::Error, "GameState RequestAssembly Error : " + Lower(name) + ", Msg = " +
                                                (code ? "code refused" : "metadata refused")));
}

INSTANTIATE_TEST_SUITE_P(Bundles, GameStatePartlyRefusedBundleTest, ::testing::Values(kCode, "Tevo-BaseLib-dll"),
                         [](const auto& param) { return std::string(param.param == kCode ? "Code" : "Metadata"); });

// Ways the code comes to be loaded more than once in a start: a code bundle holding the module
// twice, and a metadata bundle holding two images, which hands over one image more than the batch
// counts and so requests the code bundle twice.
class GameStateLoadedTwiceTest : public GameStateTest, public ::testing::WithParamInterface<bool> {};

TEST_P(GameStateLoadedTwiceTest, TheModuleLoadsOnceAndMainBaseIsAttachedOnce) {
  WriteRelease(TEVO_GAME_MODULE_ONE_MAIN);
  if (GetParam()) {
    ReplaceBundle(kCode, BundleOf({{kCode, ImageOf(kCode)}, {std::string(kCode) + "-copy", ImageOf(kCode)}}));
  } else {
    const std::string name = "Tevo-Skeleton-dll";
    ReplaceBundle(name, BundleOf({{name, ImageOf(name)}, {name + "-more", MetadataImage("more metadata", name)}}));
  }
  const size_t memoryFiles = test::OpenMemoryFiles();
  Start();
  StepFrames(10);
  EXPECT_EQ(Awakes("Game.MainBase"), 1u);
  EXPECT_EQ(engine::CodeRuntime::loadedAssemblies().size(), 1u);
  EXPECT_EQ(test::OpenMemoryFiles(), memoryFiles + 1);
  EXPECT_EQ(log.Count(LogLevel::Error), 0u);
}

INSTANTIATE_TEST_SUITE_P(Ways, GameStateLoadedTwiceTest, ::testing::Bool(), [](const auto& param) {
  return std::string(param.param ? "ModuleTwiceInTheCodeBundle" : "CodeBundleRequestedTwice");
});

// A bundle of the download folder whose bytes are damaged, for the code bundle (a byte of its
// archive flipped: a failed CRC) and for a metadata bundle (a byte of its image changed inside a
// whole archive: a bad signature). The CDN serves it damaged once more, then whole.
struct DamagedDownload {
  const char* name;
  const char* bundle;
  bool signature;  // the image is changed, not the archive
  friend void PrintTo(const DamagedDownload& damage, std::ostream* out) { *out << damage.name; }
};

class GameStateDamagedDownloadTest : public GameStateTest, public ::testing::WithParamInterface<DamagedDownload> {
 protected:
  std::string Damaged(const std::string& name, const std::string& good) {
    if (!GetParam().signature) {
      std::string bad = good;
      bad[bad.size() / 2] ^= 0x5a;
      return bad;
    }
    std::vector<uint8_t> image = ImageOf(name);
    image.back() ^= 1;
    return Bundle(name, image);
  }
};

TEST_P(GameStateDamagedDownloadTest, IsRemovedFetchedAgainAndLoadedOnceStored) {
  WriteRelease(TEVO_GAME_MODULE_ONE_MAIN);
  const std::string name = GetParam().bundle;
  const std::string good = test::ReadFile(BundlePath(name));
  const std::string bad = Damaged(name, good);
  ASSERT_NE(bad, good);
  const std::string url = "http://cdn.test/android/Resources/" + stored[name];
  http->On(url, test::ScriptedHttpBackend::Body(bad));
  http->On(url, test::ScriptedHttpBackend::Body(good));
  const std::filesystem::path downloaded = data.path() / "data/tevo/android" / stored[name];
  std::filesystem::create_directories(downloaded.parent_path());
  test::WriteFile(downloaded, bad);
  Boot(R"({"useSdk": false, "useUpdate": false, "cdnUrl": "http://cdn.test/"})");
  ASSERT_EQ(CHelper::persistentPathPlatform() + stored[name], downloaded.string());

  for (int frame = 0; frame < 120 && Awakes("Game.MainBase") == 0; ++frame) StepFrames(1);
  EXPECT_EQ(Awakes("Game.MainBase"), 1u);
  EXPECT_EQ(engine::HotUpdateRuntime::loadedMetadata().size(), 6u);
  EXPECT_EQ(http->CountRequests(url), 2u) << "fetched again, and again when it came damaged";
  EXPECT_EQ(test::ReadFile(downloaded), good);
  size_t reported = 0;
  for (const auto& e : log.entries()) {
    reported += e.message.find("GameState RequestAssembly Error : " + Lower(name) + ", Msg = ") != std::string::npos;
  }
  EXPECT_EQ(reported, 1u) << "the reason is logged once";
}

INSTANTIATE_TEST_SUITE_P(Damages, GameStateDamagedDownloadTest,
                         ::testing::Values(DamagedDownload{"CodeBundleFailingItsCrc", kCode, false},
                                           DamagedDownload{"MetadataBundleWithABadSignature", "Tevo-BaseLib-dll", true}),
                         [](const auto& param) { return std::string(param.param.name); });

// The same, with the durable save on the writer's thread as on a device: the bundle fetched again
// is loaded only once its save has been heard of, in a later frame, and then whole.
TEST_F(GameStateTest, ABundleFetchedAgainIsSavedOffTheFrameAndLoadedOnceItIsStored) {
  WriteRelease(TEVO_GAME_MODULE_ONE_MAIN);
  const std::string good = test::ReadFile(BundlePath(kCode));
  std::string bad = good;
  bad[bad.size() / 2] ^= 0x5a;
  const std::string url = "http://cdn.test/android/Resources/" + stored[kCode];
  http->On(url, test::ScriptedHttpBackend::Body(good));
  const std::filesystem::path downloaded = data.path() / "data/tevo/android" / stored[kCode];
  std::filesystem::create_directories(downloaded.parent_path());
  test::WriteFile(downloaded, bad);
  Boot(R"({"useSdk": false, "useUpdate": false, "cdnUrl": "http://cdn.test/"})");
  engine::BackgroundWriter& writer = ResUpdateHelper::instance().writer();
  writer.set_inFrame(false);

  int fetchedAt = -1;
  for (int frame = 0; frame < 120 && Awakes("Game.MainBase") == 0; ++frame) {
    StepFrames(1);
    if (fetchedAt < 0 && http->CountRequests(url) == 1) fetchedAt = frame;
    // The save ends on the writer's thread; its completion waits for a later frame's poll.
    writer.Drain();
  }
  ASSERT_GE(fetchedAt, 0);
  EXPECT_EQ(Awakes("Game.MainBase"), 1u);
  EXPECT_EQ(http->CountRequests(url), 1u);
  EXPECT_EQ(test::ReadFile(downloaded), good);
  EXPECT_TRUE(writer.IsIdle());
}

TEST_F(GameStateTest, ADamagedBundleOfThePackageIsLeftInPlaceAndRetried) {
  WriteRelease(TEVO_GAME_MODULE_ONE_MAIN);
  std::string bad = test::ReadFile(BundlePath(kCode));
  bad[bad.size() / 2] ^= 0x5a;
  test::WriteFile(BundlePath(kCode), bad);
  Boot(R"({"useSdk": false, "useUpdate": false, "cdnUrl": "http://cdn.test/"})");
  StepFrames(20);
  EXPECT_EQ(Awakes("Game.MainBase"), 0u);
  EXPECT_TRUE(http->requests().empty());
  EXPECT_EQ(test::ReadFile(BundlePath(kCode)), bad);
  EXPECT_TRUE(log.Contains(LogLevel::Error, "GameState RequestAssembly Error : " + Lower(kCode)));
}

}  // namespace
}  // namespace tevo
