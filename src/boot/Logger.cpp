/*
 * Forwards messages to the engine's log while the switch is on.
 */
#include "boot/Logger.h"

#include "config/UtilityAOT.h"

namespace tevo {

bool Logger::showLog() {
  if (!m_init) {
    // Marked before the load, so a nested call during it returns the current switch instead of
    // recursing.
    m_init = true;
    ms_showLog = UtilityAOT::LoadFromLocal("opengm") == "1";
  }
  return ms_showLog;
}

bool Logger::Write(engine::LogLevel level, std::string_view msg) {
  if (!showLog()) return false;
  engine::Log::Write(level, msg);
  return true;
}

}  // namespace tevo
