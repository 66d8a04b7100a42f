#pragma once
// A program that an end-to-end test starts: the launcher, the release tool, a web server. Its
// standard output and standard error go to one file, its standard input is /dev/null, and every
// wait has a deadline. The destructor kills it with SIGKILL and reaps it if it is still running,
// so a failing test leaves no process behind.

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace tevo::test {

class ChildProcess {
 public:
  // Starts `argv` (argv[0] is the path of the program); throws if it cannot be started.
  ChildProcess(const std::vector<std::string>& argv, std::filesystem::path outputFile);
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // Waits until the program has ended or `timeout` has passed. Returns its exit code (128 + the
  // signal number when a signal ended it), or nothing while it still runs.
  std::optional<int> WaitForExit(std::chrono::milliseconds timeout);
  // Whether it has ended, without waiting.
  bool HasExited() { return WaitForExit(std::chrono::milliseconds(0)).has_value(); }
  // Sends `signal` if it still runs; does not wait.
  void Signal(int signal);
  // Sends `signal`, waits up to `grace`, then SIGKILL; returns the exit code.
  int Stop(int signal, std::chrono::milliseconds grace);
  // Everything it has written so far.
  std::string Output() const;
  pid_t pid() const { return m_pid; }

 private:
  pid_t m_pid = -1;
  std::optional<int> m_exitCode;
  std::filesystem::path m_outputFile;
};

struct RunResult {
  int exitCode = -1;   // -1 when it overran its deadline and was killed
  std::string output;  // standard output and standard error
};

// Runs `argv` to its end. A program still running after `timeout` is killed, and the test fails.
RunResult RunToEnd(const std::vector<std::string>& argv, const std::filesystem::path& outputFile,
                   std::chrono::milliseconds timeout);

// Checks `done` every few milliseconds until it holds (true) or `timeout` has passed (false): how a
// test waits for what another process does.
bool PollFor(const std::function<bool()>& done, std::chrono::milliseconds timeout);

}  // namespace tevo::test
