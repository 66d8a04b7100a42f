#include "engine/PlayerPrefs.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <string_view>

#include "common/TempDir.h"
#include "engine/Log.h"

namespace tevo::engine {
namespace {

namespace fs = std::filesystem;

void WriteFile(const fs::path& path, std::string_view text) {
  std::ofstream(path, std::ios::binary).write(text.data(), static_cast<std::streamsize>(text.size()));
}

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class PlayerPrefsTest : public ::testing::Test {
 protected:
  fs::path Aside(int n) const { return fs::path(file.string() + ".unreadable-" + std::to_string(n)); }

  test::TempDir dir;
  Log::Capture log;
  fs::path file = dir.path() / "prefs.json";
};

TEST_F(PlayerPrefsTest, MissingFileIsAnEmptyStoreAndSaveCreatesItsFolder) {
  fs::path nested = dir.path() / "data" / "prefs.json";
  PlayerPrefs prefs(nested);
  EXPECT_FALSE(prefs.HasKey("opengm"));
  EXPECT_EQ(prefs.GetString("opengm", "fallback"), "fallback");
  EXPECT_TRUE(log.entries().empty());

  ASSERT_TRUE(prefs.Save());
  EXPECT_TRUE(fs::is_regular_file(nested));
}

TEST_F(PlayerPrefsTest, ValuesLiveInMemoryUntilSave) {
  PlayerPrefs prefs(file);
  prefs.SetString("FinishDownloadSplitRes", "1");
  prefs.SetString("opengm", "1");
  prefs.DeleteKey("opengm");
  EXPECT_EQ(prefs.GetString("FinishDownloadSplitRes"), "1");
  EXPECT_FALSE(prefs.HasKey("opengm"));
  EXPECT_FALSE(PlayerPrefs(file).HasKey("FinishDownloadSplitRes"));

  ASSERT_TRUE(prefs.Save());
  PlayerPrefs reopened(file);
  EXPECT_EQ(reopened.GetString("FinishDownloadSplitRes"), "1");
  EXPECT_FALSE(reopened.HasKey("opengm"));
  EXPECT_FALSE(fs::exists(file.string() + ".tmp"));
}

TEST_F(PlayerPrefsTest, AwkwardKeysAndValuesSurviveARestart) {
  const std::pair<std::string, std::string> cases[] = {
      {"", "empty key"},
      {"empty value", ""},
      {"quotes \" and \\ backslash", "line\nbreak\ttab"},
      {"unicode", "\xE6\x9B\xB4\xE6\x96\xB0 \xF0\x9F\x8E\xAE"},
      {"nul", std::string("a\0b", 3)},
  };
  PlayerPrefs prefs(file);
  for (const auto& [key, value] : cases) prefs.SetString(key, value);
  ASSERT_TRUE(prefs.Save());

  PlayerPrefs reopened(file);
  for (const auto& [key, value] : cases) {
    SCOPED_TRACE(key);
    EXPECT_EQ(reopened.GetString(key, "missing"), value);
  }
  EXPECT_EQ(log.Count(LogLevel::Error), 0u);
}

TEST_F(PlayerPrefsTest, TextThatIsNotUtf8IsSavedWithReplacementCharactersAndAWarning) {
  PlayerPrefs prefs(file);
  prefs.SetString("bad", "a\xFF" "b");
  prefs.SetString("good", "kept");

  ASSERT_TRUE(prefs.Save());
  EXPECT_TRUE(log.Contains(LogLevel::Warning, file.string()));
  PlayerPrefs reopened(file);
  EXPECT_EQ(reopened.GetString("bad"), "a\xEF\xBF\xBD" "b");
  EXPECT_EQ(reopened.GetString("good"), "kept");
}

TEST_F(PlayerPrefsTest, UnreadableStoreIsMovedAsideLoggedAndStartsEmpty) {
  struct Case {
    const char* content;
    const char* reason;
  };
  const Case cases[] = {
      {"garbage {", "not JSON"},
      {"", "not JSON"},
      {"{\"opengm\": \"1\"", "not JSON"},
      {"[\"opengm\", \"1\"]", ", not an object"},
      {"\"opengm\"", ", not an object"},
      {"{\"opengm\": \"1\", \"count\": 3}", "\"count\""},
      {"{\"opengm\": null}", "\"opengm\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.content);
    fs::remove(Aside(1));
    log.Clear();
    WriteFile(file, c.content);

    PlayerPrefs prefs(file);
    EXPECT_FALSE(prefs.HasKey("opengm"));
    EXPECT_FALSE(fs::exists(file));
    EXPECT_EQ(ReadFile(Aside(1)), c.content);
    EXPECT_TRUE(log.Contains(LogLevel::Error, file.string()));
    EXPECT_TRUE(log.Contains(LogLevel::Error, c.reason)) << (log.entries().empty() ? "" : log.entries()[0].message);

    // The empty store saves over the damaged one and reads back.
    prefs.SetString("opengm", "0");
    ASSERT_TRUE(prefs.Save());
    EXPECT_EQ(PlayerPrefs(file).GetString("opengm"), "0");
    fs::remove(file);
  }
}

TEST_F(PlayerPrefsTest, StoreThatCannotBeReadIsMovedAside) {
  fs::create_directories(file / "inside");  // a folder where the file should be

  PlayerPrefs prefs(file);
  EXPECT_TRUE(log.Contains(LogLevel::Error, "Is a directory"));
  EXPECT_TRUE(fs::is_directory(Aside(1) / "inside"));
  prefs.SetString("k", "v");
  EXPECT_TRUE(prefs.Save());
}

TEST_F(PlayerPrefsTest, SecondUnreadableStoreDoesNotOverwriteTheFirst) {
  WriteFile(file, "first damage");
  PlayerPrefs first(file);
  WriteFile(file, "second damage");
  PlayerPrefs second(file);

  EXPECT_EQ(ReadFile(Aside(1)), "first damage");
  EXPECT_EQ(ReadFile(Aside(2)), "second damage");
  EXPECT_TRUE(log.Contains(LogLevel::Error, Aside(2).string()));
}

TEST_F(PlayerPrefsTest, FailedSaveLogsAndKeepsTheOldFile) {
  PlayerPrefs prefs(file);
  prefs.SetString("opengm", "1");
  ASSERT_TRUE(prefs.Save());
  fs::create_directories(file.string() + ".tmp/inside");  // the temporary file cannot be created

  prefs.SetString("opengm", "0");
  EXPECT_FALSE(prefs.Save());
  EXPECT_TRUE(log.Contains(LogLevel::Error, file.string()));
  EXPECT_EQ(PlayerPrefs(file).GetString("opengm"), "1");
  EXPECT_EQ(prefs.GetString("opengm"), "0");
}

}  // namespace
}  // namespace tevo::engine
