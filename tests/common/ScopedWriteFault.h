#pragma once
// A storage fault of the engine's file layer (engine::WriteFault) for the life of a test or until
// it is cleared: every write under `folder` fails with `code`, whoever runs the test (root
// included, whom permissions do not stop).
//
//   test::ScopedWriteFault readOnly(folder, EROFS);
//   ...
//   readOnly.Clear();  // the storage serves again

#include <filesystem>

#include "engine/WriteFault.h"

namespace tevo::test {

class ScopedWriteFault {
 public:
  ScopedWriteFault() = default;
  ScopedWriteFault(const std::filesystem::path& folder, int code) { Set(folder, code); }
  ~ScopedWriteFault() { Clear(); }
  ScopedWriteFault(const ScopedWriteFault&) = delete;
  ScopedWriteFault& operator=(const ScopedWriteFault&) = delete;

  void Set(const std::filesystem::path& folder, int code) {
    engine::WriteFault::Set(engine::WriteFault::Under(folder, code));
  }
  void Clear() { engine::WriteFault::Set(nullptr); }
};

}  // namespace tevo::test
