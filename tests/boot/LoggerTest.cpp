#include "boot/Logger.h"

#include <gtest/gtest.h>

#include "common/EngineFixture.h"

namespace tevo {
namespace {

using engine::LogLevel;
using test::EngineFixture;

class LoggerTest : public EngineFixture {};

TEST_F(LoggerTest, WithoutTheSwitchNothingIsWrittenAndEveryWriteSaysSo) {
  EXPECT_FALSE(Logger::Debug("a"));
  EXPECT_FALSE(Logger::Warning("b {0}", 1));
  EXPECT_FALSE(Logger::Error("c"));
  EXPECT_TRUE(log.entries().empty());
}

TEST_F(LoggerTest, WithTheSwitchOnEachLevelReachesTheEngineLog) {
  engine->prefs().SetString("opengm", "1");
  EXPECT_TRUE(Logger::Debug("-- debug {0}", 1));
  EXPECT_TRUE(Logger::Warning("-- warning"));
  EXPECT_TRUE(Logger::Error("-- UpdateCdnIndex : {0}, {1}", 2, "http://a/"));
  const auto entries = log.entries();
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[0].level, LogLevel::Info);
  EXPECT_EQ(entries[0].message, "-- debug 1");
  EXPECT_EQ(entries[1].level, LogLevel::Warning);
  EXPECT_EQ(entries[2].level, LogLevel::Error);
  EXPECT_EQ(entries[2].message, "-- UpdateCdnIndex : 2, http://a/");
}

// The switch is read once per process; each case runs in a process of its own.
class LoggerSwitchValueTest : public EngineFixture, public ::testing::WithParamInterface<const char*> {};

TEST_P(LoggerSwitchValueTest, OnlyExactlyOneSwitchesLoggingOn) {
  engine->prefs().SetString("opengm", GetParam());
  EXPECT_EQ(Logger::showLog(), std::string(GetParam()) == "1");
}

INSTANTIATE_TEST_SUITE_P(Values, LoggerSwitchValueTest, ::testing::Values("1", "true", " 1", "1 ", "01", "0", ""));

TEST_F(LoggerTest, TheSwitchIsReadOnceAndAnEarlierWriteIsReplacedByIt) {
  Logger::set_showLog(true);  // before the first read, with no stored switch
  EXPECT_FALSE(Logger::showLog());
  engine->prefs().SetString("opengm", "1");
  EXPECT_FALSE(Logger::showLog());  // not read again
  Logger::set_showLog(true);        // after the first read it holds
  EXPECT_TRUE(Logger::showLog());
}

}  // namespace
}  // namespace tevo
