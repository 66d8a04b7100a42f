// The bounded reader of outside JSON: nesting up to the bound is read, one level more is refused
// at the byte that opens it, brackets inside strings do not count, and values built in code are
// measured without recursion.

#include "engine/BoundedJson.h"

#include <gtest/gtest.h>

#include <string>

namespace tevo::engine {
namespace {

using Json = nlohmann::ordered_json;

std::string Arrays(size_t levels) { return std::string(levels, '[') + std::string(levels, ']'); }

TEST(BoundedJson, NestingIsReadUpToTheBoundAndRefusedAtTheByteOfTheLevelBeyond) {
  constexpr size_t kMax = BoundedJson::kMaxDepth;
  struct Case {
    std::string text;
    std::optional<size_t> tooDeepAt;
  };
  std::string objects;
  for (size_t i = 0; i <= kMax; ++i) objects += "{\"k\":";
  objects += "0" + std::string(kMax + 1, '}');
  const Case cases[] = {
      {"1", std::nullopt},
      {"\"[[[[\"", std::nullopt},
      {Arrays(kMax), std::nullopt},
      {Arrays(kMax + 1), kMax},
      {" " + Arrays(100'000), kMax + 1},
      {objects, kMax * 5},                                   // each level opens with 5 bytes
      {"[\"\\\"[[[\"," + Arrays(kMax - 1) + "]", std::nullopt},  // an escaped quote does not end the string
      {"[\"\\\\\"," + Arrays(kMax) + "]", 1 + 5 + kMax - 1},    // an escaped backslash does
      {"[" + Arrays(kMax - 1) + "," + Arrays(kMax - 1) + "]", std::nullopt},  // closing counts down
      {"[[[\"unterminated", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text.substr(0, 40));
    EXPECT_EQ(BoundedJson::FindTooDeep(c.text), c.tooDeepAt);
    std::string why;
    const auto value = BoundedJson::TryParse(c.text, &why);
    if (c.tooDeepAt) {
      EXPECT_FALSE(value.has_value());
      EXPECT_EQ(why, "nested deeper than 128 levels at byte " + std::to_string(*c.tooDeepAt));
      EXPECT_THROW(BoundedJson::Parse(c.text), BoundedJson::Error);
      EXPECT_FALSE(BoundedJson::IsValid(c.text));
    }
  }
}

TEST(BoundedJson, TextThatIsNotJsonIsRefusedWithTheParsersOwnMessage) {
  std::string why;
  EXPECT_FALSE(BoundedJson::TryParse("{\"a\":", &why).has_value());
  EXPECT_NE(why.find("parse error"), std::string::npos) << why;
  try {
    BoundedJson::Parse<nlohmann::json>("[1,]");
    ADD_FAILURE() << "no error";
  } catch (const BoundedJson::Error& e) {
    EXPECT_NE(std::string(e.what()).find("syntax error"), std::string::npos) << e.what();
  }
  // A number beyond a double's range is the parser's other error.
  EXPECT_FALSE(BoundedJson::TryParse("[1e999]", &why).has_value());
  EXPECT_NE(why.find("number overflow"), std::string::npos) << why;
  EXPECT_THROW(BoundedJson::Parse("{\"n\":-1e999}"), BoundedJson::Error);
  EXPECT_EQ(BoundedJson::Parse(R"({"b":[1,{"c":null}]})").dump(), R"({"b":[1,{"c":null}]})");
  EXPECT_TRUE(BoundedJson::IsValid(Arrays(BoundedJson::kMaxDepth)));
  EXPECT_FALSE(BoundedJson::IsValid("[1"));
}

TEST(BoundedJson, TheDepthOfABuiltValueIsCountedWithoutRecursionAndStopsPastTheLimit) {
  EXPECT_EQ(BoundedJson::Depth(Json(1)), 0u);
  EXPECT_EQ(BoundedJson::Depth(Json::array()), 1u);
  EXPECT_EQ(BoundedJson::Depth(Json::parse(R"({"a":[1,[2]],"b":{}})")), 3u);
  EXPECT_EQ(BoundedJson::Depth(Json::parse(R"([[],[[[]]],[]])")), 4u);
  // A value built 100,000 levels deep in code, as game code could hand over.
  Json deep = Json::array();
  for (int i = 0; i < 100'000; ++i) {
    Json outer = Json::array();
    outer.push_back(std::move(deep));
    deep = std::move(outer);
  }
  EXPECT_EQ(BoundedJson::Depth(deep), BoundedJson::kMaxDepth + 1);
  EXPECT_FALSE(BoundedJson::WithinDepth(deep));
  EXPECT_TRUE(BoundedJson::WithinDepth(deep, 200'000));
}

}  // namespace
}  // namespace tevo::engine
