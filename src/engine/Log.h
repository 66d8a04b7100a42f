#pragma once
// The engine's log: the one sink for diagnostics of the engine, the layer and the tools.
//
// Three levels go to standard error and, when a file is set, to that file too. Tests capture
// entries with `Log::Capture`, which also keeps standard error quiet while it lives. Writes may
// come from any thread (backends log from their own threads); lines never interleave.

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace tevo::engine {

enum class LogLevel {
  Info,     // progress and diagnostics
  Warning,  // something unexpected that the program works around
  Error,    // a failure: a request, a file, a callback that threw
};

struct LogEntry {
  LogLevel level;
  std::string message;
};

class Log {
 public:
  static void Info(std::string_view message) { Write(LogLevel::Info, message); }
  static void Warning(std::string_view message) { Write(LogLevel::Warning, message); }
  static void Error(std::string_view message) { Write(LogLevel::Error, message); }
  static void Write(LogLevel level, std::string_view message);

  // Appends every later line to `path` as well; an empty path stops writing to a file.
  // Returns false (and logs an error) when the file cannot be opened.
  static bool SetFile(const std::filesystem::path& path);
  // Calls `tap` with every line written from now on (nullptr: none), on the writing thread, after
  // the line went to its sinks. For hosts that watch their own log.
  static void SetTap(std::function<void(LogLevel, std::string_view)> tap);
  // Lines below `level` are not written to standard error (files and captures get them all).
  static void SetStderrLevel(LogLevel level);
  // Hands every line meant for standard error ("level: message", without the line break) to
  // `writer` instead (nullptr: straight to standard error again), on the writing thread, one line
  // at a time. For hosts that keep a screen of their own on the terminal.
  static void SetStderrWriter(std::function<void(std::string_view line)> writer);

  // Records every entry written while it lives (innermost capture only) and keeps them off
  // standard error.
  class Capture {
   public:
    Capture();
    ~Capture();
    Capture(const Capture&) = delete;
    Capture& operator=(const Capture&) = delete;

    std::vector<LogEntry> entries() const;
    // True when an entry of `level` contains `text`.
    bool Contains(LogLevel level, std::string_view text) const;
    size_t Count(LogLevel level) const;
    void Clear();

   private:
    friend class Log;
    Capture* m_previous;
    std::vector<LogEntry> m_entries;
  };
};

}  // namespace tevo::engine
