#include "common/PseudoTerminal.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace tevo::test {

namespace {

constexpr auto kExitPollInterval = std::chrono::milliseconds(5);

int ExitCodeOf(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

}  // namespace

PseudoTerminal::PseudoTerminal(const std::vector<std::string>& argv, int columns, int rows) {
  int slave = -1;
  if (openpty(&m_master, &slave, nullptr, nullptr, nullptr) != 0) {
    throw std::runtime_error(std::string("openpty failed: ") + std::strerror(errno));
  }
  fcntl(m_master, F_SETFD, FD_CLOEXEC);
  const winsize size{static_cast<unsigned short>(rows), static_cast<unsigned short>(columns), 0, 0};
  ioctl(slave, TIOCSWINSZ, &size);

  std::vector<std::string> args = argv;
  std::vector<char*> pointers;
  for (std::string& arg : args) pointers.push_back(arg.data());
  pointers.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  for (int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) posix_spawn_file_actions_adddup2(&actions, slave, fd);
  posix_spawn_file_actions_addclose(&actions, slave);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
  const int rc = posix_spawn(&m_pid, args.at(0).c_str(), &actions, &attributes, pointers.data(), environ);
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  // Only the program holds the terminal's other end now, so reads end when it is gone.
  close(slave);
  if (rc != 0) {
    close(m_master);
    m_pid = -1;
    throw std::runtime_error("cannot start " + args.at(0) + ": " + std::strerror(rc));
  }
}

PseudoTerminal::~PseudoTerminal() {
  if (!WaitForExit(std::chrono::milliseconds(0))) {
    kill(m_pid, SIGKILL);
    WaitForExit(std::chrono::seconds(30));
  }
  close(m_master);
}

PseudoTerminal::ReadEnd PseudoTerminal::Read(const std::function<bool(std::string_view)>& consume,
                                             std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  char buffer[4096];
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return ReadEnd::TimedOut;
    pollfd fd{m_master, POLLIN, 0};
    const int ready = poll(&fd, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return ReadEnd::TimedOut;
    const ssize_t n = read(m_master, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return ReadEnd::Closed;  // EIO once the program's end is closed
    if (consume(std::string_view(buffer, static_cast<size_t>(n)))) return ReadEnd::Done;
  }
}

void PseudoTerminal::Type(std::string_view keys) {
  while (!keys.empty()) {
    const ssize_t n = write(m_master, keys.data(), keys.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) throw std::runtime_error(std::string("cannot type into the terminal: ") + std::strerror(errno));
    keys.remove_prefix(static_cast<size_t>(n));
  }
}

std::optional<int> PseudoTerminal::WaitForExit(std::chrono::milliseconds timeout) {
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
    std::this_thread::sleep_for(kExitPollInterval);
  }
}

}  // namespace tevo::test
