// The host's console: how many columns and rows its lines take on a terminal, and lines printed
// from many threads while a live view is on screen.

#include "host/Console.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "common/TerminalScreen.h"

namespace {

using tevo::host::DisplayWidth;
using tevo::host::RowsOf;

const std::string kQuestion = "修复将删除已下载的全部资源并退出游戏，再次进入时将重新下载。是否修复客户端？";

TEST(Console, CountsWideCharactersTwiceAndWrapsWhereATerminalWraps) {
  struct Case {
    std::string line;
    size_t columns;
    size_t width;
    size_t rows;
  };
  const Case cases[] = {
      {"", 40, 0, 1},
      {std::string(40, 'a'), 40, 40, 1},  // the last column is filled, nothing wraps
      {std::string(41, 'a'), 40, 41, 2},
      {"正在下载最新资源，请稍后......", 40, 30, 1},
      {kQuestion, 40, 76, 2},
      {kQuestion, 120, 76, 1},
      {kQuestion, 38, 76, 2},  // 19 characters a row
      {kQuestion, 37, 76, 3},  // 18 a row, the 19th does not fit in the last column
      // A wide character that does not fit in the last column starts the next row.
      {std::string(39, 'a') + "修", 40, 41, 2},
      {"a\x1b", 40, 1, 1},     // control characters take no column
      {"a\xff" "b", 40, 3, 1},  // a stray byte takes one
  };
  for (const auto& c : cases) {
    EXPECT_EQ(DisplayWidth(c.line), c.width) << c.line;
    EXPECT_EQ(RowsOf(c.line, c.columns), c.rows) << c.line << " in " << c.columns << " columns";
  }
}

// Standard output and standard error on a pseudo-terminal of 40 columns for the length of a
// test, its screen read back.
class ConsoleOnATerminal : public ::testing::Test {
 protected:
  static constexpr int kColumns = 40;

  ConsoleOnATerminal() {
    int slave = -1;
    EXPECT_EQ(openpty(&m_master, &slave, nullptr, nullptr, nullptr), 0);
    const winsize size{24, kColumns, 0, 0};
    ioctl(slave, TIOCSWINSZ, &size);
    std::fflush(stdout);
    std::fflush(stderr);
    m_savedOut = dup(STDOUT_FILENO);
    m_savedErr = dup(STDERR_FILENO);
    dup2(slave, STDOUT_FILENO);
    dup2(slave, STDERR_FILENO);
    close(slave);
    // The terminal holds little; it is read as it is written so that no writer blocks.
    m_reader = std::thread([this] {
      char buffer[4096];
      for (;;) {
        const ssize_t n = read(m_master, buffer, sizeof buffer);
        if (n <= 0) return;  // EIO once every copy of the other end is closed
        m_output.append(buffer, static_cast<size_t>(n));
      }
    });
  }
  ~ConsoleOnATerminal() override { Restore(); }

  // Gives standard output and standard error back and returns everything written meanwhile.
  const std::string& Restore() {
    if (m_reader.joinable()) {
      std::fflush(stdout);
      std::fflush(stderr);
      dup2(m_savedOut, STDOUT_FILENO);
      dup2(m_savedErr, STDERR_FILENO);
      close(m_savedOut);
      close(m_savedErr);
      m_reader.join();
      close(m_master);
    }
    return m_output;
  }

  int m_master = -1;
  int m_savedOut = -1;
  int m_savedErr = -1;
  std::thread m_reader;
  std::string m_output;
};

// Four threads print lines (some wider than the terminal) while the main thread redraws the view
// as fast as it can: every line ends up above the view whole, and at no moment does the screen
// hold more than one copy of the view.
TEST_F(ConsoleOnATerminal, LinesFromManyThreadsGoAboveOneWholeView) {
  constexpr int kThreads = 4;
  constexpr int kLinesEach = 50;
  const std::string keys = "[1] 修复客户端   [2] 修复   [3] 取消";
  std::atomic<bool> printing{true};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < kLinesEach; ++i) {
        tevo::host::PrintLine("info: line " + std::to_string(i) + " of thread " + std::to_string(t) +
                              std::string(static_cast<size_t>(i % 3) * 20, '~'));
      }
    });
  }
  std::thread stopper([&] {
    for (auto& thread : threads) thread.join();
    printing = false;
  });
  for (int frame = 0; printing || frame < 10; ++frame) {
    tevo::host::ShowLiveView({"正在下载最新资源，请稍后" + std::string(static_cast<size_t>(frame % 7), '.'), kQuestion, keys});
  }
  stopper.join();
  tevo::host::EndLiveView();
  const std::string output = Restore();

  tevo::test::TerminalScreen screen(kColumns, 24);
  auto copiesOfTheView = [&] {
    const auto lines = screen.Lines();
    return std::max({std::count_if(lines.begin(), lines.end(), [](const std::string& l) { return l.starts_with("正在"); }),
                     std::count(lines.begin(), lines.end(), kQuestion), std::count(lines.begin(), lines.end(), keys)});
  };
  constexpr size_t kPiece = 256;
  for (size_t at = 0; at < output.size(); at += kPiece) {
    screen.Feed(std::string_view(output).substr(at, kPiece));
    ASSERT_LE(copiesOfTheView(), 1) << "after " << at + kPiece << " bytes";
  }
  EXPECT_EQ(copiesOfTheView(), 1);
  EXPECT_TRUE(screen.unknown().empty());
  const auto lines = screen.Lines();
  for (int t = 0; t < kThreads; ++t) {
    for (int i = 0; i < kLinesEach; ++i) {
      const std::string line = "info: line " + std::to_string(i) + " of thread " + std::to_string(t) +
                               std::string(static_cast<size_t>(i % 3) * 20, '~');
      EXPECT_EQ(std::count(lines.begin(), lines.end(), line), 1) << line;
    }
  }
  // The view is the last thing on screen.
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ(lines.back(), keys);
}

}  // namespace
