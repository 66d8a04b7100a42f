// Whole launches against real releases on loopback, about the disk: an update onto a data folder
// on a small file system of its own (a tmpfs the test mounts), which waits with its tip until the
// test makes room and then completes, also when the disk fills in the middle of the downloads;
// storage that cannot be written (a storage fault of the file layer that the launcher takes from
// a control file, so that it bites root too, or a file where the download folder goes), which
// holds the update with its tip until the fault is gone; and a second release onto the same data
// folder, after which the old versions are gone. tevo-launcher --check-data then finds the folder
// sound.

#include <gtest/gtest.h>
#include <sys/mount.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "ChildProcess.h"
#include "Release.h"
#include "common/CdnServerProcess.h"
#include "common/ScopedEnvironment.h"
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

// One request of the CDN's log: "GET /path STATUS BYTES conn=N".
struct Served {
  std::string path;
  std::string status;
  uint64_t bytes = 0;
};

// The requests of resource files, by path, in the order they were served.
std::map<std::string, std::vector<Served>> ServedResources(tevo::test::CdnServerProcess& cdn) {
  std::map<std::string, std::vector<Served>> byPath;
  for (const std::string& line : cdn.LogLines()) {
    std::istringstream in(line);
    std::string method;
    Served served;
    in >> method >> served.path >> served.status >> served.bytes;
    if (served.path.find("/Resources/") != std::string::npos) byPath[served.path].push_back(served);
  }
  return byPath;
}

// Sets an environment variable for the programs started while it lives.
using tevo::test::ScopedEnvironment;

const std::string kStorageTips = "SpaceCheck tips : 无法写入存储，请检查存储权限后重试";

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

// The disk fills while the files stream in: every interrupted file keeps what it received, the
// update waits with the space tip, and once there is room each of them is continued with a range
// (206); the CDN serves hardly more than the release, and no partial file is left.
TEST(SpaceEndToEnd, ADiskThatFillsDuringTheDownloadsIsContinuedWithRangesOnceThereIsRoom) {
  tevo::test::TempDir dir;
  const tevo::test::Release release(dir.path(), tevo::test::EvenContent(6, 4, 4 * 1024 * 1024));  // 16 MB
  const fs::path data = dir.path() / "data";
  const SmallFileSystem disk(data, 32 * 1024 * 1024);
  if (!disk.mounted()) GTEST_SKIP() << "cannot mount a tmpfs for the data folder here: " << disk.error();
  tevo::test::NewDataFolder(data);
  const fs::path folder = data / "tevo" / "android";

  tevo::test::CdnServerProcess cdn(release.cdn(), {"--bandwidth", "2000000"});
  tevo::test::ChildProcess launcher(release.LauncherCommand(data, cdn.baseUrl()), dir.path() / "launcher.log");
  const auto partialBytes = [&] {
    uint64_t bytes = 0;
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
      if (it->path().extension() == ".part") bytes += it->file_size(ec);
    }
    return bytes;
  };
  ASSERT_TRUE(PollFor([&] { return partialBytes() >= 4 * 1024 * 1024; }, 30s)) << launcher.Output();
  {
    // Fills what is left of the disk.
    std::ofstream out(data / "filler", std::ios::binary);
    const std::string block(64 * 1024, 'x');
    while (out.write(block.data(), static_cast<std::streamsize>(block.size())) && out.flush()) {
    }
  }
  ASSERT_TRUE(PollFor([&] { return launcher.Output().find("SpaceCheck tips : 存储空间不足，还需要") != std::string::npos; },
                      30s))
      << launcher.Output();
  std::this_thread::sleep_for(4s);  // two measurements later the update still waits
  EXPECT_FALSE(launcher.HasExited()) << launcher.Output();
  release.Inspect(data).ExpectNothingTorn();

  fs::remove(data / "filler");
  const auto exit = launcher.WaitForExit(tevo::test::kRunDeadline);
  ASSERT_TRUE(exit.has_value()) << launcher.Output();
  tevo::test::ExpectReachedTheGame({*exit, launcher.Output()});
  release.Inspect(data).ExpectComplete();

  uint64_t served = 0;
  int interrupted = 0;
  for (const auto& [path, requests] : ServedResources(cdn)) {
    for (size_t i = 0; i < requests.size(); ++i) {
      served += requests[i].bytes;
      if (i > 0) {
        EXPECT_EQ(requests[i].status, "206") << path << " was fetched again from its start";
      }
    }
    if (requests.size() > 1) ++interrupted;
  }
  EXPECT_GT(interrupted, 0) << "the disk filled after every download had ended";
  EXPECT_LE(static_cast<double>(served), 1.05 * static_cast<double>(release.downloadBytes()))
      << served << " bytes served for a release of " << release.downloadBytes();
  std::printf("served %llu bytes for a release of %zu bytes, %d files continued\n",
              static_cast<unsigned long long>(served), release.downloadBytes(), interrupted);
}

// Storage that cannot be written, found before the first download: a read-only or refusing data
// folder (a fault of the launcher's file layer, from a control file the test removes later), or a
// file where the download folder goes. The launcher waits with the storage tip and a line on
// standard error naming the reason, asks for no file meanwhile, and once the fault is gone the
// update goes on by itself and every file is fetched once.
struct StorageFault {
  const char* name;
  const char* reason;  // in the line of the hold
  std::function<void(const fs::path& data, const fs::path& control)> make;
  std::function<void(const fs::path& data, const fs::path& control)> remove;
  friend void PrintTo(const StorageFault& f, std::ostream* os) { *os << f.name; }
};

const StorageFault kStorageFaults[] = {
    {"AReadOnlyDataFolder", "Read-only file system",
     [](const fs::path& data, const fs::path& control) { std::ofstream(control) << "EROFS " << data.string(); },
     [](const fs::path&, const fs::path& control) { fs::remove(control); }},
    {"ADataFolderThatRefusesWrites", "Permission denied",
     [](const fs::path& data, const fs::path& control) { std::ofstream(control) << "EACCES " << data.string(); },
     [](const fs::path&, const fs::path& control) { fs::remove(control); }},
    {"AFileWhereTheDownloadFolderGoes", "android is a file, not a folder",
     [](const fs::path& data, const fs::path&) {
       fs::create_directories(data / "tevo");
       std::ofstream(data / "tevo" / "android") << "not a folder";
     },
     [](const fs::path& data, const fs::path&) { fs::remove(data / "tevo" / "android"); }},
};

class StorageEndToEnd : public ::testing::TestWithParam<StorageFault> {};

TEST_P(StorageEndToEnd, AStorageFaultHoldsTheUpdateWithItsTipUntilItIsGoneAndNothingIsFetchedTwice) {
  const StorageFault& c = GetParam();
  tevo::test::TempDir dir;
  const tevo::test::Release release(dir.path(), tevo::test::EvenContent(7, 6, 100000));
  const fs::path data = tevo::test::NewDataFolder(dir.path() / "data");
  const fs::path control = dir.path() / "write-fault";
  c.make(data, control);

  tevo::test::CdnServerProcess cdn(release.cdn());
  std::optional<tevo::test::ChildProcess> launcher;
  {
    const ScopedEnvironment fault("TEVO_TEST_WRITE_FAULT", control.string());
    launcher.emplace(release.LauncherCommand(data, cdn.baseUrl()), dir.path() / "launcher.log");
  }
  ASSERT_TRUE(PollFor([&] { return launcher->Output().find(kStorageTips) != std::string::npos; }, 30s))
      << launcher->Output();
  const std::string output = launcher->Output();
  const fs::path folder = data / "tevo" / "android";
  EXPECT_NE(output.find("error: ------------ SpaceCheck hold : files cannot be stored in " + folder.string()),
            std::string::npos)
      << output;
  EXPECT_NE(output.find(c.reason), std::string::npos) << output;
  std::this_thread::sleep_for(4s);  // two measurements later the update still waits
  EXPECT_FALSE(launcher->HasExited()) << launcher->Output();
  EXPECT_TRUE(ServedResources(cdn).empty()) << "files were fetched for a storage that cannot keep them";

  c.remove(data, control);
  const auto exit = launcher->WaitForExit(tevo::test::kRunDeadline);
  ASSERT_TRUE(exit.has_value()) << launcher->Output();
  tevo::test::ExpectReachedTheGame({*exit, launcher->Output()});
  release.Inspect(data).ExpectComplete();
  const auto served = ServedResources(cdn);
  EXPECT_EQ(served.size(), release.downloads().size());
  for (const auto& [path, requests] : served) EXPECT_EQ(requests.size(), 1u) << path << " was fetched again";
}

INSTANTIATE_TEST_SUITE_P(Faults, StorageEndToEnd, ::testing::ValuesIn(kStorageFaults),
                         [](const auto& test) { return std::string(test.param.name); });

// The download folder is the layer's own: a folder standing at a stored name, or at the partial
// file of a download, goes with a log line, and the update completes with each file fetched once.
TEST(StorageEndToEnd, FoldersStandingAtTheLayersOwnNamesGoAndEachFileIsFetchedOnce) {
  tevo::test::TempDir dir;
  const tevo::test::Release release(dir.path(), tevo::test::EvenContent(8, 4, 100000));
  const fs::path data = tevo::test::NewDataFolder(dir.path() / "data");
  const fs::path folder = data / "tevo" / "android";
  const fs::path atStored = folder / release.downloads()[0].storedName;
  const fs::path atPartial = folder / (release.downloads()[1].storedName + ".part");
  for (const fs::path& blocked : {atStored, atPartial}) {
    fs::create_directories(blocked / "inside");
    std::ofstream(blocked / "inside" / "file") << "x";
  }
  tevo::test::CdnServerProcess cdn(release.cdn());
  const auto run = tevo::test::RunToEnd(release.LauncherCommand(data, cdn.baseUrl()), dir.path() / "launcher.log",
                                        tevo::test::kRunDeadline);
  tevo::test::ExpectReachedTheGame(run);
  release.Inspect(data).ExpectComplete();
  EXPECT_NE(run.output.find("BackgroundWriter removed a folder standing at " + atStored.string()), std::string::npos)
      << run.output;
  EXPECT_NE(run.output.find("HttpDownLoadData removed a folder standing at " + atPartial.string()), std::string::npos)
      << run.output;
  const auto served = ServedResources(cdn);
  EXPECT_EQ(served.size(), release.downloads().size());
  for (const auto& [path, requests] : served) EXPECT_EQ(requests.size(), 1u) << path << " was fetched again";
}

}  // namespace
