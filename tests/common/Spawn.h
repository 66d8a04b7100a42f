#pragma once
// Starting a program of the project from a test and reaping it, with a bounded wait: the one way
// the test helpers that run programs (ChildProcess, PseudoTerminal, CdnServerProcess) do it.

#include <spawn.h>
#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace tevo::test {

// Starts argv (argv[0] is the program's path) with the given file actions and attributes (either
// may be null) and the test's environment; throws naming the program when it cannot start.
pid_t SpawnProgram(const std::vector<std::string>& argv, const posix_spawn_file_actions_t* actions,
                   const posix_spawnattr_t* attributes = nullptr);

// Waits up to `timeout` for `pid` to end. Its exit code (128 + the signal for a killed program, -1
// when it cannot be waited for), or nothing while it still runs.
std::optional<int> WaitForExitOf(pid_t pid, std::chrono::milliseconds timeout);

}  // namespace tevo::test
