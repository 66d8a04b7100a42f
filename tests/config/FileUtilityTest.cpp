#include "common/Files.h"
#include "config/FileUtility.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <string_view>

#include "common/EngineFixture.h"
#include "config/PrefsUtility.h"
#include "engine/PlayerPrefs.h"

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

// Runs `work` in a child process whose files cannot grow past `limit` bytes: a write beyond it
// fails with EFBIG, as on a full disk (the signal that would end the process is ignored). Returns
// the child's exit code and what it wrote to `out`.
int RunWithFileSizeLimit(rlim_t limit, const std::function<int(int out)>& work, std::string& written) {
  int pipeFds[2];
  if (::pipe(pipeFds) != 0) return -1;
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(pipeFds[0]);
    ::signal(SIGXFSZ, SIG_IGN);
    rlimit fileSize{};
    ::getrlimit(RLIMIT_FSIZE, &fileSize);
    fileSize.rlim_cur = limit;
    ::setrlimit(RLIMIT_FSIZE, &fileSize);
    ::_exit(work(pipeFds[1]));
  }
  ::close(pipeFds[1]);
  char buffer[512];
  for (ssize_t n; (n = ::read(pipeFds[0], buffer, sizeof buffer)) > 0;) written.append(buffer, static_cast<size_t>(n));
  ::close(pipeFds[0]);
  int status = 0;
  if (child < 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

// Every way the layer replaces a file through a ".tmp" file: a write that fails (no space) takes
// its ".tmp" away again, so that it holds no space that the next file needs.
TEST(FileSaveOnAFullDisk, AFailedSaveLeavesNoTmpAndTheNextFileIsStored) {
  struct Case {
    const char* name;
    // Saves `size` bytes under `path`; the failure's text, or "" when stored.
    std::function<std::string(const fs::path& path, size_t size)> save;
    const char* oldContentAfterFailure;  // what is left under the path of the failed save
  };
  const Case cases[] = {
      {"SaveFile",
       [](const fs::path& path, size_t size) {
         return FileUtility::SaveFile(std::vector<uint8_t>(size, 'x'), path.string()).error;
       },
       nullptr},  // SaveFile deletes the old file first
      {"ReplaceAtomically",
       [](const fs::path& path, size_t size) {
         return engine::FileSystem::ReplaceAtomically(path, std::vector<uint8_t>(size, 'x')).error;
       },
       "old"},
      {"PreferenceStore",
       [](const fs::path& path, size_t size) -> std::string {
         engine::Log::Capture log;
         engine::PlayerPrefs prefs(path);
         prefs.SetString("value", std::string(size, 'x'));
         return prefs.Save() ? "" : log.entries().at(0).message;
       },
       "{\"value\": \"old\"}"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir dir;
    const fs::path large = dir.path() / "large";
    const fs::path small = dir.path() / "small";
    WriteFile(large, c.oldContentAfterFailure != nullptr ? c.oldContentAfterFailure : "old");

    std::string error;
    const int code = RunWithFileSizeLimit(
        16 * 1024,
        [&](int out) {
          const std::string failure = c.save(large, 64 * 1024);
          if (::write(out, failure.data(), failure.size()) < 0) return 10;
          return (failure.empty() ? 1 : 0) | (c.save(small, 1024).empty() ? 0 : 2);
        },
        error);

    EXPECT_EQ(code, 0) << "1: the large save did not fail, 2: the small one failed";
    EXPECT_NE(error.find(large.string() + ".tmp"), std::string::npos) << error;
    EXPECT_NE(error.find("File too large"), std::string::npos) << error;
    for (const auto& entry : fs::directory_iterator(dir.path())) {
      EXPECT_NE(entry.path().extension(), ".tmp") << entry.path();
    }
    if (c.oldContentAfterFailure != nullptr) {
      EXPECT_EQ(ReadFile(large), c.oldContentAfterFailure);
    } else {
      EXPECT_FALSE(fs::exists(large));
    }
    EXPECT_TRUE(fs::is_regular_file(small));
    EXPECT_GE(fs::file_size(small), 1024u);
  }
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
