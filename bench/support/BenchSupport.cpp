#include "support/BenchSupport.h"

#include <atomic>
#include <cstdlib>
#include <new>
#include <string>

namespace {

std::atomic<int64_t> g_allocations{0};

// A zero-byte request still asks for one byte, because malloc(0) may return null and that would be
// taken for exhaustion.
void* CountedAllocate(std::size_t size) {
  g_allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}

}  // namespace

// Every heap allocation of the process goes through these, so that a frame's allocations can be
// counted.
void* operator new(std::size_t size) { return CountedAllocate(size); }
void* operator new[](std::size_t size) { return CountedAllocate(size); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

namespace tevo::bench {

int64_t AllocationCount() { return g_allocations.load(std::memory_order_relaxed); }

BenchFolder::BenchFolder() {
  std::string pattern = (std::filesystem::temp_directory_path() / "tevo-bench-XXXXXX").string();
  if (mkdtemp(pattern.data()) != nullptr) m_path = pattern;
}

BenchFolder::~BenchFolder() {
  std::error_code ignored;
  if (!m_path.empty()) std::filesystem::remove_all(m_path, ignored);
}

BenchEngine::BenchEngine(const std::filesystem::path& sceneFile, engine::BuildSettings settings,
                         std::unique_ptr<engine::HttpBackend> http, bool drawUi) {
  if (m_folder.path().empty()) std::abort();
  engine::EngineOptions options;
  options.dataPath = m_folder.path() / "data";
  options.packagePath = m_folder.path() / "package";
  options.virtualClock = true;
  options.frameTime = 1.0f / 60.0f;
  options.randomSeed = 1;
  options.buildSettings = std::move(settings);
  options.http = std::move(http);
  options.drawUi = drawUi;
  // The scene's folder is the package (a development package laid out like the archive).
  if (!sceneFile.empty()) {
    options.packagePath = sceneFile.parent_path();
    options.package = engine::Package::Open(sceneFile.parent_path());
  }
  m_engine = std::make_unique<engine::Engine>(std::move(options));
  if (!sceneFile.empty()) m_engine->LoadSceneFile(sceneFile);
}

// The engine ends before its folder goes (members end in reverse order).
BenchEngine::~BenchEngine() = default;

}  // namespace tevo::bench
