// The clean-up of the download folder after the start-up update, through the whole boot on the
// virtual clock (whose wall clock starts at 2024-01-01): a CDN list of two files, one of them
// already stored, and a folder that also holds old versions, an old copy of the file list,
// temporary and partial files from before and after the launch began, and a file of someone else.

#include "update/StaleFileSweeper.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <string>
#include <unordered_set>
#include <vector>

#include "boot/GlobalAOT.h"
#include "engine/Time.h"
#include "common/LaunchFixture.h"
#include "update/FileListCopy.h"
#include "update/HttpDownLoadHelper.h"
#include "update/ResPackHelper.h"
#include "update/ResUpdateHelper.h"

namespace tevo {
namespace {

namespace fs = std::filesystem;
using Http = test::ScriptedHttpBackend;
using Phase = StaleFileSweeper::Phase;

const std::string kCdn = "http://cdn.test/android/";
constexpr int kOldVersions = 100;

class StaleFileSweeperTest : public test::LaunchFixture {
 protected:
  engine::EngineOptions Options() override {
    auto options = LaunchFixture::Options();
    if (!cleanSetting.empty()) options.buildSettings.Set("cleanStaleFiles", cleanSetting);
    return options;
  }

  fs::path Folder() const { return data.path() / "data" / "tevo" / "android"; }
  void Put(const std::string& name, const std::string& bytes, bool beforeTheLaunch) {
    fs::create_directories(Folder());
    std::ofstream(Folder() / name, std::ios::binary) << bytes;
    // Times fixed against the virtual launch start, never the real clock: a day before it counts
    // as left over from an earlier run, a minute after it as this launch's own.
    const std::chrono::minutes offset = beforeTheLaunch ? -std::chrono::days(1) : std::chrono::minutes(1);
    fs::last_write_time(Folder() / name, VirtualLaunchStart() + offset);
  }
  static fs::file_time_type VirtualLaunchStart() {
    const int64_t unixSeconds = (test::kTestStartUtcTicks - engine::kUnixEpochTicks) / engine::kTicksPerSecond;
    return std::chrono::file_clock::from_sys(std::chrono::sys_seconds(std::chrono::seconds(unixSeconds)));
  }
  std::set<std::string> Listing() const {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(Folder())) names.insert(entry.path().filename().string());
    return names;
  }

  // Publishes the lists and fills the folder; returns the names the clean-up must keep.
  std::set<std::string> Prepare() {
    WritePackageEntry("builtin/version", VersionFile(1, 0, 1, 1));
    WritePackageEntry("builtin/1", FileList({{9, packaged}}));
    http->On(kCdn + "version", Http::Body(VersionFile(1, 0, 1, 2)));
    http->On(kCdn + "2", Http::Body(FileList({{1, stored}, {2, fetched}, {9, packaged}})));
    http->On(kCdn + "Resources/" + ResPackHelper::StoredName(fetched), Http::Body(std::string(8, 'f')));
    const std::string s = ResPackHelper::StoredName(stored);
    Put(s, std::string(4, 's'), true);
    for (int i = 0; i < kOldVersions; ++i) Put(ResPackHelper::StoredName(Packed(0, 4, 1000 + i)), "old!", true);
    Put(FileListCopy::Name(1), "old list", true);
    Put("notes.txt", "someone else's", true);
    Put(ResPackHelper::StoredName(Packed(0, 4, 77)) + ".tmp", "left", true);
    Put(ResPackHelper::StoredName(Packed(0, 4, 78)) + ".tmp", "being written", false);
    Put(ResPackHelper::StoredName(Packed(0, 4, 79)) + ".part", "old partial", true);
    Put(s + ".part", "left beside its stored file", false);  // nothing continues it, however new
    Put(ResPackHelper::StoredName(packaged) + ".part", "of a file the package holds", false);  // nor this
    return {s, ResPackHelper::StoredName(fetched), FileListCopy::Name(2), "notes.txt",
            ResPackHelper::StoredName(Packed(0, 4, 78)) + ".tmp"};
  }
  void BootUpdate() {
    GlobalAOT::set_initSdk(true);
    http->On("https://config.test/config/android4/varnek_urls.txt", Http::Body("ResDownLoadDev=http://cdn.test/\n"));
    Boot(R"({"useSdk": true, "version": 9999, "useUpdate": true})");
  }

  std::string cleanSetting;
  const int64_t stored = Packed(0, 4, 1), fetched = Packed(0, 8, 2), packaged = Packed(0, 4, 3);
  StaleFileSweeper& sweeper = StaleFileSweeper::instance();
};

TEST_F(StaleFileSweeperTest, AfterTheUpdateOnlyWhatTheCurrentListsNameAndWhatIsNotStaleStaysAFewFilesPerFrame) {
  const std::set<std::string> kept = Prepare();
  BootUpdate();
  for (int i = 0; i < 600 && !ResUpdateHelper::instance().CheckIsFinish(); ++i) StepFrames(1);
  ASSERT_TRUE(ResUpdateHelper::instance().CheckIsFinish());
  EXPECT_EQ(Listing().size(), kept.size() + kOldVersions + 5);

  int frames = 0;
  int32_t before = sweeper.removed();
  while (sweeper.phase() != Phase::Done && frames < 600) {
    StepFrames(1);
    ++frames;
    EXPECT_LE(sweeper.removed() - before, StaleFileSweeper::ms_deletesPerFrame);
    before = sweeper.removed();
  }
  ASSERT_EQ(sweeper.phase(), Phase::Done);
  EXPECT_GE(frames, (kOldVersions + 5) / StaleFileSweeper::ms_deletesPerFrame);
  EXPECT_EQ(sweeper.removed(), kOldVersions + 5);
  EXPECT_EQ(Listing(), kept);
}

TEST_F(StaleFileSweeperTest, TheBuildSettingSwitchesTheCleanUpOff) {
  cleanSetting = "0";
  StartEngine();
  Prepare();
  BootUpdate();
  StepFrames(600);
  ASSERT_TRUE(ResUpdateHelper::instance().CheckIsFinish());
  EXPECT_EQ(sweeper.phase(), Phase::Done);
  EXPECT_EQ(sweeper.removed(), 0);
  EXPECT_TRUE(Listing().contains(ResPackHelper::StoredName(Packed(0, 4, 1000))));
}

// Partial files against what can still continue them: the download of a current file that is not
// stored yet, or one that holds the file now. Old or new, any other ".part" of a current file goes.
struct PartialCase {
  const char* name;
  bool listed;          // its stored name is in a current list
  bool storedBeside;    // the stored file itself is there
  bool busy;            // a download streams into it or a waiting save holds it
  bool beforeTheLaunch;
  bool kept;
  friend void PrintTo(const PartialCase& c, std::ostream* os) { *os << c.name; }
};

const PartialCase kPartialCases[] = {
    {"OfACurrentFileNotStoredYetItIsContinued", true, false, false, true, true},
    {"OfACurrentFileStoredAlreadyNothingContinuesIt", true, true, false, false, false},
    {"OfACurrentFileStoredAlreadyButHeldByASave", true, true, true, true, true},
    {"OfAnOldVersionLeftByAnEarlierRun", false, false, false, true, false},
    {"OfAnOldVersionWrittenInThisLaunch", false, false, false, false, true},
};

class StaleFileSweeperPartialTest : public StaleFileSweeperTest, public ::testing::WithParamInterface<PartialCase> {};

TEST_P(StaleFileSweeperPartialTest, APartialFileStaysOnlyWhileSomethingCanContinueIt) {
  const PartialCase& c = GetParam();
  const int64_t file = Packed(0, 40, 5);
  const std::string name = ResPackHelper::StoredName(file);
  if (c.storedBeside) Put(name, std::string(40, 's'), true);
  Put(name + ".part", "first bytes", c.beforeTheLaunch);
  const std::string partial = (Folder() / (name + ".part")).string();
  if (c.busy) HttpDownLoadHelper::instance().HoldPartial(partial);
  std::unordered_set<int64_t> keep;
  if (c.listed) keep.insert(file);
  sweeper.Start(Folder().string() + "/", keep, FileListCopy::Name(2),
                (test::kTestStartUtcTicks - engine::kUnixEpochTicks) / engine::kTicksPerSecond);
  for (int i = 0; i < 10 && sweeper.Step(); ++i) {
  }
  EXPECT_EQ(sweeper.phase(), Phase::Done);
  EXPECT_EQ(fs::exists(partial), c.kept);
  if (c.storedBeside) {
    EXPECT_TRUE(fs::exists(Folder() / name)) << "the stored file stays";
  }
  if (c.busy) HttpDownLoadHelper::instance().ReleasePartial(partial);
}

INSTANTIATE_TEST_SUITE_P(Partials, StaleFileSweeperPartialTest, ::testing::ValuesIn(kPartialCases),
                         [](const auto& test) { return std::string(test.param.name); });

}  // namespace
}  // namespace tevo
