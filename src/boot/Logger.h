#pragma once
// The layer's switchable log. Everything the layer and the game code log goes through here, and
// reaches the engine's log only when the preference "opengm" holds exactly "1" (read once, at the
// first use). Each write returns whether it wrote, so that callers can skip building a costly
// message: test `showLog()` first.
//
// The formatting overloads take "{0}"-style format texts (see Format.h) and format nothing when
// logging is off.

#include <string_view>

#include "boot/Format.h"
#include "engine/Log.h"

namespace tevo {

class Logger {
 public:
  // On the first read, loads the switch from the preference store; later reads return it as is.
  static bool showLog();
  // Sets the switch only; a value set before the first read is replaced by the stored one then.
  static void set_showLog(bool show) { ms_showLog = show; }
  static bool CheckOpenLog() { return showLog(); }

  static bool Debug(std::string_view msg) { return Write(engine::LogLevel::Info, msg); }
  static bool Warning(std::string_view msg) { return Write(engine::LogLevel::Warning, msg); }
  static bool Error(std::string_view msg) { return Write(engine::LogLevel::Error, msg); }

  template <class... Args>
    requires(sizeof...(Args) > 0)
  static bool Debug(std::string_view format, const Args&... args) {
    return WriteFormat(engine::LogLevel::Info, format, args...);
  }
  template <class... Args>
    requires(sizeof...(Args) > 0)
  static bool Warning(std::string_view format, const Args&... args) {
    return WriteFormat(engine::LogLevel::Warning, format, args...);
  }
  template <class... Args>
    requires(sizeof...(Args) > 0)
  static bool Error(std::string_view format, const Args&... args) {
    return WriteFormat(engine::LogLevel::Error, format, args...);
  }

 private:
  static bool Write(engine::LogLevel level, std::string_view msg);
  template <class... Args>
  static bool WriteFormat(engine::LogLevel level, std::string_view format, const Args&... args) {
    if (!showLog()) return false;
    engine::Log::Write(level, Format(format, args...));
    return true;
  }

  static inline bool m_init = false;
  static inline bool ms_showLog = false;
};

}  // namespace tevo
