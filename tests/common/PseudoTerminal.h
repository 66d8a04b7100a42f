#pragma once
// A program run in a pseudo-terminal of a given size, as a user runs it in a terminal window:
// standard input, output and error are the terminal, so the program sees a terminal of that many
// columns and rows (set with TIOCSWINSZ before it starts).
//
//   tevo::test::PseudoTerminal terminal({launcher, "--package", dir}, 40);
//   terminal.Read([&](std::string_view bytes) { screen.Feed(bytes); return screen.Shows("[1]"); },
//                 std::chrono::seconds(10));
//   terminal.Type("1");
//
// Every read has a deadline; the destructor kills the program with SIGKILL and reaps it if it is
// still running.

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

namespace tevo::test {

class PseudoTerminal {
 public:
  // Starts `argv` (argv[0] is the path of the program); throws if it cannot be started.
  PseudoTerminal(const std::vector<std::string>& argv, int columns, int rows = 24);
  ~PseudoTerminal();
  PseudoTerminal(const PseudoTerminal&) = delete;
  PseudoTerminal& operator=(const PseudoTerminal&) = delete;

  enum class ReadEnd {
    Done,      // `consume` returned true
    Closed,    // the program closed the terminal (it ended)
    TimedOut,  // `timeout` passed first
  };
  // Hands everything the program writes to `consume`, piece by piece as it arrives, until
  // `consume` returns true, the program has closed the terminal or `timeout` has passed.
  ReadEnd Read(const std::function<bool(std::string_view bytes)>& consume, std::chrono::milliseconds timeout);
  // Sends `keys` to the program's standard input, as typed.
  void Type(std::string_view keys);
  // Waits until the program has ended or `timeout` has passed. Returns its exit code (128 + the
  // signal number when a signal ended it), or nothing while it still runs.
  std::optional<int> WaitForExit(std::chrono::milliseconds timeout);

 private:
  pid_t m_pid = -1;
  int m_master = -1;
  std::optional<int> m_exitCode;
};

}  // namespace tevo::test
