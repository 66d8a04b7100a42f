// The engine's log handing its standard-error lines to a host's writer.

#include "engine/Log.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using tevo::engine::Log;
using tevo::engine::LogLevel;

TEST(Log, AStderrWriterGetsTheLinesMeantForStandardErrorAndNothingElse) {
  std::vector<std::string> written;
  Log::SetStderrWriter([&](std::string_view line) { written.emplace_back(line); });
  Log::SetStderrLevel(LogLevel::Warning);
  Log::Info("progress");
  Log::Warning("odd");
  Log::Error("failed");
  {
    Log::Capture capture;  // a capture keeps lines off standard error, and so off the writer
    Log::Error("captured");
  }
  Log::SetStderrWriter(nullptr);
  Log::Error("to standard error again");
  EXPECT_EQ(written, (std::vector<std::string>{"warning: odd", "error: failed"}));
}

}  // namespace
