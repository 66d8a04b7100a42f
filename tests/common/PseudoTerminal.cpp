/*
 * Opens a pseudo-terminal pair, starts a program on one end in a session of its own, and reads and
 * types through the other end. WaitForExit reaps the program and keeps its exit code, from which
 * the destructor tells whether a kill is still due. Reading and typing both retry calls that a
 * signal interrupted.
 */
#include "common/PseudoTerminal.h"

#include "common/Spawn.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <stdexcept>

namespace tevo::test {

PseudoTerminal::PseudoTerminal(const std::vector<std::string>& argv, int columns, int rows) {
  int slave = -1;
  if (openpty(&m_master, &slave, nullptr, nullptr, nullptr) != 0) {
    throw std::runtime_error(std::string("openpty failed: ") + std::strerror(errno));
  }
  // Without this the program would inherit the master end too, and the terminal would stay open
  // after this object closes its own.
  fcntl(m_master, F_SETFD, FD_CLOEXEC);
  // winsize takes rows before columns, the reverse of the constructor's parameters.
  const winsize size{static_cast<unsigned short>(rows), static_cast<unsigned short>(columns), 0, 0};
  ioctl(slave, TIOCSWINSZ, &size);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  for (int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) posix_spawn_file_actions_adddup2(&actions, slave, fd);
  posix_spawn_file_actions_addclose(&actions, slave);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  // A new session detaches the program from the test's own controlling terminal.
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
  std::string failure;
  try {
    m_pid = SpawnProgram(argv, &actions, &attributes);
  } catch (const std::exception& e) {
    // The message is kept rather than rethrown here, so that success and failure share the cleanup
    // below.
    failure = e.what();
  }
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  // Only the program holds the terminal's other end now, so reads end when it is gone.
  close(slave);
  if (!failure.empty()) {
    close(m_master);
    m_pid = -1;
    throw std::runtime_error(failure);
  }
}

PseudoTerminal::~PseudoTerminal() {
  // A zero timeout only polls. A program already reaped is not signalled, as its process id may
  // belong to another by then.
  if (!WaitForExit(std::chrono::milliseconds(0))) {
    kill(m_pid, SIGKILL);
    WaitForExit(std::chrono::seconds(30));
  }
  close(m_master);
}

PseudoTerminal::ReadEnd PseudoTerminal::Read(const std::function<bool(std::string_view)>& consume,
                                             std::chrono::milliseconds timeout) {
  // One deadline covers the whole call: with a timeout of 10 s and output after 4 s, the next poll
  // waits at most 6 s.
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  char buffer[4096];
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    // Less than a whole millisecond left counts as none, so a timeout of 0 returns without
    // reading.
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
    // write may take only part of the keys; the loop sends the rest.
    keys.remove_prefix(static_cast<size_t>(n));
  }
}

std::optional<int> PseudoTerminal::WaitForExit(std::chrono::milliseconds timeout) {
  // A process can be reaped only once, so later calls must answer from the stored code.
  if (m_exitCode || m_pid <= 0) return m_exitCode;
  m_exitCode = WaitForExitOf(m_pid, timeout);
  return m_exitCode;
}

}  // namespace tevo::test
