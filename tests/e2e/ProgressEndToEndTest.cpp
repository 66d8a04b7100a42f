// The progress text of the update screen while one large file arrives through a capped link whose
// server cuts a body short, or stops and comes back: the launcher continues the file from its
// partial file, and the text moves with the bytes as they arrive, never back, up to 100 %.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <functional>
#include <optional>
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

std::string FormatPercent(double percent) {
  char text[32];
  std::snprintf(text, sizeof text, "%g%%", percent);
  return text;
}

// The release names game code it does not ship (as the plain view's test release does), so the
// screen stays on its loading phase, with the last progress text, once the file is stored.
struct Cut {
  const char* name;
  bool serverStops;  // the CDN stops mid-file and comes back on the same port; else it cuts bodies
};

class ProgressText : public ::testing::TestWithParam<Cut> {};

TEST_P(ProgressText, GrowsWithTheBytesOfOneLargeFileAcrossACutAndItsContinuationAndEndsAtAHundredPercent) {
  TempDir dir;
  const Release release(dir.path(), tevo::test::EvenContent(11, 1, kFileSize));
  ASSERT_EQ(release.downloads().size(), 1u);
  const std::string stored = release.downloads().front().storedName;
  const fs::path data = tevo::test::NewDataFolder(dir.path() / "data");
  const fs::path partial = data / "tevo/android" / (stored + ".part");
  // 400 kB/s: five seconds for the file. Cutting bodies, the seed cuts the file's first body after
  // about half of it.
  std::vector<std::string> link = {"--bandwidth", "400000"};
  if (!GetParam().serverStops) link.insert(link.end(), {"--cut-rate", "0.5", "--seed", "2"});
  std::optional<CdnServerProcess> cdn(std::in_place, release.cdn(), link);
  const std::string address = cdn->baseUrl();
  const int port = cdn->port();

  std::vector<std::string> command = release.LauncherCommand(data, address);
  command.erase(std::find(command.begin(), command.end(), "--quit-on-log"), command.end());
  command.insert(command.end(), {"--view", "plain"});
  tevo::test::ChildProcess launcher(command, dir.path() / "launcher.out");
  const auto deadline = std::chrono::steady_clock::now() + kRunDeadline;
  const auto waitFor = [&](const std::function<bool()>& done) {
    while (!done()) {
      if (launcher.HasExited() || std::chrono::steady_clock::now() >= deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
  };
  std::vector<std::string> log;  // the CDN's request lines, of every server that ran
  if (GetParam().serverStops) {
    // A third of the file in its partial file, then the server goes away and comes back.
    std::error_code error;
    ASSERT_TRUE(waitFor([&] { return fs::file_size(partial, error) >= kFileSize / 3 && !error; })) << launcher.Output();
    log = cdn->LogLines();
    cdn.reset();
    std::vector<std::string> again = link;
    again.insert(again.end(), {"--port", std::to_string(port)});
    cdn.emplace(release.cdn(), again);
    ASSERT_EQ(cdn->baseUrl(), address);
  }
  constexpr const char* kLoading = "正在加载最新资源";
  ASSERT_TRUE(waitFor([&] { return launcher.Output().find(kLoading) != std::string::npos; })) << launcher.Output();
  launcher.Stop(SIGINT, std::chrono::seconds(10));
  const std::string output = launcher.Output();
  release.Inspect(data).ExpectComplete();

  // The file came in more than one request: one cut short, then the rest asked for with a range.
  for (const std::string& line : cdn->LogLines()) log.push_back(line);
  const std::string path = "/android/Resources/" + stored;
  std::vector<std::string> fileRequests;
  for (const std::string& line : log) {
    if (line.find(path) != std::string::npos) fileRequests.push_back(line);
  }
  ASSERT_GE(fileRequests.size(), 1u) << output;
  if (!GetParam().serverStops) {
    ASSERT_GE(fileRequests.size(), 2u) << "the file was not cut; pick another seed";
    EXPECT_NE(fileRequests.front().find(" 200 "), std::string::npos) << fileRequests.front();
    EXPECT_EQ(fileRequests.front().find(" 200 " + std::to_string(kFileSize) + " "), std::string::npos)
        << "the first body was not cut: " << fileRequests.front();
  }
  // (A stopped server logs no line for the request it never finished.) The last request asked
  // for the rest only.
  const std::string& last = fileRequests.back();
  EXPECT_NE(last.find(" 206 "), std::string::npos) << "the last request did not continue the file: " << last;
  const size_t bytesAt = last.find(" 206 ") + 5;
  EXPECT_LT(std::stoull(last.substr(bytesAt)), kFileSize) << last;

  const std::vector<Progress> texts = ProgressTexts(output);
  ASSERT_FALSE(texts.empty()) << output;
  std::string shown;  // for the test's log: the percentages in their order
  for (const Progress& p : texts) shown += (shown.empty() ? "" : " ") + FormatPercent(p.percent);
  std::printf("progress texts: %s\n", shown.c_str());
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

INSTANTIATE_TEST_SUITE_P(Cuts, ProgressText,
                         ::testing::Values(Cut{"BodiesCutShort", false}, Cut{"ServerStopsAndComesBack", true}),
                         [](const ::testing::TestParamInfo<Cut>& cut) { return std::string(cut.param.name); });

}  // namespace
