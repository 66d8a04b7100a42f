#pragma once
// What the benchmark programs share: a count of every heap allocation of the process, and an
// engine on the virtual clock in a data folder of its own.

#include <cstdint>
#include <filesystem>
#include <memory>

#include "engine/Engine.h"

namespace tevo::bench {

// Heap allocations made by the whole process so far.
int64_t AllocationCount();

// A folder of its own under the system's temporary folder, removed at the end; its path is empty
// when it could not be made.
class BenchFolder {
 public:
  BenchFolder();
  ~BenchFolder();
  BenchFolder(const BenchFolder&) = delete;
  BenchFolder& operator=(const BenchFolder&) = delete;
  const std::filesystem::path& path() const { return m_path; }

 private:
  std::filesystem::path m_path;
};

// A running engine on the virtual clock (60 frames per second) in a fresh temporary data folder,
// removed at the end; optionally with a scene file loaded and the interface renderer on.
class BenchEngine {
 public:
  explicit BenchEngine(const std::filesystem::path& sceneFile = {}, engine::BuildSettings settings = {},
                       std::unique_ptr<engine::HttpBackend> http = nullptr, bool drawUi = false);
  ~BenchEngine();
  BenchEngine(const BenchEngine&) = delete;
  BenchEngine& operator=(const BenchEngine&) = delete;

  engine::Engine& engine() { return *m_engine; }

 private:
  BenchFolder m_folder;
  std::unique_ptr<engine::Engine> m_engine;
};

}  // namespace tevo::bench
