// The launcher updating a device for real: a release built by tevo-pack, served by tevo-cdn on
// loopback (with and without its faults), downloaded by the real launcher into a data folder.

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "ChildProcess.h"
#include "Release.h"
#include "common/CdnServerProcess.h"
#include "common/TempDir.h"

namespace {

namespace fs = std::filesystem;
using tevo::test::CdnServerProcess;
using tevo::test::ChildProcess;
using tevo::test::ExpectReachedTheGame;
using tevo::test::kRunDeadline;
using tevo::test::NewDataFolder;
using tevo::test::Release;
using tevo::test::RunToEnd;
using tevo::test::TempDir;

constexpr auto kPollInterval = std::chrono::milliseconds(10);
const std::string kResources = "/android/Resources/";

// The paths of the requests in a tevo-cdn log ("GET /android/version?time=1 200 16 conn=1"),
// without their query.
std::vector<std::string> RequestedPaths(const std::vector<std::string>& log) {
  std::vector<std::string> paths;
  for (const auto& line : log) {
    const auto start = line.find(' ') + 1;
    paths.push_back(line.substr(start, line.find_first_of(" ?", start) - start));
  }
  return paths;
}

// The stored names of the resource files requested in a tevo-cdn log.
std::multiset<std::string> RequestedResources(const std::vector<std::string>& log) {
  std::multiset<std::string> names;
  for (const auto& path : RequestedPaths(log)) {
    if (path.starts_with(kResources)) names.insert(path.substr(kResources.size()));
  }
  return names;
}

// One parsed tevo-cdn log line ("GET /android/Resources/123 206 4096 conn=3").
struct Served {
  std::string path;  // without the query
  std::string status;
  std::uint64_t bytes = 0;
};

std::vector<Served> ServedRequests(const std::vector<std::string>& log) {
  std::vector<Served> served;
  const auto paths = RequestedPaths(log);
  for (std::size_t i = 0; i < log.size(); ++i) {
    std::istringstream fields(log[i]);
    std::string method, target;
    Served s;
    fields >> method >> target >> s.status >> s.bytes;
    s.path = paths[i];
    served.push_back(s);
  }
  return served;
}

std::uint64_t BytesSent(const std::vector<Served>& served) {
  std::uint64_t total = 0;
  for (const auto& s : served) total += s.bytes;
  return total;
}

// A 1.6 MB file whose answers tevo-cdn cuts short at random (the connection closed after half of
// the body; the seed makes the first answer of the file one of them): each retry asks only for the
// rest, and nothing is sent twice. (The server counts as sent what was still in the socket's
// buffers when a connection was cut.)
TEST(UpdateEndToEnd, AFileCutShortArrivesInPartsWithoutSendingItTwice) {
  TempDir dir;
  const Release release(dir.path(), tevo::test::EvenContent(11, 1, 1'600'000));
  const fs::path data = NewDataFolder(dir.path() / "data");
  CdnServerProcess cdn(release.cdn(), {"--cut-rate", "0.5", "--seed", "2"});

  ExpectReachedTheGame(RunToEnd(release.LauncherCommand(data, cdn.baseUrl()), dir.path() / "launcher.log", kRunDeadline));
  cdn.Stop();
  release.Inspect(data).ExpectComplete();
  const auto served = ServedRequests(cdn.LogLines());
  std::size_t parts = 0;
  for (const auto& s : served) parts += s.path.starts_with(kResources) && s.status == "206";
  EXPECT_GE(parts, 1u) << ::testing::PrintToString(cdn.LogLines());
  EXPECT_LT(static_cast<double>(BytesSent(served)), 1.3 * static_cast<double>(release.downloadBytes())) << cdn.LogLines().size();
}

// Ten large files side by side on one slow link take far longer than the request time-out, which
// counts time without progress: bytes arrive all along, so no request fails, none is asked again,
// and the update never shows network trouble (which only a failed or refused request raises; each
// one also prints a "request failed" line and asks again). Scaled down: ten 1 MB files on a 1 MB/s
// link with the test-only time-out of 2 s, about 10 s per request. TEVO_SLOW_LINK_FULL=1 runs the
// full-size case with the real time-out instead: ten 50 MB files on a 20 Mbit/s link, about 200 s.
TEST(UpdateEndToEnd, TenLargeFilesOnASlowLinkArriveWithoutAFailedRequest) {
  const char* full = std::getenv("TEVO_SLOW_LINK_FULL");
  const bool fullSize = full != nullptr && std::string(full) == "1";
  const std::size_t size = fullSize ? 50'000'000 : 1'000'000;
  const std::string bandwidth = fullSize ? "2500000" : "1000000";
  TempDir dir;
  const Release release(dir.path(), tevo::test::EvenContent(14, 10, size));
  const fs::path data = NewDataFolder(dir.path() / "data");
  CdnServerProcess cdn(release.cdn(), {"--bandwidth", bandwidth});
  auto command = release.LauncherCommand(data, cdn.baseUrl());
  if (!fullSize) command.insert(command.end(), {"--setting", "requestTimeoutOverride=2"});

  const auto start = std::chrono::steady_clock::now();
  const auto run = RunToEnd(command, dir.path() / "launcher.log", fullSize ? std::chrono::seconds(600) : kRunDeadline);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  ExpectReachedTheGame(run);
  cdn.Stop();
  release.Inspect(data).ExpectComplete();
  EXPECT_EQ(run.output.find("request failed"), std::string::npos) << run.output;
  std::size_t resources = 0;
  for (const auto& s : ServedRequests(cdn.LogLines())) {
    if (!s.path.starts_with(kResources)) continue;
    ++resources;
    EXPECT_EQ(s.status, "200") << s.path;
    EXPECT_EQ(s.bytes, size) << s.path;
  }
  EXPECT_EQ(resources, 10u) << "each file once";
  std::printf("10 x %zu bytes at %s bytes/s: %.1f s\n", size, bandwidth.c_str(), seconds);
}

// Killed in the middle of a large file, the launcher leaves what it received beside the file's
// stored name; the next start asks only for the rest, and the stored file is the published one.
TEST(UpdateEndToEnd, ALargeFileCutByAKillIsContinuedFromItsPartialFileOnRestart) {
  TempDir dir;
  // 4 MB through a 1 MB/s link: about four seconds.
  const Release release(dir.path(), tevo::test::EvenContent(12, 1, 4'000'000));
  const std::vector<std::string> capped = {"--bandwidth", "1000000"};
  const fs::path data = NewDataFolder(dir.path() / "data");
  ASSERT_EQ(release.downloads().size(), 1u);
  const auto& file = release.downloads().front();
  const fs::path partial = data / "tevo" / "android" / (file.storedName + ".part");

  {
    CdnServerProcess cdn(release.cdn(), capped);
    ChildProcess launcher(release.LauncherCommand(data, cdn.baseUrl()), dir.path() / "killed.log");
    const auto deadline = std::chrono::steady_clock::now() + kRunDeadline;
    std::error_code ec;
    while (fs::file_size(partial, ec) < 1'000'000 || ec) {
      ASSERT_FALSE(launcher.HasExited()) << launcher.Output();
      ASSERT_LT(std::chrono::steady_clock::now(), deadline) << launcher.Output();
      std::this_thread::sleep_for(kPollInterval);
    }
    EXPECT_EQ(launcher.Stop(SIGKILL, std::chrono::seconds(5)), 128 + SIGKILL);
  }
  std::error_code ec;
  const std::uint64_t kept = fs::file_size(partial, ec);
  ASSERT_FALSE(ec) << "no partial file after the kill";
  ASSERT_LT(kept, file.bytes->size()) << "the file was whole before the launcher could be killed";
  {
    std::ifstream in(partial, std::ios::binary);
    const std::string prefix{std::istreambuf_iterator<char>(in), {}};
    EXPECT_TRUE(prefix == file.bytes->substr(0, kept)) << "the partial file is not a prefix of the file";
  }

  CdnServerProcess cdn(release.cdn(), capped);
  ExpectReachedTheGame(RunToEnd(release.LauncherCommand(data, cdn.baseUrl()), dir.path() / "restarted.log", kRunDeadline));
  cdn.Stop();
  release.Inspect(data).ExpectComplete();
  std::vector<Served> resources;
  for (const auto& s : ServedRequests(cdn.LogLines())) {
    if (s.path.starts_with(kResources)) resources.push_back(s);
  }
  ASSERT_EQ(resources.size(), 1u);
  EXPECT_EQ(resources[0].status, "206");
  EXPECT_EQ(resources[0].bytes, file.bytes->size() - kept);
}

TEST(UpdateEndToEnd, ColdStartDownloadsEveryMissingFileAndASecondStartNothing) {
  TempDir dir;
  const Release release(dir.path(), tevo::test::MixedContent(1));
  const fs::path data = NewDataFolder(dir.path() / "data");

  CdnServerProcess first(release.cdn());
  ExpectReachedTheGame(RunToEnd(release.LauncherCommand(data, first.baseUrl()), dir.path() / "first.log", kRunDeadline));
  first.Stop();
  release.Inspect(data).ExpectComplete();
  // Without faults every download is fetched exactly once, and the file in the package never.
  std::multiset<std::string> downloads;
  for (const auto& file : release.downloads()) downloads.insert(file.storedName);
  EXPECT_EQ(RequestedResources(first.LogLines()), downloads);

  CdnServerProcess second(release.cdn());
  ExpectReachedTheGame(RunToEnd(release.LauncherCommand(data, second.baseUrl()), dir.path() / "second.log", kRunDeadline));
  second.Stop();
  EXPECT_EQ(RequestedPaths(second.LogLines()),
            (std::vector<std::string>{"/android/version", "/android/" + std::to_string(Release::kResVersion)}));
  release.Inspect(data).ExpectComplete();
}

// Random error statuses, bodies cut short and connections reset at their first request, all on the
// one CDN address there is; the seed picks which requests suffer.
class UpdateEndToEndThroughFaults : public ::testing::TestWithParam<int> {};

TEST_P(UpdateEndToEndThroughFaults, UpdateCompletesWithEveryFileIntact) {
  TempDir dir;
  const Release release(dir.path(), tevo::test::MixedContent(2));
  const fs::path data = NewDataFolder(dir.path() / "data");
  CdnServerProcess cdn(release.cdn(), {"--error-rate", "0.2", "--cut-rate", "0.2", "--reset-rate", "0.1", "--seed",
                                       std::to_string(GetParam())});

  ExpectReachedTheGame(RunToEnd(release.LauncherCommand(data, cdn.baseUrl()), dir.path() / "launcher.log", kRunDeadline));
  cdn.Stop();
  release.Inspect(data).ExpectComplete();
  // The faults did happen: some requests got an error status or a reset.
  std::size_t failed = 0;
  for (const auto& line : cdn.LogLines()) failed += line.find(" 200 ") == std::string::npos;
  EXPECT_GT(failed, 0u);
}

INSTANTIATE_TEST_SUITE_P(Seeds, UpdateEndToEndThroughFaults, ::testing::Values(7, 1234),
                         [](const ::testing::TestParamInfo<int>& seed) { return "seed" + std::to_string(seed.param); });

TEST(UpdateEndToEnd, LauncherKilledMidUpdateCompletesOnRestartAndNoFileIsEverTorn) {
  TempDir dir;
  // 3 MB through a 1 MB/s link: the update takes about three seconds.
  const Release release(dir.path(), tevo::test::EvenContent(3, 30, 100'000));
  const std::vector<std::string> capped = {"--bandwidth", "1000000"};
  const fs::path data = NewDataFolder(dir.path() / "data");
  const std::size_t total = release.downloads().size();

  {
    CdnServerProcess cdn(release.cdn(), capped);
    ChildProcess launcher(release.LauncherCommand(data, cdn.baseUrl()), dir.path() / "killed.log");
    const auto deadline = std::chrono::steady_clock::now() + kRunDeadline;
    for (;;) {
      const auto state = release.Inspect(data);
      state.ExpectNothingTorn();
      if (HasFailure() || state.stored.size() >= total / 3) break;
      ASSERT_FALSE(launcher.HasExited()) << "the launcher ended before a third of the files was stored:\n"
                                         << launcher.Output();
      ASSERT_LT(std::chrono::steady_clock::now(), deadline) << launcher.Output();
      std::this_thread::sleep_for(kPollInterval);
    }
    EXPECT_EQ(launcher.Stop(SIGKILL, std::chrono::seconds(5)), 128 + SIGKILL);
  }
  const auto afterKill = release.Inspect(data);
  afterKill.ExpectNothingTorn();
  ASSERT_LT(afterKill.stored.size(), total) << "the update was done before the launcher could be killed";

  CdnServerProcess cdn(release.cdn(), capped);
  ChildProcess launcher(release.LauncherCommand(data, cdn.baseUrl()), dir.path() / "restarted.log");
  const auto deadline = std::chrono::steady_clock::now() + kRunDeadline;
  while (!launcher.HasExited() && !HasFailure()) {
    release.Inspect(data).ExpectNothingTorn();
    ASSERT_LT(std::chrono::steady_clock::now(), deadline) << launcher.Output();
    std::this_thread::sleep_for(kPollInterval);
  }
  ExpectReachedTheGame({launcher.WaitForExit(std::chrono::milliseconds(0)).value_or(-1), launcher.Output()});
  cdn.Stop();
  release.Inspect(data).ExpectComplete();
  // The files stored before the kill are kept, not fetched again.
  for (const auto& name : RequestedResources(cdn.LogLines())) {
    EXPECT_FALSE(afterKill.stored.contains(name)) << name << " was complete before the kill and fetched again";
  }
}

}  // namespace
