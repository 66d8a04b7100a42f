// Whole launches against real releases on loopback, about the disk: an update onto a data folder
// on a small file system of its own (a tmpfs the test mounts), which waits with its tip until the
// test makes room and then completes, and a second release onto the same data folder, after which
// the old versions are gone. tevo-launcher --check-data then finds the folder sound.

#include <gtest/gtest.h>
#include <sys/mount.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "ChildProcess.h"
#include "Release.h"
#include "common/CdnServerProcess.h"
#include "common/TempDir.h"

namespace {

using tevo::test::PollFor;

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const std::string kLauncher = std::string(TEVO_BINARY_DIR) + "/src/tevo-launcher";
constexpr const char* kSwept = "StaleFileSweeper removed";

// The launcher's command, ending when `milestone` is logged.
std::vector<std::string> Until(std::vector<std::string> command, const std::string& milestone) {
  command.back() = milestone;
  return command;
}

// A tmpfs of `bytes` mounted at `path` for the test's lifetime.
class SmallFileSystem {
 public:
  SmallFileSystem(const fs::path& path, uint64_t bytes) : m_path(path) {
    fs::create_directories(path);
    const std::string options = "size=" + std::to_string(bytes);
    if (::mount("tevo-small", path.c_str(), "tmpfs", 0, options.c_str()) == 0) {
      m_mounted = true;
    } else {
      m_error = std::strerror(errno);
    }
  }
  ~SmallFileSystem() {
    if (m_mounted) ::umount2(m_path.c_str(), MNT_DETACH);
  }
  bool mounted() const { return m_mounted; }
  const std::string& error() const { return m_error; }

 private:
  fs::path m_path;
  bool m_mounted = false;
  std::string m_error;
};

void WriteFiller(const fs::path& path, size_t bytes) {
  std::ofstream out(path, std::ios::binary);
  const std::string block(64 * 1024, 'x');
  for (size_t written = 0; written < bytes; written += block.size()) out << block;
}

TEST(SpaceEndToEnd, AnUpdateOntoAFullDiskWaitsWithItsTipStoresNothingShortAndCompletesOnceThereIsRoom) {
  tevo::test::TempDir dir;
  const tevo::test::Release release(dir.path(), tevo::test::EvenContent(3, 8, 512 * 1024));  // 4 MB to download
  const fs::path data = dir.path() / "data";
  const SmallFileSystem disk(data, 8 * 1024 * 1024);
  if (!disk.mounted()) GTEST_SKIP() << "cannot mount a tmpfs for the data folder here: " << disk.error();
  tevo::test::NewDataFolder(data);
  WriteFiller(data / "filler", 5 * 1024 * 1024);  // leaves some 3 MB: less than 4 MB and the margin

  tevo::test::CdnServerProcess cdn(release.cdn());
  tevo::test::ChildProcess launcher(release.LauncherCommand(data, cdn.baseUrl()), dir.path() / "launcher.log");
  ASSERT_TRUE(PollFor([&] { return launcher.Output().find("SpaceCheck tips : 存储空间不足，还需要") != std::string::npos; },
                      30s))
      << launcher.Output();
  std::this_thread::sleep_for(4s);  // two measurements later the update still waits
  EXPECT_FALSE(launcher.HasExited()) << launcher.Output();
  const auto waiting = release.Inspect(data);
  waiting.ExpectNothingTorn();
  EXPECT_TRUE(waiting.stored.empty());

  fs::remove(data / "filler");
  const auto exit = launcher.WaitForExit(tevo::test::kRunDeadline);
  ASSERT_TRUE(exit.has_value()) << launcher.Output();
  tevo::test::ExpectReachedTheGame({*exit, launcher.Output()});
  release.Inspect(data).ExpectComplete();
}

TEST(SpaceEndToEnd, ASecondReleaseLeavesOnlyItsOwnFilesAndTheFolderChecksSound) {
  tevo::test::TempDir dir;
  const tevo::test::Release first(dir.path() / "first", tevo::test::EvenContent(1, 6, 20000));
  const tevo::test::Release second(dir.path() / "second", tevo::test::EvenContent(2, 6, 20000));
  const fs::path data = tevo::test::NewDataFolder(dir.path() / "data");
  {
    tevo::test::CdnServerProcess cdn(first.cdn());
    const auto run = tevo::test::RunToEnd(first.LauncherCommand(data, cdn.baseUrl()), dir.path() / "first.log",
                                          tevo::test::kRunDeadline);
    tevo::test::ExpectReachedTheGame(run);
    first.Inspect(data).ExpectComplete();
  }
  tevo::test::CdnServerProcess cdn(second.cdn());
  const auto run = tevo::test::RunToEnd(Until(second.LauncherCommand(data, cdn.baseUrl()), kSwept),
                                        dir.path() / "second.log", tevo::test::kRunDeadline);
  tevo::test::ExpectReachedTheGame(run);
  EXPECT_NE(run.output.find(std::string(kSwept) + " 6 stale files"), std::string::npos) << run.output;
  second.Inspect(data).ExpectComplete();
  EXPECT_TRUE(first.Inspect(data).stored.empty()) << "old versions are left";
  EXPECT_TRUE(fs::exists(data / "tevo" / "android" / ("filelist-" + std::to_string(tevo::test::Release::kResVersion))));

  // A later start still hands over to the game with what is left.
  const auto again = tevo::test::RunToEnd(second.LauncherCommand(data, cdn.baseUrl()), dir.path() / "again.log",
                                          tevo::test::kRunDeadline);
  tevo::test::ExpectReachedTheGame(again);
  EXPECT_NE(again.output.find("0 files downloaded"), std::string::npos) << again.output;

  const auto check = tevo::test::RunToEnd({kLauncher, "--check-data", data.string(), "--package", second.package().string()},
                                          dir.path() / "check.log", tevo::test::kRunDeadline);
  EXPECT_EQ(check.exitCode, 0) << check.output;
  EXPECT_NE(check.output.find("good 6 (120000 bytes), bad 0 (0 bytes, removed), stale 0 (0 bytes), contents checked"),
            std::string::npos)
      << check.output;
}

// Damaged stored files: one cut short, one of the right length with other bytes. Both are found
// (the second only by its content), removed, and reported with exit status 1.
TEST(SpaceEndToEnd, CheckDataRemovesShortAndChangedFilesAndSaysSo) {
  tevo::test::TempDir dir;
  const tevo::test::Release release(dir.path(), tevo::test::EvenContent(4, 4, 1000));
  const fs::path data = tevo::test::NewDataFolder(dir.path() / "data");
  tevo::test::CdnServerProcess cdn(release.cdn());
  tevo::test::ExpectReachedTheGame(tevo::test::RunToEnd(release.LauncherCommand(data, cdn.baseUrl()),
                                                        dir.path() / "launch.log", tevo::test::kRunDeadline));
  const fs::path folder = data / "tevo" / "android";
  fs::resize_file(folder / release.downloads()[0].storedName, 999);
  std::string changed = *release.downloads()[1].bytes;
  changed[500] = static_cast<char>(changed[500] ^ 0x5a);
  std::ofstream(folder / release.downloads()[1].storedName, std::ios::binary | std::ios::trunc) << changed;
  std::ofstream(folder / "12345") << "an old version";

  const auto check = tevo::test::RunToEnd({kLauncher, "--check-data", data.string(), "--package", release.package().string()},
                                          dir.path() / "check.log", tevo::test::kRunDeadline);
  EXPECT_EQ(check.exitCode, 1) << check.output;
  EXPECT_NE(check.output.find("good 2 (2000 bytes), bad 2 (1999 bytes, removed), stale 1 (14 bytes)"), std::string::npos)
      << check.output;
  EXPECT_FALSE(fs::exists(folder / release.downloads()[0].storedName));
  EXPECT_FALSE(fs::exists(folder / release.downloads()[1].storedName));
  const auto again = tevo::test::RunToEnd({kLauncher, "--check-data", data.string(), "--package", release.package().string()},
                                          dir.path() / "again.log", tevo::test::kRunDeadline);
  EXPECT_EQ(again.exitCode, 0) << again.output;
}

}  // namespace
