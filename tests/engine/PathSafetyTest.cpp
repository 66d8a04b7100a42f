// The shared checks of paths taken from outside, and the shared text helpers.

#include "engine/PathSafety.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "common/TempDir.h"
#include "engine/Text.h"

namespace tevo::engine {
namespace {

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

TEST(PathSafetyTest, AFolderLinkThatLeadsOutIsNotInside) {
  tevo::test::TempDir dir;
  std::filesystem::create_directories(dir.path() / "data/sub");
  std::filesystem::create_directories(dir.path() / "elsewhere");
  std::filesystem::create_directory_symlink(dir.path() / "elsewhere", dir.path() / "data/out");
  EXPECT_TRUE(IsInsideFolder(dir.path() / "data", dir.path() / "data"));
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
  EXPECT_EQ(ToLowerAscii("Tevo-CoreExt-DLL \xC3\x84"), "tevo-coreext-dll \xC3\x84");
}

}  // namespace
}  // namespace tevo::engine
