/*
 * Checks the string preference store against real files in a temporary folder: what it loads, what
 * it saves and how it recovers damaged content. A test either saves through one PlayerPrefs or
 * writes raw bytes to the path, then constructs another PlayerPrefs there. Loading happens in the
 * constructor, so a new object stands for the next launch. Constructing on damaged content also
 * moves the file and may write a new one, so bytes must be written before construction and the
 * disk checked after it. Two parameterised suites run tables of damaged and cut-short stores
 * through the same steps, with captured log lines and numbered aside files as evidence.
 */
#include "engine/PlayerPrefs.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/TempDir.h"
#include "engine/Log.h"

namespace tevo::engine {
namespace {

namespace fs = std::filesystem;

// Binary mode puts the bytes on disk unchanged. The stream is a temporary, so it is flushed and
// closed when the statement ends, before a PlayerPrefs opens the same path. Existing content is
// replaced.
void WriteFile(const fs::path& path, std::string_view text) {
  std::ofstream(path, std::ios::binary).write(text.data(), static_cast<std::streamsize>(text.size()));
}

// Reads in binary mode so that the comparison is byte for byte. A file that cannot be opened comes
// back as an empty string rather than as an error.
std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Gives a test its own folder, log capture and store path. The path does not exist at first, so a
// test starts from a missing store unless it writes one.
class PlayerPrefsTest : public ::testing::Test {
 protected:
  // The suffix goes after the whole file name, extension included: Aside(1) is
  // "prefs.json.unreadable-1" in the test's folder. Numbering starts at 1.
  fs::path Aside(int n) const { return fs::path(file.string() + ".unreadable-" + std::to_string(n)); }

  test::TempDir dir;
  Log::Capture log;
  // Initialised from dir, so it has to stay declared after it; members are built in declaration
  // order.
  fs::path file = dir.path() / "prefs.json";
};

TEST_F(PlayerPrefsTest, MissingFileIsAnEmptyStoreAndSaveCreatesItsFolder) {
  // The "data" folder does not exist yet, so Save has to create it before it can write the file.
  fs::path nested = dir.path() / "data" / "prefs.json";
  PlayerPrefs prefs(nested);
  EXPECT_FALSE(prefs.HasKey("opengm"));
  EXPECT_EQ(prefs.GetString("opengm", "fallback"), "fallback");
  // A missing file is the normal first launch, so it must not leave even a warning in the log.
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
  // The temporary store reads the disk, not the memory of prefs. Nothing has been saved yet, so it
  // must not see the key.
  EXPECT_FALSE(PlayerPrefs(file).HasKey("FinishDownloadSplitRes"));

  ASSERT_TRUE(prefs.Save());
  PlayerPrefs reopened(file);
  EXPECT_EQ(reopened.GetString("FinishDownloadSplitRes"), "1");
  EXPECT_FALSE(reopened.HasKey("opengm"));
  // Saving goes through a ".tmp" neighbour, which must be gone once Save has succeeded.
  EXPECT_FALSE(fs::exists(file.string() + ".tmp"));
}

TEST_F(PlayerPrefsTest, AwkwardKeysAndValuesSurviveARestart) {
  // These strings are ones JSON text has to escape, or that are easily mistaken for absent. The
  // last one passes its length because the constructor taking only a char pointer would stop at
  // the NUL and store "a".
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
    // The default differs from the stored values, so a lost key shows up as "missing" even where
    // the expected value is the empty string.
    EXPECT_EQ(reopened.GetString(key, "missing"), value);
  }
  EXPECT_EQ(log.Count(LogLevel::Error), 0u);
}

TEST_F(PlayerPrefsTest, TextThatIsNotUtf8IsSavedWithReplacementCharactersAndAWarning) {
  PlayerPrefs prefs(file);
  // The literal is split because a hex escape takes as many hex digits as follow it, and "b" is
  // one. The byte FF cannot occur in UTF-8.
  prefs.SetString("bad", "a\xFF" "b");
  prefs.SetString("good", "kept");

  ASSERT_TRUE(prefs.Save());
  EXPECT_TRUE(log.Contains(LogLevel::Warning, file.string()));
  PlayerPrefs reopened(file);
  // The one bad byte has become U+FFFD, which is EF BF BD in UTF-8; the letters around it are
  // untouched.
  EXPECT_EQ(reopened.GetString("bad"), "a\xEF\xBF\xBD" "b");
  EXPECT_EQ(reopened.GetString("good"), "kept");
}

// Nothing is recovered from these stores, even where a complete pair stands before the damage. The
// rows differ in the logged reason: text that does not parse, or valid JSON whose top level is not
// an object.
TEST_F(PlayerPrefsTest, UnreadableStoreIsMovedAsideLoggedAndStartsEmpty) {
  struct Case {
    const char* content;
    const char* reason;
  };
  const Case cases[] = {
      {"garbage {", "not JSON"},
      {"", "not JSON"},
      {"{\"opengm\": \"1\", x \"other\": \"2\"}", "not JSON"},  // damage inside, not a cut: nothing to trust
      {"[\"opengm\", \"1\"]", ", not an object"},
      {"\"opengm\"", ", not an object"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.content);
    // Frees number 1 for this row. With the previous row's copy still there, the damaged file
    // would be moved to number 2 and the checks below would read old content.
    fs::remove(Aside(1));
    log.Clear();
    WriteFile(file, c.content);

    PlayerPrefs prefs(file);
    EXPECT_FALSE(prefs.HasKey("opengm"));
    // The damaged file is moved rather than copied, and as no entry was kept, no new file is
    // written until Save.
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

// A store that is JSON but holds entries that are not pairs of strings: every string pair is
// kept, the others are dropped and logged, the original file is kept aside and the kept entries
// are saved in its place. A store that is not a JSON object at all keeps nothing, as above; one cut
// short is below.
struct DamagedStore {
  // Becomes the last part of the test's name, so it must be unique in the table and made of
  // characters googletest accepts there, such as letters and digits.
  const char* name;
  std::string content;
  // Its size is also checked, as the number in the logged "kept N of".
  std::vector<std::pair<std::string, std::string>> kept;
  std::vector<std::string> dropped;  // keys that must not be there
  std::string logged;                // a part of an error line that says what was wrong
};

// In NumberValue two of three entries are strings, so the log must say "kept 2 of ". ObjectValue
// nests an "opengm" of "0" that must not replace the outer "1", and its inner keys must not
// surface as entries. The surrogate bytes ED A0 80 would encode U+D800, which UTF-8 forbids. In
// InvalidUtf8InAKey, C3 announces a second byte that "(" cannot be, so the log shows EF BF BD in
// its place.
const DamagedStore kDamagedStores[] = {
    {"NumberValue", R"({"opengm": "1", "count": 3, "z": "kept"})", {{"opengm", "1"}, {"z", "kept"}}, {"count"},
     "\"count\": the value is a JSON number, not a string"},
    {"NullValue", R"({"opengm": null, "FinishDownloadSplitRes": "1"})", {{"FinishDownloadSplitRes", "1"}}, {"opengm"},
     "\"opengm\": the value is a JSON null, not a string"},
    {"BooleanValue", R"({"opengm": "1", "on": true})", {{"opengm", "1"}}, {"on"}, "\"on\": the value is a JSON boolean"},
    {"ObjectValue", R"({"a": {"opengm": "0", "b": [1, {"c": "d"}]}, "opengm": "1"})", {{"opengm", "1"}}, {"a", "b", "c"},
     "\"a\": the value is a JSON object, not a string"},
    {"ArrayValue", R"({"list": ["x", "y"], "opengm": "1"})", {{"opengm", "1"}}, {"list", "x"},
     "\"list\": the value is a JSON array, not a string"},
    {"InvalidUtf8InAValue", "{\"bad\": \"a\xFF" "b\", \"opengm\": \"1\"}", {{"opengm", "1"}}, {"bad"},
     "\"bad\": the value is not UTF-8 text"},
    {"SurrogateInAValue", "{\"opengm\": \"1\", \"bad\": \"\xED\xA0\x80\"}", {{"opengm", "1"}}, {"bad"},
     "\"bad\": the value is not UTF-8 text"},
    {"InvalidUtf8InAKey", "{\"b\xC3(\": \"x\", \"opengm\": \"1\"}", {{"opengm", "1"}}, {"b\xC3(", "b"},
     "\"b\xEF\xBF\xBD(\": the key is not UTF-8 text"},
    {"EveryEntryUnreadable", R"({"opengm": 1, "other": [null]})", {}, {"opengm", "other"},
     "\"opengm\": the value is a JSON number"},
};

// googletest finds this by argument-dependent lookup, so it must stay in the namespace of
// DamagedStore. Without it a failure would print the row as raw bytes.
void PrintTo(const DamagedStore& c, std::ostream* os) { *os << c.name; }

// Each row runs on a fresh fixture with its own folder, so number 1 is free and no clean-up
// between rows is needed.
class PlayerPrefsDamagedTest : public PlayerPrefsTest, public ::testing::WithParamInterface<DamagedStore> {};

TEST_P(PlayerPrefsDamagedTest, KeepsEveryStringPairAndTheOriginalAside) {
  const DamagedStore& c = GetParam();
  WriteFile(file, c.content);

  PlayerPrefs prefs(file);
  for (const auto& [key, value] : c.kept) EXPECT_EQ(prefs.GetString(key, "<missing>"), value) << key;
  for (const std::string& key : c.dropped) EXPECT_FALSE(prefs.HasKey(key)) << key;
  EXPECT_EQ(ReadFile(Aside(1)), c.content);
  // Path, "dropped" and the reason are matched as one piece of text, so they must stand in this
  // order in a single message.
  EXPECT_TRUE(log.Contains(LogLevel::Error, file.string() + ": dropped " + c.logged)) << c.logged;
  EXPECT_TRUE(log.Contains(LogLevel::Error, "kept " + std::to_string(c.kept.size()) + " of ")) << c.logged;
  EXPECT_TRUE(log.Contains(LogLevel::Error, Aside(1).string()));

  // What was kept is the store on the disk now: the next launch finds it, and nothing more is
  // moved aside.
  log.Clear();
  PlayerPrefs reopened(file);
  for (const auto& [key, value] : c.kept) EXPECT_EQ(reopened.GetString(key, "<missing>"), value) << key;
  for (const std::string& key : c.dropped) EXPECT_FALSE(reopened.HasKey(key)) << key;
  EXPECT_FALSE(fs::exists(Aside(2)));
  EXPECT_EQ(log.Count(LogLevel::Error), 0u);
}

// The generator turns the row's name into the test's suffix, for example
// "Stores/PlayerPrefsDamagedTest.KeepsEveryStringPairAndTheOriginalAside/NumberValue".
INSTANTIATE_TEST_SUITE_P(Stores, PlayerPrefsDamagedTest, ::testing::ValuesIn(kDamagedStores),
                         [](const auto& row) { return std::string(row.param.name); });

// A store cut short inside its object (a write that never ended, a disk that filled): the entries
// complete before the cut are kept, whatever the cut falls in, the original goes aside and the kept
// entries are saved in its place.
struct CutStore {
  const char* name;
  std::string content;
  std::vector<std::pair<std::string, std::string>> kept;
  std::vector<std::string> lost;  // keys that must not be there
  // M counts the entries whose key was complete. InAKey ends inside "pro, which is not counted,
  // giving 1 of 1; AfterAColon has read "probe_key" but no value, giving 1 of 2.
  std::string counted;            // "kept N of M"
};

// The rows move the end of the text through the places a write can stop. BeforeTheBrace loses no
// entry but still counts as cut. The raw strings keep their backslashes literally, so
// AfterABackslash really ends in a lone backslash.
const CutStore kCutStores[] = {
    {"InAValue", R"({"opengm": "1", "probe_key": "kee)", {{"opengm", "1"}}, {"probe_key"}, "kept 1 of 2"},
    {"BeforeTheBrace", R"({"opengm": "1", "z": "2")", {{"opengm", "1"}, {"z", "2"}}, {}, "kept 2 of 2"},
    {"AfterAComma", R"({"opengm": "1",)", {{"opengm", "1"}}, {}, "kept 1 of 1"},
    {"InAKey", R"({"opengm": "1", "pro)", {{"opengm", "1"}}, {"pro"}, "kept 1 of 1"},
    {"AfterAColon", R"({"opengm": "1", "probe_key":)", {{"opengm", "1"}}, {"probe_key"}, "kept 1 of 2"},
    {"InAnEscape", R"({"opengm": "1", "esc": "a\u00)", {{"opengm", "1"}}, {"esc"}, "kept 1 of 2"},
    {"AfterABackslash", R"({"opengm": "1", "esc": "a\)", {{"opengm", "1"}}, {"esc"}, "kept 1 of 2"},
    {"InAUtf8Sequence", "{\"opengm\": \"1\", \"name\": \"\xE6\x9B", {{"opengm", "1"}}, {"name"}, "kept 1 of 2"},
    {"InALiteral", R"({"opengm": "1", "on": tr)", {{"opengm", "1"}}, {"on"}, "kept 1 of 2"},
    {"InANestedArray", R"({"opengm": "1", "list": ["a", "b)", {{"opengm", "1"}}, {"list", "a"}, "kept 1 of 2"},
    {"AfterTheOpeningBrace", "{", {}, {}, "kept 0 of 0"},
};

void PrintTo(const CutStore& c, std::ostream* os) { *os << c.name; }

class PlayerPrefsCutTest : public PlayerPrefsTest, public ::testing::WithParamInterface<CutStore> {};

TEST_P(PlayerPrefsCutTest, KeepsTheEntriesCompleteBeforeTheCutAndTheOriginalAside) {
  const CutStore& c = GetParam();
  WriteFile(file, c.content);

  PlayerPrefs prefs(file);
  for (const auto& [key, value] : c.kept) EXPECT_EQ(prefs.GetString(key, "<missing>"), value) << key;
  for (const std::string& key : c.lost) EXPECT_FALSE(prefs.HasKey(key)) << key;
  EXPECT_EQ(ReadFile(Aside(1)), c.content);
  EXPECT_TRUE(log.Contains(LogLevel::Error, file.string() + " is cut short (")) << c.name;
  // For InAValue the message has to contain "kept 1 of 2 entries, those complete before the cut,
  // and moved the original to " followed by the path ending in ".unreadable-1".
  EXPECT_TRUE(log.Contains(LogLevel::Error, c.counted + " entries, those complete before the cut, and moved the "
                                                        "original to " + Aside(1).string()))
      << (log.entries().empty() ? "" : log.entries().back().message);

  // What was kept is the store on the disk now.
  log.Clear();
  PlayerPrefs reopened(file);
  for (const auto& [key, value] : c.kept) EXPECT_EQ(reopened.GetString(key, "<missing>"), value) << key;
  for (const std::string& key : c.lost) EXPECT_FALSE(reopened.HasKey(key)) << key;
  EXPECT_FALSE(fs::exists(Aside(2)));
  EXPECT_EQ(log.Count(LogLevel::Error), 0u);
}

INSTANTIATE_TEST_SUITE_P(Stores, PlayerPrefsCutTest, ::testing::ValuesIn(kCutStores),
                         [](const auto& row) { return std::string(row.param.name); });

TEST_F(PlayerPrefsTest, BytesThatAreNotUtf8OutsideAStringMakeTheStoreUnreadable) {
  // The object is complete and the stray byte follows its closing brace, so this is neither a cut
  // nor a bad entry. Inside a string the same byte would cost one entry; here it costs the whole
  // store.
  const std::string content = "{\"opengm\": \"1\"}\xFF";
  WriteFile(file, content);

  PlayerPrefs prefs(file);
  EXPECT_FALSE(prefs.HasKey("opengm"));
  EXPECT_FALSE(fs::exists(file));
  EXPECT_EQ(ReadFile(Aside(1)), content);
  EXPECT_TRUE(log.Contains(LogLevel::Error, "not JSON"));
}

TEST_F(PlayerPrefsTest, TwoHundredThousandKeysSurviveARestartInKeyOrder) {
  constexpr int kKeys = 200'000;
  // 7919 shares no factor with 200,000, so the products modulo kKeys hit each key exactly once: i
  // = 1 gives k7919, i = 26 gives k5894. The largest product, 199,999 * 7919 = 1,583,792,081,
  // still fits an int; beyond about 271,000 keys it would not.
  auto key = [](int i) { return "k" + std::to_string(i * 7919 % kKeys); };  // set out of order
  PlayerPrefs prefs(file);
  for (int i = 0; i < kKeys; ++i) prefs.SetString(key(i), "v" + std::to_string(i));
  ASSERT_TRUE(prefs.Save());

  PlayerPrefs reopened(file);
  // ASSERT stops at the first mismatch instead of reporting up to 200,000 of them.
  for (int i = 0; i < kKeys; ++i) ASSERT_EQ(reopened.GetString(key(i), "<missing>"), "v" + std::to_string(i)) << i;
  const std::string text = ReadFile(file);
  EXPECT_EQ(text.substr(0, 11), "{\n  \"k0\": \"");
  // Keys are ordered as text, not as numbers: k1, k10, k2. The closing quote in the search strings
  // keeps "k1" from matching "k10".
  EXPECT_LT(text.find("\"k1\": "), text.find("\"k10\": "));
  EXPECT_LT(text.find("\"k10\": "), text.find("\"k2\": "));
  EXPECT_EQ(log.entries().size(), 0u);
}

TEST_F(PlayerPrefsTest, SavedFileIsIndentedJsonInKeyOrder) {
  PlayerPrefs prefs(file);
  ASSERT_TRUE(prefs.Save());
  EXPECT_EQ(ReadFile(file), "{}\n");

  prefs.SetString("opengm", "1");
  prefs.SetString("FinishDownloadSplitRes", "0");
  prefs.SetString("quote", "a \"b\"\n\x01\xE6\x9B\xB4");
  ASSERT_TRUE(prefs.Save());
  EXPECT_EQ(ReadFile(file),
            "{\n  \"FinishDownloadSplitRes\": \"0\",\n  \"opengm\": \"1\",\n"
            "  \"quote\": \"a \\\"b\\\"\\n\\u0001\xE6\x9B\xB4\"\n}\n");
}

TEST_F(PlayerPrefsTest, StoreThatCannotBeReadIsMovedAside) {
  // Creating the inner folder also makes a folder of the store's own path, and a non-empty one, so
  // the check below shows that it was moved with its content.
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
  // The first store has moved its file away, so this creates a new one. Number 1 is now taken and
  // the second store must pick number 2.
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
  // A non-empty folder can neither be opened for writing nor be deleted by a plain remove, so the
  // name stays blocked.
  fs::create_directories(file.string() + ".tmp/inside");  // the temporary file cannot be created

  prefs.SetString("opengm", "0");
  EXPECT_FALSE(prefs.Save());
  EXPECT_TRUE(log.Contains(LogLevel::Error, file.string()));
  EXPECT_EQ(PlayerPrefs(file).GetString("opengm"), "1");
  // The failed save does not roll back memory: the disk still holds "1" while this object holds
  // "0".
  EXPECT_EQ(prefs.GetString("opengm"), "0");
}

}  // namespace
}  // namespace tevo::engine
