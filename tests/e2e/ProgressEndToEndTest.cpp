// The progress text of the update screen while one large file arrives through a capped link whose
// server cuts some bodies short: the launcher continues the file from its partial file, and the
// text moves with the bytes as they arrive, never back, up to 100 %.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <regex>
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
using tevo::test::kRunDeadline;
using tevo::test::Release;
using tevo::test::TempDir;

constexpr size_t kFileSize = 2'000'000;

struct Progress {
  double percent;
  double finished;  // the size text's first number
};

// "12.5%(0.24/1.91MB)  (300.00kb/s)" anywhere in a plain view line.
std::vector<Progress> ProgressTexts(const std::string& output) {
  static const std::regex text(R"(([0-9.]+)%\(([0-9.]+)/([0-9.]+)(MB|KB)\)  \([0-9.]+kb/s\))");
  std::vector<Progress> found;
  for (auto it = std::sregex_iterator(output.begin(), output.end(), text); it != std::sregex_iterator(); ++it) {
    found.push_back({std::stod((*it)[1]), std::stod((*it)[2])});
  }
  return found;
}

// The release names game code it does not ship (as the plain view's test release does), so the
// screen stays on its loading phase, with the last progress text, once the file is stored.
TEST(ProgressText, GrowsWithTheBytesOfOneLargeFileAcrossACutAndItsContinuationAndEndsAtAHundredPercent) {
  TempDir dir;
  const Release release(dir.path(), tevo::test::EvenContent(11, 1, kFileSize));
  ASSERT_EQ(release.downloads().size(), 1u);
  const std::string stored = release.downloads().front().storedName;
  const fs::path data = tevo::test::NewDataFolder(dir.path() / "data");
  // 400 kB/s: five seconds for the file; the seed cuts the file's first body after about half of it.
  CdnServerProcess cdn(release.cdn(), {"--bandwidth", "400000", "--cut-rate", "0.5", "--seed", "2"});

  std::vector<std::string> command = release.LauncherCommand(data, cdn.baseUrl());
  command.erase(std::find(command.begin(), command.end(), "--quit-on-log"), command.end());
  command.insert(command.end(), {"--view", "plain"});
  tevo::test::ChildProcess launcher(command, dir.path() / "launcher.out");
  const auto deadline = std::chrono::steady_clock::now() + kRunDeadline;
  constexpr const char* kLoading = "正在加载最新资源";
  while (launcher.Output().find(kLoading) == std::string::npos) {
    ASSERT_FALSE(launcher.HasExited()) << launcher.Output();
    ASSERT_LT(std::chrono::steady_clock::now(), deadline) << launcher.Output();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  launcher.Stop(SIGINT, std::chrono::seconds(10));
  const std::string output = launcher.Output();
  release.Inspect(data).ExpectComplete();

  // The file came in more than one request: one cut short, then the rest asked for with a range.
  const std::string path = "/android/Resources/" + stored;
  std::vector<std::string> fileRequests;
  for (const std::string& line : cdn.LogLines()) {
    if (line.find(path) != std::string::npos) fileRequests.push_back(line);
  }
  ASSERT_GE(fileRequests.size(), 2u) << "the file was not cut; pick another seed";
  EXPECT_NE(fileRequests.front().find(" 200 "), std::string::npos) << fileRequests.front();
  EXPECT_EQ(fileRequests.front().find(" 200 " + std::to_string(kFileSize) + " "), std::string::npos)
      << "the first body was not cut: " << fileRequests.front();
  EXPECT_NE(fileRequests.back().find(" 206 "), std::string::npos) << "the last request did not continue the file: "
                                                                   << fileRequests.back();

  const std::vector<Progress> texts = ProgressTexts(output);
  ASSERT_FALSE(texts.empty()) << output;
  size_t grew = 0;  // times the text grew before the file completed
  for (size_t i = 1; i < texts.size(); ++i) {
    EXPECT_GE(texts[i].percent, texts[i - 1].percent) << "line " << i << " went back:\n" << output;
    EXPECT_GE(texts[i].finished, texts[i - 1].finished) << "line " << i << " went back:\n" << output;
    grew += texts[i].percent > texts[i - 1].percent && texts[i].percent < 100.0;
  }
  EXPECT_GE(grew, 5u) << output;
  EXPECT_EQ(texts.back().percent, 100.0) << output;
  // The size text moves while the one file arrives, not only when it is stored.
  EXPECT_GT(std::count_if(texts.begin(), texts.end(), [](const Progress& p) { return p.finished > 0 && p.percent < 100.0; }),
            4) << output;
}

}  // namespace
