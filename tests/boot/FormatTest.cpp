/*
 * Pins the text that `Format` produces for numbers, booleans, lists and empty optionals, and how
 * it treats placeholders, braces and format specifiers.
 */
#include "boot/Format.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace tevo {
namespace {

TEST(Format, NumbersReadAsTheGameMessagesAlwaysHave) {
  struct Case {
    std::string got, want;
  };
  // Floats show at most 7 significant digits and doubles 15, without trailing zeros. 12345678.0f
  // has 8 digits before the point, so it is rounded to 1.234568E+07; on the small side 0.0001
  // stays plain and 0.00001 becomes 1E-05.
  const Case cases[] = {
      {Format("{0}", true), "True"},
      {Format("{0}", false), "False"},
      {Format("{0}", 0.1f), "0.1"},
      {Format("{0}", 1.0f / 3.0f), "0.3333333"},
      {Format("{0}", 2.5f), "2.5"},
      {Format("{0}", 100.0f), "100"},
      {Format("{0}", 12345678.0f), "1.234568E+07"},
      {Format("{0}", 0.00001f), "1E-05"},
      {Format("{0}", 0.0001f), "0.0001"},
      {Format("{0}", -1.5f), "-1.5"},
      {Format("{0}", 0.1), "0.1"},
      {Format("{0}", 1.0 / 3.0), "0.333333333333333"},
      {Format("{0}", -15), "-15"},
      {Format("{0}", int64_t{1700000000000}), "1700000000000"},
      {Format("{0}", uint32_t{4000000000u}), "4000000000"},
      {Format("{0}", std::optional<std::string>{}), ""},
      {Format("{0}", std::vector<int>{105, 106}), "105, 106"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want);
}

TEST(Format, PlaceholdersAreReplacedByIndexInAnyOrderAndRepeat) {
  EXPECT_EQ(Format("-- UpdateCdnIndex : {0}, {1}", 1, "http://cdn/"), "-- UpdateCdnIndex : 1, http://cdn/");
  EXPECT_EQ(Format("{1}{0}{1}", "a", "b"), "bab");
  EXPECT_EQ(Format("{0}\n{1}", "x", "y"), "x\ny");
}

TEST(Format, BracesItemsWithoutArgumentsAndFormatSpecifiers) {
  EXPECT_EQ(Format("{{0}} {0}", 7), "{0} 7");
  // The lone opening brace at the end is kept as well, rather than treated as an error.
  EXPECT_EQ(Format("{2} {x} {", 1), "{2} {x} {");  // items without an argument stay as written
  EXPECT_EQ(Format("{0:F2}%", 33.3333f), "33.33%");
  // F2 pads an integer with decimals, D3 pads with leading zeros, and a specifier on a string is
  // ignored.
  EXPECT_EQ(Format("{0:F2}", 2), "2.00");
  EXPECT_EQ(Format("{0:D3}", 7), "007");
  EXPECT_EQ(Format("{0:N0}", 1234567), "1,234,567");
  EXPECT_EQ(Format("{0:F2}", "text"), "text");
}

}  // namespace
}  // namespace tevo
