#pragma once
// The two ways a tevo-pack command fails: a bad command line (exit status 2) and anything wrong
// with the inputs or the output (exit status 1). Messages name the file they are about.

#include <stdexcept>

namespace tevo::pack {

class PackError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class UsageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

}  // namespace tevo::pack
