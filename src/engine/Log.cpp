/*
 * Sends each log line to the sinks that are set, under one mutex that also guards the sinks
 * themselves. Write is the single path: the tap sees the line first, then an active capture takes
 * it, otherwise it goes to standard error or its writer and to the file. Captures form a stack
 * through their saved predecessor, so they must end in the reverse order of their creation.
 */
#include "engine/Log.h"

#include <cstdio>
#include <mutex>

namespace tevo::engine {
namespace {

std::mutex g_mutex;
FILE* g_file = nullptr;
LogLevel g_stderrLevel = LogLevel::Info;
Log::Capture* g_capture = nullptr;
std::function<void(LogLevel, std::string_view)> g_tap;
std::function<void(std::string_view)> g_stderrWriter;

const char* LevelName(LogLevel level) {
  switch (level) {
    case LogLevel::Info: return "info";
    case LogLevel::Warning: return "warning";
    case LogLevel::Error: return "error";
  }
  return "?";
}

}  // namespace

void Log::Write(LogLevel level, std::string_view message) {
  // Held while the tap and the writer run, so neither may log or call a setter here: the mutex is
  // not recursive.
  std::lock_guard lock(g_mutex);
  if (g_tap) g_tap(level, message);
  if (g_capture != nullptr) {
    g_capture->m_entries.push_back({level, std::string(message)});
    // A captured entry skips the file as well as standard error.
    return;
  }
  // With the level at Warning, an Info line is skipped here but still reaches the file.
  if (level >= g_stderrLevel) {
    if (g_stderrWriter) {
      g_stderrWriter(std::string(LevelName(level)) + ": " + std::string(message));
    } else {
      // The precision bounds the text, since a string_view need not end in a null character.
      std::fprintf(stderr, "%s: %.*s\n", LevelName(level), static_cast<int>(message.size()), message.data());
    }
  }
  if (g_file != nullptr) {
    std::fprintf(g_file, "%s: %.*s\n", LevelName(level), static_cast<int>(message.size()), message.data());
    std::fflush(g_file);
  }
}

bool Log::SetFile(const std::filesystem::path& path) {
  FILE* file = nullptr;
  if (!path.empty()) {
    // Opened before the lock is taken, because Error locks the same mutex. On failure the earlier
    // file stays in use.
    file = std::fopen(path.c_str(), "a");
    if (file == nullptr) {
      Error("cannot open log file " + path.string());
      return false;
    }
  }
  std::lock_guard lock(g_mutex);
  if (g_file != nullptr) std::fclose(g_file);
  g_file = file;
  return true;
}

void Log::SetTap(std::function<void(LogLevel, std::string_view)> tap) {
  std::lock_guard lock(g_mutex);
  g_tap = std::move(tap);
}

void Log::SetStderrWriter(std::function<void(std::string_view)> writer) {
  std::lock_guard lock(g_mutex);
  g_stderrWriter = std::move(writer);
}

void Log::SetStderrLevel(LogLevel level) {
  std::lock_guard lock(g_mutex);
  g_stderrLevel = level;
}

Log::Capture::Capture() {
  std::lock_guard lock(g_mutex);
  m_previous = g_capture;
  g_capture = this;
}

Log::Capture::~Capture() {
  std::lock_guard lock(g_mutex);
  g_capture = m_previous;
}

std::vector<LogEntry> Log::Capture::entries() const {
  // Returns a copy made under the lock, as other threads may still be adding entries.
  std::lock_guard lock(g_mutex);
  return m_entries;
}

bool Log::Capture::Contains(LogLevel level, std::string_view text) const {
  std::lock_guard lock(g_mutex);
  for (const auto& e : m_entries) {
    if (e.level == level && e.message.find(text) != std::string::npos) return true;
  }
  return false;
}

size_t Log::Capture::Count(LogLevel level) const {
  std::lock_guard lock(g_mutex);
  size_t n = 0;
  for (const auto& e : m_entries) n += e.level == level ? 1 : 0;
  return n;
}

void Log::Capture::Clear() {
  std::lock_guard lock(g_mutex);
  m_entries.clear();
}

}  // namespace tevo::engine
