/*
 * Starts a program with its output sent to a file and builds bounded waits on top of that.
 * Stopping, signalling and running to the end all go through WaitForExit, which keeps the exit
 * code in m_exitCode, so a process already reaped is neither waited for nor signalled again.
 */
#include "ChildProcess.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <thread>
#include <unistd.h>

#include "common/Spawn.h"

namespace tevo::test {

ChildProcess::ChildProcess(const std::vector<std::string>& argv, std::filesystem::path outputFile)
    : m_outputFile(std::move(outputFile)) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, m_outputFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  // Has to follow the open, as the actions run in order. The duplicate shares the file offset, so
  // the two streams do not overwrite each other.
  posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
  try {
    m_pid = SpawnProgram(argv, &actions);
  } catch (...) {
    posix_spawn_file_actions_destroy(&actions);
    throw;
  }
  posix_spawn_file_actions_destroy(&actions);
}

ChildProcess::~ChildProcess() { Stop(SIGKILL, std::chrono::seconds(5)); }

std::optional<int> ChildProcess::WaitForExit(std::chrono::milliseconds timeout) {
  // A pid of -1 must not get further, since system calls take it to mean many processes.
  if (m_exitCode || m_pid <= 0) return m_exitCode;
  m_exitCode = WaitForExitOf(m_pid, timeout);
  return m_exitCode;
}

void ChildProcess::Signal(int signal) {
  // An ended child is reaped by this check and skipped, as its pid may then belong to another
  // process.
  if (!HasExited()) kill(m_pid, signal);
}

int ChildProcess::Stop(int signal, std::chrono::milliseconds grace) {
  Signal(signal);
  if (auto code = WaitForExit(grace)) return *code;
  Signal(SIGKILL);
  // SIGKILL cannot be caught; the wait is bounded only against a kernel that never reaps.
  return WaitForExit(std::chrono::seconds(30)).value_or(-1);
}

std::string ChildProcess::Output() const {
  std::ifstream in(m_outputFile, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

RunResult RunToEnd(const std::vector<std::string>& argv, const std::filesystem::path& outputFile,
                   std::chrono::milliseconds timeout) {
  ChildProcess child(argv, outputFile);
  RunResult result;
  if (auto code = child.WaitForExit(timeout)) {
    result.exitCode = *code;
  } else {
    child.Stop(SIGKILL, std::chrono::seconds(5));
    ADD_FAILURE() << argv.at(0) << " still ran after " << timeout.count() << " ms and was killed";
  }
  result.output = child.Output();
  return result;
}

bool PollFor(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  // The condition is tested before the clock, so it is checked once even with a timeout of zero.
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

}  // namespace tevo::test
