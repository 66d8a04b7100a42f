/*
 * Starts a program by its path with posix_spawn and reaps it by polling waitpid. A pid is reaped
 * once: after its exit code has been returned, waiting for it again gives -1 or hits a reused pid.
 */
#include "common/Spawn.h"

#include <sys/wait.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace tevo::test {
namespace {

constexpr auto kExitPollInterval = std::chrono::milliseconds(5);

int ExitCodeOf(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  // A program ended by SIGKILL (9) gives 137, as a shell reports it.
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

}  // namespace

pid_t SpawnProgram(const std::vector<std::string>& argv, const posix_spawn_file_actions_t* actions,
                   const posix_spawnattr_t* attributes) {
  // posix_spawn takes writable char pointers ending in a null one; they point into this copy, so
  // it must outlive the call.
  std::vector<std::string> args = argv;
  std::vector<char*> pointers;
  for (std::string& arg : args) pointers.push_back(arg.data());
  pointers.push_back(nullptr);
  pid_t pid = -1;
  const int rc = posix_spawn(&pid, args.at(0).c_str(), actions, attributes, pointers.data(), environ);
  if (rc != 0) throw std::runtime_error("cannot start " + args.at(0) + ": " + std::strerror(rc));
  return pid;
}

std::optional<int> WaitForExitOf(pid_t pid, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    int status = 0;
    const pid_t done = waitpid(pid, &status, WNOHANG);
    if (done == pid) return ExitCodeOf(status);
    if (done < 0 && errno != EINTR) return -1;
    // Checked after waitpid, so even a zero timeout polls once.
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(kExitPollInterval);
  }
}

}  // namespace tevo::test
