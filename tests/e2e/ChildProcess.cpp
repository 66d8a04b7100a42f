#include "ChildProcess.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <spawn.h>
#include <stdexcept>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace tevo::test {

namespace {

constexpr auto kPollInterval = std::chrono::milliseconds(5);

int ExitCodeOf(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

}  // namespace

ChildProcess::ChildProcess(const std::vector<std::string>& argv, std::filesystem::path outputFile)
    : m_outputFile(std::move(outputFile)) {
  std::vector<std::string> args = argv;
  std::vector<char*> pointers;
  for (std::string& arg : args) pointers.push_back(arg.data());
  pointers.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, m_outputFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
  const int rc = posix_spawn(&m_pid, args.at(0).c_str(), &actions, nullptr, pointers.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) {
    m_pid = -1;
    throw std::runtime_error("cannot start " + args.at(0) + ": " + std::strerror(rc));
  }
}

ChildProcess::~ChildProcess() { Stop(SIGKILL, std::chrono::seconds(5)); }

std::optional<int> ChildProcess::WaitForExit(std::chrono::milliseconds timeout) {
  if (m_exitCode || m_pid <= 0) return m_exitCode;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    int status = 0;
    const pid_t done = waitpid(m_pid, &status, WNOHANG);
    if (done == m_pid || (done < 0 && errno != EINTR)) {
      m_exitCode = done == m_pid ? ExitCodeOf(status) : -1;
      return m_exitCode;
    }
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(kPollInterval);
  }
}

void ChildProcess::Signal(int signal) {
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

}  // namespace tevo::test
