// The shared checks of paths taken from outside, and the shared text helpers.

#include "engine/PathSafety.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "common/TempDir.h"
#include "engine/Text.h"

namespace tevo::engine {
namespace {

// In this table a path with a component that is exactly ".." is refused wherever it stands, even
// "a//../b", which would resolve to "b" and stay inside. Names that merely contain dots, such as
// "..a" and "b..", pass.
TEST(PathSafetyTest, ARelativePathStaysInsideUnlessItClimbsOrIsAbsolute) {
  const struct {
    std::string path;
    bool inside;
  } cases[] = {
      {"scene.json", true},  {"assets/android/1", true}, {"a/./b", true},  {"..a/b..", true},
      {"", false},           {"/etc/passwd", false},     {"..", false},    {"../x", false},
      {"a/../../x", false},  {"a/..", false},            {"a//../b", false},
  };
  for (const auto& c : cases) EXPECT_EQ(StaysInside(c.path), c.inside) << c.path;
}

// Here the folders exist on the disk, because a link can't be recognised from the text of a path.
TEST(PathSafetyTest, AFolderLinkThatLeadsOutIsNotInside) {
  tevo::test::TempDir dir;
  std::filesystem::create_directories(dir.path() / "data/sub");
  std::filesystem::create_directories(dir.path() / "elsewhere");
  std::filesystem::create_directory_symlink(dir.path() / "elsewhere", dir.path() / "data/out");
  EXPECT_TRUE(IsInsideFolder(dir.path() / "data", dir.path() / "data"));
  // new.bin does not exist yet; the check must also work for a file about to be written.
  EXPECT_TRUE(IsInsideFolder(dir.path() / "data/sub/new.bin", dir.path() / "data"));
  EXPECT_FALSE(IsInsideFolder(dir.path() / "data/out/new.bin", dir.path() / "data"));
  EXPECT_FALSE(IsInsideFolder(dir.path() / "data/../elsewhere", dir.path() / "data"));
}

TEST(TextTest, ListsSplitByCommaWithoutBlanksOrEmptyItems) {
  const struct {
    std::string list;
    std::vector<std::string_view> items;
  } cases[] = {
      {"", {}},
      {"Game-dll", {"Game-dll"}},
      {" a ,\tb,,c , ", {"a", "b", "c"}},
      {",", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(SplitByComma(c.list), c.items) << c.list;
  // The bytes C3 84 are a capital letter outside ASCII in UTF-8 and must come back unchanged.
  EXPECT_EQ(ToLowerAscii("Tevo-CoreExt-DLL \xC3\x84"), "tevo-coreext-dll \xC3\x84");
}

// A leading zero does not mean octal ("0123" is 123), and 2147483648 is one above the largest
// int32_t, so it gives no value instead of wrapping.
TEST(TextTest, AWholeNumberIsTheWholeTextInDecimal) {
  const struct {
    std::string_view text;
    std::optional<int32_t> value;
  } cases[] = {
      {"1001", 1001}, {"-5", -5},     {"0123", 123},         {"", std::nullopt},
      {" 1", std::nullopt}, {"1 ", std::nullopt}, {"+1", std::nullopt}, {"0x10", std::nullopt},
      {"12.5", std::nullopt}, {"2147483648", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(ParseWhole<int32_t>(c.text), c.value) << c.text;
  // The digits without the sign do not fit an int64_t, so reading them first and negating
  // afterwards would overflow.
  EXPECT_EQ(ParseWhole<int64_t>("-9223372036854775808"), INT64_MIN);
  EXPECT_EQ(ParseWhole<double>("6.5"), 6.5);
  EXPECT_EQ(ParseWhole<double>("0x10"), std::nullopt);
}

}  // namespace
}  // namespace tevo::engine
