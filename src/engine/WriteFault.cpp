#include "engine/WriteFault.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string_view>

namespace tevo::engine {
namespace {

namespace fs = std::filesystem;

std::mutex g_lock;
std::shared_ptr<const WriteFault::Source> g_source;  // guarded by g_lock
std::atomic<bool> g_set{false};                       // a source is set: the checks take the lock

// The error names a control file may use: what a read-only, refusing, broken or full storage
// reports, and one fault that passes (too many open files).
struct ErrorName {
  const char* name;
  int code;
};
constexpr ErrorName kErrorNames[] = {
    {"EROFS", EROFS},   {"EACCES", EACCES}, {"EPERM", EPERM},   {"ENOTDIR", ENOTDIR}, {"EISDIR", EISDIR},
    {"EIO", EIO},       {"ENOSPC", ENOSPC}, {"EDQUOT", EDQUOT}, {"EMFILE", EMFILE},   {"ENAMETOOLONG", ENAMETOOLONG},
};

fs::path Normal(const fs::path& path) {
  std::error_code ec;
  fs::path absolute = fs::absolute(path, ec);
  return (ec ? path : absolute).lexically_normal();
}

// `path` is `folder` or lies under it (both normalised).
bool IsUnder(const fs::path& path, const fs::path& folder) {
  auto p = path.begin();
  for (auto f = folder.begin(); f != folder.end(); ++f, ++p) {
    if (f->empty()) continue;  // the empty last element of a folder written with a trailing "/"
    if (p == path.end() || *p != *f) return false;
  }
  return true;
}

}  // namespace

void WriteFault::Set(Source source) {
  const std::lock_guard lock(g_lock);
  g_source = source ? std::make_shared<const Source>(std::move(source)) : nullptr;
  g_set.store(g_source != nullptr);
}

int WriteFault::Check(const fs::path& path) {
  if (!g_set.load(std::memory_order_relaxed)) return 0;
  std::shared_ptr<const Source> source;
  {
    const std::lock_guard lock(g_lock);
    source = g_source;
  }
  return source ? (*source)(path) : 0;
}

int WriteFault::ErrorNumber(const std::string& name) {
  for (const auto& [text, code] : kErrorNames) {
    if (name == text) return code;
  }
  return 0;
}

WriteFault::Source WriteFault::Under(fs::path folder, int code) {
  return [folder = Normal(folder), code](const fs::path& path) { return IsUnder(Normal(path), folder) ? code : 0; };
}

// The file is read at every check (a bounded read of its first 4 KB), so that a test can change
// or remove the fault at any time; it is a test's seam, never on a player's device.
WriteFault::Source WriteFault::FromControlFile(fs::path file) {
  return [file = std::move(file)](const fs::path& path) -> int {
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return 0;
    char buffer[4096];
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    ::close(fd);
    if (n <= 0) return 0;
    std::string_view text(buffer, static_cast<size_t>(n));
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.remove_suffix(1);
    const size_t space = text.find(' ');
    if (space == std::string_view::npos) return 0;
    const int code = ErrorNumber(std::string(text.substr(0, space)));
    if (code == 0) return 0;
    return IsUnder(Normal(path), Normal(fs::path(std::string(text.substr(space + 1))))) ? code : 0;
  };
}

void WriteFault::SetFromEnvironment() {
  const char* file = std::getenv("TEVO_TEST_WRITE_FAULT");
  if (file != nullptr && *file != '\0') Set(FromControlFile(file));
}

}  // namespace tevo::engine
