#pragma once
// Runs a program of the project the way a user does, and collects what it printed.

#include <string>

namespace tevo::test {

struct ProgramResult {
  int status = -1;     // exit status; -1 when it did not exit normally
  std::string output;  // standard output and standard error
};

// `args` are passed through the shell as written.
ProgramResult RunProgram(const std::string& program, const std::string& args);

}  // namespace tevo::test
