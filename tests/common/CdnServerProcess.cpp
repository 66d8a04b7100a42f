/*
 * Starts the server as a child process with its stdout on a pipe and learns the port from the
 * first line it prints. A reader thread splits the pipe into lines and stores them under a mutex,
 * waking the constructor and the callers that wait for log lines. Stop ends the child first, so
 * that the reader meets the end of the pipe and can be joined before the descriptor is closed.
 */
#include "common/CdnServerProcess.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <stdexcept>
#include <unistd.h>

#include "common/Spawn.h"

namespace tevo::test {

namespace {

constexpr auto kStartTimeout = std::chrono::seconds(10);
constexpr auto kStopGrace = std::chrono::seconds(5);

}  // namespace

std::filesystem::path CdnServerProcess::BinaryPath() {
  // A variable that is set but empty counts as unset.
  if (const char* env = std::getenv("TEVO_CDN_BINARY"); env != nullptr && *env != '\0') return env;
  std::error_code ec;
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) throw std::runtime_error("cannot resolve /proc/self/exe: " + ec.message());
  // Two steps up: /b/tests/x gives /b, and so /b/tools/tevo-cdn.
  return self.parent_path().parent_path() / "tools" / "tevo-cdn";
}

CdnServerProcess::CdnServerProcess(const std::filesystem::path& root, std::vector<std::string> extraArgs) {
  const std::string binary = BinaryPath().string();
  std::vector<std::string> args = {binary, "--root", root.string(), "--port", "0"};
  args.insert(args.end(), std::make_move_iterator(extraArgs.begin()), std::make_move_iterator(extraArgs.end()));
  int fds[2];
  // Close-on-exec keeps both pipe ends out of spawned programs; the copy that dup2 makes on stdout
  // does not carry the flag and survives.
  if (pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe2 failed");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
  try {
    m_pid = SpawnProgram(args, &actions);
  } catch (...) {
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    close(fds[0]);
    throw;
  }
  posix_spawn_file_actions_destroy(&actions);
  // While this process held a write end, the reader would never see the end of the pipe, and the
  // join in Stop would hang.
  close(fds[1]);
  m_outFd = fds[0];
  // The thread reads m_outFd without the lock, so the field must be set before it starts.
  m_reader = std::thread([this] { ReadOutput(); });

  bool ready = false;
  {
    std::unique_lock lock(m_mutex);
    // Closed output ends the wait early when the server dies before printing a line.
    m_changed.wait_for(lock, kStartTimeout, [this] { return m_haveFirstLine || m_outputClosed; });
    ready = m_haveFirstLine;
  }
  const std::string prefix = "listening on http://";
  const auto colon = m_firstLine.rfind(':');
  if (ready && m_firstLine.starts_with(prefix) && colon != std::string::npos) {
    m_port = std::atoi(m_firstLine.c_str() + colon + 1);
  }
  if (m_port <= 0) {
    // The destructor does not run when the constructor throws, so the child and the thread must be
    // ended here.
    const int code = Stop();
    throw std::runtime_error(binary + " did not come up (exit code " + std::to_string(code) + ", first line \"" +
                             m_firstLine + "\")");
  }
}

CdnServerProcess::~CdnServerProcess() { Stop(); }

std::string CdnServerProcess::baseUrl() const { return "http://127.0.0.1:" + std::to_string(m_port) + "/"; }

std::vector<std::string> CdnServerProcess::LogLines() {
  std::lock_guard lock(m_mutex);
  return m_lines;
}

std::vector<std::string> CdnServerProcess::WaitForLogLines(std::size_t count, std::chrono::milliseconds timeout) {
  std::unique_lock lock(m_mutex);
  m_changed.wait_for(lock, timeout, [&] { return m_lines.size() >= count || m_outputClosed; });
  return m_lines;
}

// Each step is guarded by the field it resets, so a repeated call does nothing and returns the
// stored code.
int CdnServerProcess::Stop() {
  if (m_pid > 0) {
    kill(m_pid, SIGTERM);
    std::optional<int> code = WaitForExitOf(m_pid, kStopGrace);
    if (!code) {
      kill(m_pid, SIGKILL);
      // SIGKILL cannot be caught; the wait is bounded only against a kernel that never reaps.
      code = WaitForExitOf(m_pid, std::chrono::seconds(30));
    }
    m_exitCode = code.value_or(-1);
    m_pid = -1;
  }
  if (m_reader.joinable()) m_reader.join();
  if (m_outFd >= 0) {
    close(m_outFd);
    m_outFd = -1;
  }
  return m_exitCode;
}

void CdnServerProcess::ReadOutput() {
  // Holds an unfinished line between reads: "GET /a 2" followed by "00\n" becomes one line, "GET
  // /a 200".
  std::string pending;
  char buffer[4096];
  for (;;) {
    const ssize_t n = read(m_outFd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    pending.append(buffer, static_cast<std::size_t>(n));
    std::size_t start = 0;
    // Taken only after read returns, so a silent server does not block LogLines.
    std::lock_guard lock(m_mutex);
    for (std::size_t end; (end = pending.find('\n', start)) != std::string::npos; start = end + 1) {
      std::string line = pending.substr(start, end - start);
      if (!m_haveFirstLine) {
        m_firstLine = std::move(line);
        m_haveFirstLine = true;
      } else {
        m_lines.push_back(std::move(line));
      }
    }
    pending.erase(0, start);
    m_changed.notify_all();
  }
  std::lock_guard lock(m_mutex);
  m_outputClosed = true;
  m_changed.notify_all();
}

}  // namespace tevo::test
