// The release config's path patterns, matched on their own.

#include <gtest/gtest.h>

#include <string>

#include "tevo-pack/NamePattern.h"

namespace {

using tevo::pack::NamePattern;

TEST(NamePattern, MatchesEachKindOfWildcard) {
  struct Case {
    const char* pattern;
    const char* name;
    bool matches;
  };
  const Case cases[] = {
      {"audio/*", "audio/theme.ogg", true},
      {"audio/*", "audio/music/theme.ogg", false},  // '*' stays within one folder
      {"audio/*", "audio/", true},
      {"*.png", "a.png", true},
      {"*.png", "ui/a.png", false},
      {"?.png", "a.png", true},
      {"?.png", "/.png", false},
      {"?.png", ".png", false},
      {"**/*.png", "a.png", true},  // zero folders
      {"**/*.png", "ui/icons/a.png", true},
      {"**/*.png", "ui/icons/a.ogg", false},
      {"ui/**/a.png", "ui/a.png", true},
      {"ui/**/a.png", "ui/x/y/a.png", true},
      {"ui/**/a.png", "ui/xa.png", false},  // '**/' takes whole folders
      {"audio/**", "audio/music/theme.ogg", true},
      {"audio/**", "audio", false},
      {"a**b", "a/x/b", true},
      {"UI/*", "ui/a.png", true},  // patterns are lowered like names
      {"code/main.dll", "code/main.dll", true},
      {"code/main.dll", "code/main.dl", false},
      {"code/main.dll", "code/main.dlls", false},
      {"", "", true},
      {"*", "", true},
      {"**", "a/b/c", true},
      {"*a*a*a*b", "aaaaaaaab", true},
      {"*a*a*a*b", "aaaaaaaa", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(NamePattern(c.pattern).Matches(c.name), c.matches) << c.pattern << " against " << c.name;
  }
}

// A backtracking matcher tries every way of splitting the name among the stars: with 40 stars and
// a name of 10,000 characters that does not end in a day. The automaton's steps are bounded by the
// pattern's length times the name's, so this finishes at once or not at all (CTest's timeout).
TEST(NamePattern, ManyStarsAgainstALongNameDoNotBacktrack) {
  std::string stars, doubleStars;
  for (int i = 0; i < 40; ++i) {
    stars += "*a";
    doubleStars += "**a";
  }
  stars += "b";
  doubleStars += "b";
  const std::string name(10'000, 'a');
  EXPECT_FALSE(NamePattern(stars).Matches(name));
  EXPECT_FALSE(NamePattern(doubleStars).Matches(name));
  EXPECT_TRUE(NamePattern(stars).Matches(name + "b"));
  std::string folders;
  for (int i = 0; i < 40; ++i) folders += "**/";
  EXPECT_FALSE(NamePattern(folders + "b").Matches(std::string(5'000, 'a') + std::string(5'000, '/')));
}

}  // namespace
