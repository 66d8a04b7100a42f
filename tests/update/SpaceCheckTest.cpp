// The free-space check of the start-up update on the virtual clock, with a measured free space
// that the test sets: the tip on the network-error panel, the measurement every few seconds, the
// download engine held while the disk is short, and the update going on by itself once there is
// room. A save refused by the file size limit (EFBIG, which the test process sets for itself)
// stands for a disk that fills up during the update.

#include "update/SpaceCheck.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <iterator>
#include <string>
#include <vector>

#include "boot/GlobalAOT.h"
#include "boot/LayerComponents.h"
#include "boot/StateMachine.h"
#include "common/LaunchFixture.h"
#include "common/ScopedWriteFault.h"
#include "engine/GameObject.h"
#include "engine/SceneFile.h"
#include "engine/ui/Widgets.h"
#include "ui/UpdateCodeAndResources.h"
#include "update/GameState.h"
#include "update/HttpDownLoadHelper.h"
#include "update/ResPackHelper.h"
#include "update/ResUpdateHelper.h"
#include "update/VersionHelper.h"

namespace tevo {
namespace {

using Http = test::ScriptedHttpBackend;
using Entries = std::vector<std::pair<int32_t, int64_t>>;
using Screen = UpdateCodeAndResources;

const std::string kCdn = "http://cdn.test/android/";
constexpr uint64_t kMB = 1024 * 1024;
constexpr const char* kConnectionTips = "网络连接失败，请检查网络后重试";  // the boot scene's own text
constexpr int kFramesPerSecond = 60;

class SpaceCheckTest : public test::LaunchFixture {
 protected:
  void SetUp() override {
    LaunchFixture::SetUp();
    SpaceCheck::instance().set_freeSpaceSource([this](const std::string& folder) -> std::optional<uint64_t> {
      measuredFolders.push_back(folder);
      return freeBytes;
    });
  }

  void Publish(const Entries& listed) {
    WritePackageEntry("builtin/version", VersionFile(1, 0, 1, 1));
    WritePackageEntry("builtin/1", FileList({}));
    http->On(kCdn + "version", Http::Body(VersionFile(1, 0, 1, 2)));
    http->On(kCdn + "2", Http::Body(FileList(listed)));
    for (const auto& [key, name] : listed) http->On(Url(name), Http::Body(Content(name)));
  }
  static std::string Url(int64_t name) { return kCdn + "Resources/" + ResPackHelper::StoredName(name); }
  static std::string Content(int64_t name) { return std::string(static_cast<size_t>(ResPackHelper::GetResSize(name)), 'c'); }

  // The boot scene with the sample's update screen ("PreloadUI") beside the boot object.
  void BootUpdate() {
    GlobalAOT::set_initSdk(true);
    http->On("https://config.test/config/android4/varnek_urls.txt", Http::Body("ResDownLoadDev=http://cdn.test/\n"));
    auto scene = nlohmann::ordered_json::parse(test::BootSceneJson(R"({"useSdk": true, "version": 9999, "useUpdate": true})"));
    std::ifstream file(std::filesystem::path(TEVO_SOURCE_DIR) / "samples/boot/scene.json");
    const auto sample = nlohmann::ordered_json::parse(file);
    for (const auto& object : sample["objects"]) {
      if (object["name"] == "PreloadUI") scene["objects"].push_back(object);
    }
    engine->prefs().SetString("opengm", "1");
    RegisterLayerComponents();
    engine->LoadScene(engine::SceneDescription::FromText(scene.dump(), "boot scene with the update screen",
                                                         engine::ComponentRegistry::Global()));
    StepFrames(1);
    ASSERT_NE(Screen::instance(), nullptr);
  }
  bool StepUntil(const std::function<bool()>& done, int frames = 1200) {
    for (int i = 0; i < frames; ++i) {
      if (done()) return true;
      StepFrames(1);
    }
    return done();
  }
  bool InGame() const { return dynamic_cast<GameState*>(StateMachine::instance().activeState()) != nullptr; }

  std::filesystem::path Stored(int64_t name) const {
    return data.path() / "data" / "tevo" / "android" / ResPackHelper::StoredName(name);
  }
  std::string ReadStored(int64_t name) const {
    std::ifstream in(Stored(name), std::ios::binary);
    if (!in) return "<none>";
    return {std::istreambuf_iterator<char>(in), {}};
  }

  // The network-error panel as a player sees it: shown or not, and its text.
  bool ErrorPanelShown() const {
    engine::GameObject* panel = Screen::instance()->Find("PanelNetError");
    return panel != nullptr && panel->activeSelf();
  }
  std::string ErrorText() const {
    engine::GameObject* panel = Screen::instance()->Find("PanelNetError");
    return Screen::Find<engine::Text>(panel, "Text_Tips")->text();
  }

  std::optional<uint64_t> freeBytes = 100 * kMB;
  std::vector<std::string> measuredFolders;
  SpaceCheck& check = SpaceCheck::instance();
  HttpDownLoadHelper& downloads = HttpDownLoadHelper::instance();
};

TEST_F(SpaceCheckTest, TheTipNamesTheMissingMegabytesRoundedUp) {
  EXPECT_EQ(SpaceCheck::Tips(1), "存储空间不足，还需要 1MB，请清理后重试");
  EXPECT_EQ(SpaceCheck::Tips(5 * kMB / 2), "存储空间不足，还需要 3MB，请清理后重试");
  EXPECT_EQ(SpaceCheck::Tips(40 * kMB), "存储空间不足，还需要 40MB，请清理后重试");
}

TEST_F(SpaceCheckTest, AShortDiskHoldsTheDownloadsShowsTheTipAndGoesOnByItselfOnceThereIsRoom) {
  const int64_t first = Packed(0, 3000, 1), second = Packed(0, 5000, 2);
  Publish({{1, first}, {2, second}});
  freeBytes = kMB / 2;
  BootUpdate();
  ASSERT_TRUE(StepUntil([&] { return check.isHeld(); }));
  EXPECT_EQ(measuredFolders.size(), 1u);
  EXPECT_EQ(measuredFolders.front(), Stored(first).parent_path().string() + "/");
  EXPECT_EQ(check.neededBytes(), 8000 + SpaceCheck::ms_marginBytes);
  EXPECT_TRUE(downloads.isSpaceHeld());
  EXPECT_FALSE(downloads.isRequestRes());  // the game code's pause switch is not touched

  // The network-error panel comes up after its delay with the shortfall: 2 MB + 8000 bytes, less
  // half a MB, is 2 MB rounded up.
  StepFrames(2 * kFramesPerSecond);
  EXPECT_EQ(Screen::instance()->state(), Screen::State::StateNetError);
  EXPECT_TRUE(ErrorPanelShown());
  EXPECT_EQ(ErrorText(), "存储空间不足，还需要 2MB，请清理后重试");

  // Held: nothing is fetched, and the space is measured again every three seconds.
  StepFrames(8 * kFramesPerSecond);
  EXPECT_EQ(http->CountRequests(Url(first)) + http->CountRequests(Url(second)), 0u);
  EXPECT_EQ(measuredFolders.size(), 4u);  // at the start, then after 3, 6 and 9 seconds
  EXPECT_EQ(ReadStored(first), "<none>");

  // Some space was made, still not enough: the tip follows the measurement.
  freeBytes = kMB + kMB / 2;
  StepFrames(3 * kFramesPerSecond);
  EXPECT_EQ(ErrorText(), "存储空间不足，还需要 1MB，请清理后重试");
  EXPECT_TRUE(check.isHeld());

  freeBytes = 100 * kMB;
  ASSERT_TRUE(StepUntil([&] { return !check.isHeld(); }, 4 * kFramesPerSecond));
  EXPECT_FALSE(downloads.isSpaceHeld());
  EXPECT_EQ(ErrorText(), kConnectionTips);  // a later network error shows the screen's own text
  ASSERT_TRUE(StepUntil([&] { return InGame(); }));
  EXPECT_EQ(ReadStored(first), Content(first));
  EXPECT_EQ(ReadStored(second), Content(second));
  EXPECT_EQ(http->CountRequests(Url(first)), 1u);
}

// What the disk measures: plenty, or nothing (a file system that cannot be asked).
class SpaceCheckRoomTest : public SpaceCheckTest, public ::testing::WithParamInterface<std::optional<uint64_t>> {};

TEST_P(SpaceCheckRoomTest, WithRoomOrAnUnmeasurableDiskNothingIsHeld) {
  freeBytes = GetParam();
  const int64_t file = Packed(0, 64, 1);
  Publish({{1, file}});
  BootUpdate();
  ASSERT_TRUE(StepUntil([&] { return InGame(); }));
  EXPECT_FALSE(check.isHeld());
  EXPECT_EQ(measuredFolders.size(), 1u);
  EXPECT_EQ(ReadStored(file), Content(file));
}

INSTANTIATE_TEST_SUITE_P(Disks, SpaceCheckRoomTest,
                         ::testing::Values(std::optional<uint64_t>(100 * kMB), std::optional<uint64_t>()),
                         [](const auto& param) { return std::string(param.param ? "Room" : "Unmeasurable"); });

// The process may write no file longer than `bytes` while it lives; a longer write fails with EFBIG.
void LimitFileSize(rlim_t bytes) {
  std::signal(SIGXFSZ, SIG_IGN);
  rlimit limit{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &limit), 0);
  limit.rlim_cur = bytes;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
}

TEST_F(SpaceCheckTest, ASaveRefusedForSpaceHoldsTheDownloadsInsteadOfFetchingAgainUntilThereIsRoom) {
  const int64_t large = Packed(0, 8000, 1), small = Packed(0, 100, 2);
  Publish({{1, large}, {2, small}});
  http->On(Url(large), Http::Body(Content(large)));  // served again after the failure
  LimitFileSize(4096);
  BootUpdate();
  ASSERT_TRUE(StepUntil([&] { return check.isHeld(); }));
  EXPECT_EQ(http->CountRequests(Url(large)), 1u);
  EXPECT_EQ(ReadStored(large), "<none>");  // nothing short under the final name
  EXPECT_FALSE(std::filesystem::exists(Stored(large).string() + ".tmp"));
  EXPECT_TRUE(downloads.isSpaceHeld());
  // The disk measures as full now; the refused file waits instead of being fetched every second.
  freeBytes = kMB;
  StepFrames(12 * kFramesPerSecond);
  EXPECT_EQ(http->CountRequests(Url(large)), 1u);
  EXPECT_FALSE(InGame());
  StepFrames(kFramesPerSecond);
  EXPECT_EQ(ErrorText(), "存储空间不足，还需要 2MB，请清理后重试");

  LimitFileSize(RLIM_INFINITY);
  freeBytes = 100 * kMB;
  ASSERT_TRUE(StepUntil([&] { return InGame(); }));
  EXPECT_EQ(http->CountRequests(Url(large)), 2u);
  EXPECT_EQ(ReadStored(large), Content(large));
  EXPECT_EQ(ReadStored(small), Content(small));
}

// A disk that fills up in the middle of a download: what the partial file took is kept, and once
// there is room the download asks for the rest only, so nothing is fetched twice and no partial
// file is left.
TEST_F(SpaceCheckTest, ADownloadCutByAFullDiskIsContinuedWithARangeOnceThereIsRoom) {
  const int64_t large = Packed(0, 8000, 1);
  Publish({{1, large}});
  http->On(Url(large), Http::File(Content(large)));  // a static server: ranges are answered
  LimitFileSize(4096);
  BootUpdate();
  ASSERT_TRUE(StepUntil([&] { return check.isHeld(); }));
  EXPECT_EQ(check.cause(), HoldCause::Space);
  EXPECT_EQ(std::filesystem::file_size(Stored(large).string() + ".part"), 4096u) << "what arrived is kept";
  freeBytes = kMB;
  StepFrames(6 * kFramesPerSecond);
  EXPECT_EQ(http->CountRequests(Url(large)), 1u);

  LimitFileSize(RLIM_INFINITY);
  freeBytes = 100 * kMB;
  ASSERT_TRUE(StepUntil([&] { return InGame(); }));
  ASSERT_EQ(http->CountRequests(Url(large)), 2u);
  EXPECT_EQ(http->requests().back().resumeFrom, 4096u);
  EXPECT_EQ(ReadStored(large), Content(large));
  EXPECT_FALSE(std::filesystem::exists(Stored(large).string() + ".part"));
}

// Storage that cannot be written, whoever runs the test: a fault of the file layer (a read-only or
// refusing data folder), or a file where the download folder should be; found before the first
// download, or only when a checked file is renamed into place. Each holds the update with the
// storage tip and a log line that names the reason, fetches nothing twice, and goes on by itself
// once the fault is gone.
struct StorageFault {
  const char* name;
  bool atTheRename;    // the fault comes after the download began, before its file is stored
  const char* reason;  // in the log line of the hold
  // Given the data folder.
  std::function<void(const std::filesystem::path& data, test::ScopedWriteFault& fault)> make;
  std::function<void(const std::filesystem::path& data, test::ScopedWriteFault& fault)> remove;
  friend void PrintTo(const StorageFault& f, std::ostream* os) { *os << f.name; }
};

std::filesystem::path DownloadFolderOf(const std::filesystem::path& data) { return data / "tevo" / "android"; }

const StorageFault kStorageFaults[] = {
    {"AReadOnlyDataFolder", false, "Read-only file system",
     [](const auto& data, auto& fault) { fault.Set(data, EROFS); }, [](const auto&, auto& fault) { fault.Clear(); }},
    {"ADataFolderThatRefusesWrites", false, "Permission denied",
     [](const auto& data, auto& fault) { fault.Set(data, EACCES); }, [](const auto&, auto& fault) { fault.Clear(); }},
    {"AFileWhereTheDownloadFolderGoes", false, "android is a file, not a folder",
     [](const auto& data, auto&) {
       std::filesystem::remove_all(DownloadFolderOf(data));
       std::filesystem::create_directories(DownloadFolderOf(data).parent_path());
       std::ofstream(DownloadFolderOf(data)) << "not a folder";
     },
     [](const auto& data, auto&) { std::filesystem::remove(DownloadFolderOf(data)); }},
    {"ADiskTurnedReadOnlyBeforeTheRename", true, "Read-only file system",
     [](const auto& data, auto& fault) { fault.Set(DownloadFolderOf(data), EROFS); },
     [](const auto&, auto& fault) { fault.Clear(); }},
};

class SpaceCheckStorageTest : public SpaceCheckTest, public ::testing::WithParamInterface<StorageFault> {
 protected:
  std::filesystem::path DataFolder() const { return data.path() / "data"; }
  std::filesystem::path DownloadFolder() const { return DownloadFolderOf(DataFolder()); }
};

TEST_P(SpaceCheckStorageTest, AStorageFaultHoldsWithItsTipFetchesNothingTwiceAndGoesOnOnceItIsGone) {
  const StorageFault& c = GetParam();
  const int64_t first = Packed(0, 3000, 1), second = Packed(0, 5000, 2);
  Publish({{1, first}, {2, second}});
  test::ScopedWriteFault fault;
  if (!c.atTheRename) c.make(DataFolder(), fault);
  BootUpdate();
  if (c.atTheRename) {
    ASSERT_TRUE(StepUntil([&] { return ResPackHelper::instance().total() > 0; }));
    EXPECT_FALSE(check.isHeld());
    c.make(DataFolder(), fault);
  }
  ASSERT_TRUE(StepUntil([&] { return check.isHeld(); }));
  EXPECT_EQ(check.cause(), HoldCause::Storage);
  EXPECT_NE(check.fault().find(c.reason), std::string::npos) << check.fault();
  EXPECT_TRUE(log.Contains(engine::LogLevel::Error, "SpaceCheck hold : files cannot be stored in " +
                                                        DownloadFolder().string() + "/ : "));
  EXPECT_TRUE(downloads.isSpaceHeld());

  StepFrames(10 * kFramesPerSecond);
  EXPECT_TRUE(check.isHeld());
  EXPECT_FALSE(InGame());
  EXPECT_EQ(Screen::instance()->state(), Screen::State::StateNetError);
  EXPECT_TRUE(ErrorPanelShown());
  EXPECT_EQ(ErrorText(), SpaceCheck::StorageTips());
  const size_t fetched = c.atTheRename ? 1u : 0u;
  EXPECT_EQ(http->CountRequests(Url(first)), fetched);
  EXPECT_EQ(http->CountRequests(Url(second)), fetched);
  EXPECT_EQ(ReadStored(first), "<none>");

  c.remove(DataFolder(), fault);
  const int measurement = static_cast<int>(SpaceCheck::ms_recheckInterval + 1) * kFramesPerSecond;
  ASSERT_TRUE(StepUntil([&] { return !check.isHeld(); }, measurement));
  EXPECT_EQ(ErrorText(), kConnectionTips);
  ASSERT_TRUE(StepUntil([&] { return InGame(); }));
  EXPECT_EQ(ReadStored(first), Content(first));
  EXPECT_EQ(ReadStored(second), Content(second));
  EXPECT_EQ(http->CountRequests(Url(first)), 1u) << "nothing is fetched twice";
  EXPECT_EQ(http->CountRequests(Url(second)), 1u);
  EXPECT_FALSE(std::filesystem::exists(Stored(first).string() + ".part"));
  EXPECT_EQ(ResUpdateHelper::instance().heldSaves(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Faults, SpaceCheckStorageTest, ::testing::ValuesIn(kStorageFaults),
                         [](const auto& test) { return std::string(test.param.name); });

// What a failed save holds the downloads for, by the system's error number: the failures a retry
// may mend are left to the caller, more room mends the full disk, and everything else is a storage
// that cannot be written.
TEST_F(SpaceCheckTest, EachSaveFailureIsHeldForItsCause) {
  const std::pair<int, HoldCause> kCases[] = {
      {0, HoldCause::None},          {EINTR, HoldCause::None},        {EMFILE, HoldCause::None},
      {EBUSY, HoldCause::None},      {ENOSPC, HoldCause::Space},      {EDQUOT, HoldCause::Space},
      {EFBIG, HoldCause::Space},     {EROFS, HoldCause::Storage},     {EACCES, HoldCause::Storage},
      {EPERM, HoldCause::Storage},   {ENOTDIR, HoldCause::Storage},   {EISDIR, HoldCause::Storage},
      {EIO, HoldCause::Storage},     {ENAMETOOLONG, HoldCause::Storage},
  };
  for (const auto& [code, cause] : kCases) EXPECT_EQ(SpaceCheck::CauseOf(code), cause) << std::strerror(code);
}

}  // namespace
}  // namespace tevo
