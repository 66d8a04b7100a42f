#include "common/Files.h"
#include "config/FileUtility.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <string_view>

#include "common/EngineFixture.h"
#include "config/PrefsUtility.h"

namespace tevo {
namespace {

namespace fs = std::filesystem;

using test::Bytes;
using test::ReadFile;
using test::WriteFile;

class FileUtilityTest : public test::EngineFixture {
 protected:
  // What a later launch would find: the store as it is on the disk now.
  engine::PlayerPrefs OnDisk() const { return engine::PlayerPrefs(engine->prefs().file()); }
};

class PrefsUtilityTest : public FileUtilityTest {};

TEST_F(FileUtilityTest, SaveFileReplacesAnExistingFileAndLeavesNoTmp) {
  fs::path file = data.path() / "123456";
  WriteFile(file, "old content, longer than the new one");
  WriteFile(file.string() + ".tmp", "a stale temporary file from an interrupted save, longer still");

  engine::FileResult result = FileUtility::SaveFile(Bytes("new"), file.string());
  ASSERT_TRUE(result) << result.error;
  EXPECT_EQ(ReadFile(file), "new");
  EXPECT_FALSE(fs::exists(file.string() + ".tmp"));
}

TEST_F(FileUtilityTest, FailedSaveFileReturnsTheFailureWithThePath) {
  fs::path blocker = data.path() / "android";  // a file where the download folder should be
  WriteFile(blocker, "in the way");
  std::string file = (blocker / "123456").string();

  engine::FileResult result = FileUtility::SaveFile(Bytes("new"), file);
  EXPECT_FALSE(result);
  EXPECT_NE(result.error.find(file), std::string::npos) << result.error;
  EXPECT_EQ(ReadFile(blocker), "in the way");
}

// A folder under the name of a file to be stored is not removed: the save fails naming the path,
// and the update driver retries it after its wait, as after any failed save.
TEST_F(FileUtilityTest, SaveFileWhereAFolderStandsFailsAndLeavesTheFolder) {
  fs::path file = data.path() / "123456";
  fs::create_directories(file / "inside");

  engine::FileResult result = FileUtility::SaveFile(Bytes("new"), file.string());
  EXPECT_FALSE(result);
  EXPECT_NE(result.error.find(file.string()), std::string::npos) << result.error;
  EXPECT_NE(result.error.find("Is a directory"), std::string::npos) << result.error;
  EXPECT_TRUE(fs::is_directory(file / "inside"));
  EXPECT_FALSE(fs::exists(file.string() + ".tmp"));
}

TEST_F(FileUtilityTest, SaveToLocalReachesTheDiskAtOnce) {
  FileUtility::SaveToLocal("FinishDownloadSplitRes", "1");

  EXPECT_EQ(FileUtility::LoadFromLocal("FinishDownloadSplitRes"), "1");
  EXPECT_EQ(OnDisk().GetString("FinishDownloadSplitRes"), "1");
}

TEST_F(FileUtilityTest, LoadFromLocalOfANeverWrittenKeyGivesEmptyText) {
  FileUtility::SaveToLocal("opengm", "1");
  EXPECT_EQ(FileUtility::LoadFromLocal("FinishDownloadSplitRes"), "");
}

TEST_F(FileUtilityTest, RemovalsLeaveTheSavingToALaterSave) {
  struct Case {
    const char* name;
    std::function<void()> remove;
    bool keptInMemory;  // whether "FinishDownloadSplitRes" survives the removal in memory
  };
  const Case cases[] = {
      {"one key", [] { FileUtility::RemoveLocalKey("opengm"); }, true},
      {"every key", [] { FileUtility::RemoveLocalAll(); }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FileUtility::SaveToLocal("opengm", "1");
    FileUtility::SaveToLocal("FinishDownloadSplitRes", "1");

    c.remove();
    EXPECT_EQ(FileUtility::LoadFromLocal("opengm"), "");
    EXPECT_EQ(FileUtility::LoadFromLocal("FinishDownloadSplitRes"), c.keptInMemory ? "1" : "");
    EXPECT_EQ(OnDisk().GetString("opengm"), "1");

    // The next save writes the removal too.
    FileUtility::SaveToLocal("other", "x");
    EXPECT_FALSE(OnDisk().HasKey("opengm"));
    EXPECT_EQ(OnDisk().HasKey("FinishDownloadSplitRes"), c.keptInMemory);
  }
}

TEST_F(PrefsUtilityTest, OperationsWorkOnTheEnginesStoreAndOnlySaveWrites) {
  PrefsUtility::SetString("opengm", "1");
  PrefsUtility::SetString("FinishDownloadSplitRes", "0");
  PrefsUtility::DeleteKey("FinishDownloadSplitRes");
  EXPECT_TRUE(PrefsUtility::HasKey("opengm"));
  EXPECT_FALSE(PrefsUtility::HasKey("FinishDownloadSplitRes"));
  EXPECT_EQ(PrefsUtility::GetString("FinishDownloadSplitRes", "default"), "default");
  EXPECT_EQ(FileUtility::LoadFromLocal("opengm"), "1");
  EXPECT_FALSE(OnDisk().HasKey("opengm"));

  ASSERT_TRUE(PrefsUtility::Save());
  EXPECT_EQ(OnDisk().GetString("opengm"), "1");

  PrefsUtility::DeleteAll();
  EXPECT_FALSE(PrefsUtility::HasKey("opengm"));
  EXPECT_TRUE(OnDisk().HasKey("opengm"));
}

}  // namespace
}  // namespace tevo
