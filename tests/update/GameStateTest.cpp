// The game state: metadata batches, the code bundle, the entry component and the retries, with
// real signed images in real bundles inside a package folder.

#include "update/GameState.h"
#include "update/ReleaseFloor.h"
#include "update/ReleaseManifest.h"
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
// `level`: the deflate level of the asset, 0 for the library's default.
std::string Bundle(const std::string& assetName, const std::vector<uint8_t>& bytes, int level = 0) {
  zip_source_t* out = zip_source_buffer_create(nullptr, 0, 0, nullptr);
  zip_source_keep(out);
  zip_t* archive = zip_open_from_source(out, ZIP_TRUNCATE, nullptr);
  zip_source_t* data = zip_source_buffer(archive, bytes.data(), bytes.size(), 0);
  const zip_int64_t index = zip_file_add(archive, assetName.c_str(), data, ZIP_FL_ENC_UTF_8);
  if (level > 0 && index >= 0) zip_set_file_compression(archive, static_cast<zip_uint64_t>(index), ZIP_CM_DEFLATE, level);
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
  // Named for the bundle `bundle` and its content, as the release tool signs them.
  std::vector<uint8_t> Signed(std::span<const uint8_t> payload, engine::ImageKind kind, const std::string& bundle) {
    return engine::SignImage(payload, kind, Lower(bundle), keys.secretKeyHex);
  }
  // The image of the older form that named one release, `resVersion`, as the tool of that form
  // signed it: magic, signature, kind, name length, name, resource version, payload.
  std::vector<uint8_t> SignedForRelease(std::span<const uint8_t> payload, engine::ImageKind kind,
                                        const std::string& bundle, int32_t resVersion) {
    const std::string name = Lower(bundle);
    const std::string_view magic = "TEVOIMG2";
    std::vector<uint8_t> header;  // everything the signature covers but the payload
    header.reserve(magic.size() + 2 + name.size() + 4);
    header.insert(header.end(), magic.begin(), magic.end());
    header.push_back(static_cast<uint8_t>(kind));
    header.push_back(static_cast<uint8_t>(name.size()));
    header.insert(header.end(), name.begin(), name.end());
    for (int i = 0; i < 4; ++i) header.push_back(static_cast<uint8_t>(static_cast<uint32_t>(resVersion) >> (8 * i)));
    std::vector<uint8_t> message = header;
    message.insert(message.end(), payload.begin(), payload.end());
    const std::vector<uint8_t> signature = engine::SignDetached(message, keys.secretKeyHex);
    std::vector<uint8_t> image;
    image.reserve(message.size() + signature.size());
    image.insert(image.end(), magic.begin(), magic.end());
    image.insert(image.end(), signature.begin(), signature.end());
    image.insert(image.end(), message.begin() + static_cast<std::ptrdiff_t>(magic.size()), message.end());
    return image;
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
// bundle, and images of the older forms, which name no content (one named a release, one nothing).
// None is loaded on any try, and the log says why.
struct MisplacedImage {
  const char* what;
  const char* bundle;
  enum { OtherBundle, ReleaseForm, Unnamed } image;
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
    case MisplacedImage::ReleaseForm: image = SignedForRelease(payload, kind, c.bundle, kResVersion); break;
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
        MisplacedImage{"CodeOfTheOlderReleaseForm", kCode, MisplacedImage::ReleaseForm,
                       "code refused: the image names a release, not its content (an image of the older form "
                       "TEVOIMG2)"},
        MisplacedImage{"UnnamedCode", kCode, MisplacedImage::Unnamed,
                       "code refused: the image names no bundle and no release"},
        MisplacedImage{"UnnamedMetadata", "Tevo-BaseLib-dll", MisplacedImage::Unnamed,
                       "metadata refused: the image names no bundle and no release"}),
    [](const auto& param) { return std::string(param.param.what); });

// Images name no release: a device whose floor is a newer release than the package's still loads
// the package's bundles that the file list in use names, since a release that leaves a bundle
// unchanged lists the very same file.
TEST_F(GameStateTest, AFloorAboveThePackageStillLoadsThePackagesBundles) {
  WriteRelease(TEVO_GAME_MODULE_ONE_MAIN);
  Start();
  ReleaseManifest newer;
  newer.resVersion = kResVersion + 1;
  newer.Encode(keys.secretKeyHex);
  test::WriteFile(engine::Engine::Get().application().persistentDataPath() / ReleaseFloor::kFileName,
                  std::string(newer.head.begin(), newer.head.end()));
  ASSERT_EQ(ReleaseFloor::Get(), kResVersion + 1);
  StepFrames(12);
  EXPECT_EQ(Awakes("Game.MainBase"), 1u);
  EXPECT_EQ(engine::HotUpdateRuntime::loadedMetadata().size(), 6u);
  EXPECT_EQ(log.Count(LogLevel::Error), 0u);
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

// A code bundle in the download folder that is refused for what it is, not for damaged bytes: a
// well signed image of another bundle, an image of the older form that named a release, and
// another build of the code that the current release manifest does not list under that stored
// name. Each is removed and fetched again like a damaged copy, with one log line, and the game
// runs once the release's own copy is stored.
struct RefusedDownload {
  const char* name;
  enum { OtherBundle, ReleaseForm, NotTheManifests } copy;
  const char* reason;
  friend void PrintTo(const RefusedDownload& refused, std::ostream* out) { *out << refused.name; }
};

class GameStateRefusedDownloadTest : public GameStateTest, public ::testing::WithParamInterface<RefusedDownload> {
 protected:
  void TearDown() override {
    ReleaseManifest::set_current(std::nullopt);
    GameStateTest::TearDown();
  }

  // The current release manifest: every bundle of the package under its stored name.
  void MakeManifestCurrent() {
    ReleaseManifest manifest;
    manifest.resVersion = kResVersion;
    for (const auto& [name, storedName] : stored) {
      manifest.files.push_back({std::stoll(storedName), engine::Sha256(test::Bytes(test::ReadFile(BundlePath(name))))});
    }
    manifest.Encode(keys.secretKeyHex);
    ReleaseManifest::set_current(manifest);
  }

  std::string RefusedCopy() {
    const std::vector<uint8_t> module = ReadFile(TEVO_GAME_MODULE_ONE_MAIN);
    switch (GetParam().copy) {
      case RefusedDownload::OtherBundle:
        return Bundle(kCode, Signed(module, engine::ImageKind::Module, "Tevo-Skeleton-dll"));
      case RefusedDownload::ReleaseForm:
        return Bundle(kCode, SignedForRelease(module, engine::ImageKind::Module, kCode, kResVersion));
      case RefusedDownload::NotTheManifests:
        return Bundle(kCode, Signed(ReadFile(TEVO_GAME_MODULE_TWO_MAINS), engine::ImageKind::Module, kCode));
    }
    return {};
  }
};

TEST_P(GameStateRefusedDownloadTest, IsRemovedFetchedAgainOnceAndTheGameRuns) {
  WriteRelease(TEVO_GAME_MODULE_ONE_MAIN);
  if (GetParam().copy == RefusedDownload::NotTheManifests) MakeManifestCurrent();
  const std::string good = test::ReadFile(BundlePath(kCode));
  const std::string url = "http://cdn.test/android/Resources/" + stored[kCode];
  http->On(url, test::ScriptedHttpBackend::Body(good));
  const std::filesystem::path downloaded = data.path() / "data/tevo/android" / stored[kCode];
  std::filesystem::create_directories(downloaded.parent_path());
  test::WriteFile(downloaded, RefusedCopy());
  Boot(R"({"useSdk": false, "useUpdate": false, "cdnUrl": "http://cdn.test/"})");

  for (int frame = 0; frame < 120 && Awakes("Game.MainBase") == 0; ++frame) StepFrames(1);
  EXPECT_EQ(Awakes("Game.MainBase"), 1u);
  EXPECT_EQ(Awakes("Alpha.MainBase"), 0u) << "the refused build of the code ran";
  EXPECT_EQ(http->CountRequests(url), 1u);
  EXPECT_EQ(test::ReadFile(downloaded), good);
  size_t reported = 0;
  for (const auto& e : log.entries()) {
    if (e.message.find("GameState RequestAssembly Error : " + Lower(kCode) + ", Msg = ") == std::string::npos) continue;
    ++reported;
    EXPECT_NE(e.message.find(GetParam().reason), std::string::npos) << e.message;
    EXPECT_NE(e.message.find("removed and fetched again"), std::string::npos) << e.message;
  }
  EXPECT_EQ(reported, 1u);
}

INSTANTIATE_TEST_SUITE_P(
    Copies, GameStateRefusedDownloadTest,
    ::testing::Values(
        RefusedDownload{"AnotherBundlesImage", RefusedDownload::OtherBundle,
                        "the image was signed for bundle tevo-skeleton-dll, not game-dll"},
        RefusedDownload{"AnImageOfTheOlderReleaseForm", RefusedDownload::ReleaseForm, "older form TEVOIMG2"},
        RefusedDownload{"AnotherBuildOfTheCode", RefusedDownload::NotTheManifests,
                        "the downloaded copy is not the release's"}),
    [](const auto& param) { return std::string(param.param.name); });

// The CDN itself serves a code bundle that is refused for what it is (a release built with the
// wrong image in it): it is fetched again and again, but each time later, not once a frame.
TEST_F(GameStateTest, ACopyRefusedEachTimeItIsFetchedIsFetchedAgainLessAndLessOften) {
  WriteRelease(TEVO_GAME_MODULE_ONE_MAIN);
  // Of the length the stored name gives, as a release built that way lists it: signed for a
  // bundle name of the same length, and made as long as the good bundle by a zip comment. Its
  // image is deflated harder than the good one's, so that it comes out no longer, whatever bytes
  // this build's module has.
  const std::string good = test::ReadFile(BundlePath(kCode));
  std::string refused;
  for (char last = 'a'; last <= 'z' && (refused.empty() || refused.size() > good.size()); ++last) {
    if (last == 'l') continue;  // "game-dll" is the bundle's own name
    refused = Bundle(kCode, Signed(ReadFile(TEVO_GAME_MODULE_ONE_MAIN), engine::ImageKind::Module,
                                   std::string("game-dl") + last),
                     9);
  }
  ASSERT_LE(refused.size(), good.size());
  const size_t pad = good.size() - refused.size();
  ASSERT_EQ(refused[refused.size() - 2], 0) << "the archive has a comment already";
  refused[refused.size() - 2] = static_cast<char>(pad & 0xff);
  refused[refused.size() - 1] = static_cast<char>(pad >> 8);
  refused.append(pad, '\0');
  const std::string url = "http://cdn.test/android/Resources/" + stored[kCode];
  http->On(url, test::ScriptedHttpBackend::Body(refused));
  const std::filesystem::path downloaded = data.path() / "data/tevo/android" / stored[kCode];
  std::filesystem::create_directories(downloaded.parent_path());
  test::WriteFile(downloaded, refused);
  Boot(R"({"useSdk": false, "useUpdate": false, "cdnUrl": "http://cdn.test/"})");

  // A minute: fetched at once, then after about 1, 2, 4, 8, 16 and 32 seconds at most (jitter
  // only shortens a wait, down to half).
  StepFrames(60 * 60);
  EXPECT_EQ(Awakes("Game.MainBase"), 0u);
  EXPECT_GE(http->CountRequests(url), 4u) << "it keeps trying";
  EXPECT_LE(http->CountRequests(url), 9u) << "it backs off";
  size_t reported = 0;
  for (const auto& e : log.entries()) {
    reported += e.message.find("GameState RequestAssembly Error : " + Lower(kCode) + ", Msg = ") != std::string::npos;
  }
  EXPECT_EQ(reported, 1u) << "the refusal is logged once";
}

}  // namespace
}  // namespace tevo
