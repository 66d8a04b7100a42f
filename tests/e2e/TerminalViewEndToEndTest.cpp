// The launcher's update screen in the terminal during a real download: a release built by
// tevo-pack, served by tevo-cdn on loopback through a capped link, the launcher run in a
// pseudo-terminal (live view) or with its output in a file (plain view).

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <fstream>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "ChildProcess.h"
#include "Release.h"
#include "common/CdnServerProcess.h"
#include "common/PseudoTerminal.h"
#include "common/TerminalScreen.h"
#include "common/TempDir.h"

namespace {

namespace fs = std::filesystem;
using tevo::test::CdnServerProcess;
using tevo::test::kRunDeadline;
using tevo::test::PseudoTerminal;
using tevo::test::Release;
using tevo::test::TempDir;
using tevo::test::TerminalScreen;

// 1.6 MB through a 1 MB/s link: the download is on screen for over a second, long enough for
// many draws of the view and many log lines.
Release SlowRelease(const fs::path& root) { return Release(root, tevo::test::EvenContent(5, 16, 100'000)); }
const std::vector<std::string> kCapped = {"--bandwidth", "1000000"};

bool IsLogLine(const std::string& line) {
  return line.starts_with("info: ") || line.starts_with("warning: ") || line.starts_with("error: ");
}

// The kinds of line the view draws, each of which it draws once.
const std::regex kBar(R"(^\[[#-]{30}\]$)");
struct ViewRows {
  size_t bars = 0;      // the progress bar
  size_t progress = 0;  // the progress text, with size and speed
  size_t phases = 0;    // the phase text (and its dots)
  size_t keys = 0;      // the buttons' keys
  size_t firstLine = 0;  // where the first of them is

  size_t mostCopies() const { return std::max({bars, progress, phases, keys}); }
};

ViewRows FindView(const std::vector<std::string>& lines) {
  ViewRows view;
  view.firstLine = lines.size();
  for (size_t i = 0; i < lines.size(); ++i) {
    const std::string& line = lines[i];
    size_t* kind = std::regex_match(line, kBar)             ? &view.bars
                   : line.find("kb/s)") != std::string::npos ? &view.progress
                   : line.starts_with("正在")                ? &view.phases
                   : line.starts_with("[1] ")                ? &view.keys
                                                             : nullptr;
    if (kind == nullptr) continue;
    ++*kind;
    view.firstLine = std::min(view.firstLine, i);
  }
  return view;
}

std::vector<std::string> ReadLines(const fs::path& path) {
  std::ifstream in(path);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::string Show(const std::vector<std::string>& lines) {
  std::string text;
  for (const auto& line : lines) text += "\n  |" + line;
  return text;
}

class LiveViewInATerminal : public ::testing::TestWithParam<int> {};

// Log lines arrive all through the download (the layer's log is on, and it logs every file); each
// is written above the view, which stays one whole copy on screen at every moment, however the
// lines wrap in a narrow terminal.
TEST_P(LiveViewInATerminal, LogLinesDuringADownloadGoAboveOneWholeCopyOfTheView) {
  const int columns = GetParam();
  TempDir dir;
  const Release release = SlowRelease(dir.path());
  const fs::path data = tevo::test::NewDataFolder(dir.path() / "data");
  const fs::path logFile = dir.path() / "launcher.log";
  CdnServerProcess cdn(release.cdn(), kCapped);

  std::vector<std::string> command = release.LauncherCommand(data, cdn.baseUrl());
  command.insert(command.end(), {"--log-file", logFile.string()});
  PseudoTerminal terminal(command, columns);
  TerminalScreen screen(static_cast<size_t>(columns), 24);
  std::set<size_t> logLinesAboveTheProgress;  // how many log lines were above a half-full bar
  std::string torn;
  const auto end = terminal.Read(
      [&](std::string_view bytes) {
        screen.Feed(bytes);
        const auto lines = screen.Lines();
        const ViewRows view = FindView(lines);
        if (view.mostCopies() > 1 && torn.empty()) torn = Show(lines);
        for (const auto& line : lines) {
          if (std::regex_match(line, kBar) && line.find('#') != std::string::npos && line.find('-') != std::string::npos) {
            logLinesAboveTheProgress.insert(view.firstLine);
          }
        }
        return false;
      },
      kRunDeadline);
  ASSERT_EQ(end, PseudoTerminal::ReadEnd::Closed) << Show(screen.Lines());
  EXPECT_EQ(terminal.WaitForExit(std::chrono::seconds(10)), 0) << Show(screen.Lines());
  release.Inspect(data).ExpectComplete();

  EXPECT_TRUE(torn.empty()) << "a moment with more than one copy of the view:" << torn;
  EXPECT_TRUE(screen.unknown().empty()) << screen.unknown().front();
  const auto lines = screen.Lines();
  const ViewRows view = FindView(lines);
  // The run ends at the game state's entry; by then the screen may have hidden its progress and
  // phase texts or not, depending on how many frames the machine drew, but its buttons stay.
  EXPECT_EQ(view.keys, 1u) << Show(lines);
  EXPECT_LE(view.mostCopies(), 1u) << Show(lines);
  EXPECT_GE(logLinesAboveTheProgress.size(), 2u) << "no log line arrived while the download was on screen" << Show(lines);
  // Every line of the log is on screen, whole and in order.
  std::vector<std::string> logged;
  for (const auto& line : lines) {
    if (IsLogLine(line)) logged.push_back(line);
  }
  EXPECT_EQ(logged, ReadLines(logFile));
}

INSTANTIATE_TEST_SUITE_P(Widths, LiveViewInATerminal, ::testing::Values(40, 120),
                         [](const ::testing::TestParamInfo<int>& width) {
                           return std::to_string(width.param) + "Columns";
                         });

// Without a terminal the view writes a line when a text or the bar changes, not for each frame of
// the dot animation, which runs all through the download and the loading after it. The run is
// stopped once the screen has reached its final state: the release names game code that it does
// not ship, so the loading of it fails for good and the screen ends on the connection tip. The
// last line is that state.
TEST(PlainView, PrintsALinePerChangeButNotPerFrameOfTheDotsAndEndsWithTheFinalState) {
  TempDir dir;
  const Release release = SlowRelease(dir.path());
  const fs::path data = tevo::test::NewDataFolder(dir.path() / "data");
  CdnServerProcess cdn(release.cdn(), kCapped);

  std::vector<std::string> command = release.LauncherCommand(data, cdn.baseUrl());
  command.erase(std::find(command.begin(), command.end(), "--quit-on-log"), command.end());
  command.insert(command.end(), {"--view", "plain"});
  tevo::test::ChildProcess launcher(command, dir.path() / "launcher.out");
  const auto deadline = std::chrono::steady_clock::now() + kRunDeadline;
  constexpr const char* kFinalTip = "无法连接到服务器";
  while (launcher.Output().find(kFinalTip) == std::string::npos) {
    ASSERT_FALSE(launcher.HasExited()) << launcher.Output();
    ASSERT_LT(std::chrono::steady_clock::now(), deadline) << launcher.Output();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  launcher.Stop(SIGINT, std::chrono::seconds(10));
  const std::string output = launcher.Output();

  std::vector<std::string> lines;  // the view's: without the log's and the launcher's own
  for (size_t start = 0; start < output.size();) {
    const size_t end = output.find('\n', start);
    std::string line = output.substr(start, end - start);
    if (!IsLogLine(line) && !line.starts_with("tevo-launcher: ")) lines.push_back(std::move(line));
    start = end == std::string::npos ? output.size() : end + 1;
  }
  ASSERT_FALSE(lines.empty()) << output;
  // The dots, at any length, leave no trace: a line differs from the one before it in what it says.
  const std::regex dots(R"(请稍后\.+)");
  size_t progressLines = 0;
  for (size_t i = 0; i < lines.size(); ++i) {
    EXPECT_FALSE(std::regex_search(lines[i], dots)) << lines[i];
    if (i > 0) {
      EXPECT_NE(lines[i], lines[i - 1]) << "line " << i << " repeats the one before:\n" << output;
    }
    progressLines += lines[i].find("kb/s)") != std::string::npos;
  }
  EXPECT_GE(progressLines, 3u) << output;
  EXPECT_NE(lines.back().find(kFinalTip), std::string::npos) << output;
}

}  // namespace
