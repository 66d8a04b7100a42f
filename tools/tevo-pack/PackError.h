#pragma once
// The ways a tevo-pack command fails: a bad command line (exit status 2), anything wrong with the
// inputs or the output (exit status 1), and a publish whose checks passed but whose copying failed
// part-way (exit status 3). Messages name the file they are about.

#include <stdexcept>

namespace tevo::pack {

class PackError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A publish (or rollback) that passed every check and failed while writing into the CDN tree: the
// message says whether the release went live, since the version record is written last.
class PublishWriteError : public PackError {
 public:
  using PackError::PackError;
};

class UsageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

}  // namespace tevo::pack
