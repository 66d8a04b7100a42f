/*
 * Runs a command line through the shell, gathers both output streams in one string and turns the
 * wait status into an exit status.
 */
#include "common/RunProgram.h"

#include <sys/wait.h>

#include <array>
#include <cstdio>

namespace tevo::test {

ProgramResult RunProgram(const std::string& program, const std::string& args) {
  ProgramResult r;
  FILE* pipe = popen((program + " " + args + " 2>&1").c_str(), "r");
  if (pipe == nullptr) return r;
  std::array<char, 4096> buffer{};
  size_t n = 0;
  while ((n = fread(buffer.data(), 1, buffer.size(), pipe)) > 0) r.output.append(buffer.data(), n);
  // pclose waits for the program, so the output is drained first.
  const int status = pclose(pipe);
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

}  // namespace tevo::test
