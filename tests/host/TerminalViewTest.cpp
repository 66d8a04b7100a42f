// The launcher's live view in a terminal 40 columns wide: keys pressed on the terminal work the
// sample scene's repair dialog, and the keys on screen stay with their buttons.

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include "common/PseudoTerminal.h"
#include "common/TempDir.h"
#include "common/TerminalScreen.h"

namespace {

using tevo::test::PseudoTerminal;
using tevo::test::TerminalScreen;

const std::string kLauncher = std::string(TEVO_BINARY_DIR) + "/src/tevo-launcher";
const std::string kSamples = std::string(TEVO_SOURCE_DIR) + "/samples/boot";
constexpr auto kDeadline = std::chrono::seconds(20);
constexpr int kColumns = 40;

// The repair dialog's question: 76 columns, two rows of the terminal.
const std::string kQuestion = "修复将删除已下载的全部资源并退出游戏，再次进入时将重新下载。是否修复客户端？";
const std::string kRepairKeyOnly = "[1] 修复客户端";
const std::string kDialogKeys = "[1] 修复客户端   [2] 修复   [3] 取消";

std::string Show(const std::vector<std::string>& lines) {
  std::string text;
  for (const auto& line : lines) text += "\n  |" + line;
  return text;
}

class RepairDialogInATerminal : public ::testing::Test {
 protected:
  RepairDialogInATerminal()
      : m_terminal({kLauncher, "--package", kSamples, "--data", m_data.path().string(), "--setting",
                    "codeBundle=Game-dll", "--setting", "aotAssemblies=AOTBase-dll"},
                   kColumns),
        m_screen(kColumns, 24) {}

  // Reads the launcher's output until the view's keys line is `keys`, checking at every piece of
  // output that the screen holds one copy of the view at most.
  void ReadUntilTheKeysRead(const std::string& keys) {
    const auto end = m_terminal.Read(
        [&](std::string_view bytes) {
          m_screen.Feed(bytes);
          const auto lines = m_screen.Lines();
          for (const auto& [text, prefix] : {std::pair{std::string("正在"), true}, {std::string("[1] "), true},
                                             {kQuestion, false}}) {
            // The bindings are captured by name: clang 14 cannot capture a structured binding.
            const auto copies = std::count_if(lines.begin(), lines.end(),
                                              [&text = text, prefix = prefix](const std::string& line) {
                                                return prefix ? line.starts_with(text) : line == text;
                                              });
            EXPECT_LE(copies, 1) << text << Show(lines);
          }
          return std::find(lines.begin(), lines.end(), keys) != lines.end() || ::testing::Test::HasFailure();
        },
        kDeadline);
    ASSERT_EQ(end, PseudoTerminal::ReadEnd::Done) << "waiting for " << keys << Show(m_screen.Lines());
    ASSERT_FALSE(HasFailure());
  }
  bool Shows(const std::string& line) const {
    const auto lines = m_screen.Lines();
    return std::find(lines.begin(), lines.end(), line) != lines.end();
  }

  tevo::test::TempDir m_data;
  PseudoTerminal m_terminal;
  TerminalScreen m_screen;
};

// The repair button keeps key 1 while the dialog is open; the dialog's buttons take the free keys
// after it, and its backdrop, which has no text, takes none. Closing the dialog frees them.
TEST_F(RepairDialogInATerminal, ButtonsKeepTheirKeysWhenTheDialogOpensAndCloses) {
  ReadUntilTheKeysRead(kRepairKeyOnly);
  EXPECT_FALSE(Shows(kQuestion));

  m_terminal.Type("1");
  ReadUntilTheKeysRead(kDialogKeys);
  EXPECT_TRUE(Shows(kQuestion)) << Show(m_screen.Lines());
  for (const auto& line : m_screen.Lines()) EXPECT_EQ(line.find("Mask"), std::string::npos) << line;

  m_terminal.Type("3");  // cancel
  ReadUntilTheKeysRead(kRepairKeyOnly);
  EXPECT_FALSE(Shows(kQuestion)) << Show(m_screen.Lines());

  m_terminal.Type("1");
  ReadUntilTheKeysRead(kDialogKeys);
  m_terminal.Type("2");  // repair: the downloads go and the client restarts, which ends the run
  const auto end = m_terminal.Read(
      [&](std::string_view bytes) {
        m_screen.Feed(bytes);
        return false;
      },
      kDeadline);
  EXPECT_EQ(end, PseudoTerminal::ReadEnd::Closed) << Show(m_screen.Lines());
  EXPECT_EQ(m_terminal.WaitForExit(std::chrono::seconds(10)), 0) << Show(m_screen.Lines());
  EXPECT_TRUE(m_screen.unknown().empty()) << m_screen.unknown().front();
}

}  // namespace
