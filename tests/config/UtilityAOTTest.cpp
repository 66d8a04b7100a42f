/*
 * Checks UtilityAOT's static helpers against a running test engine: object lookup, tick
 * conversion, random numbers, local storage, opacity, object values and platform queries. The
 * storage tests look into engine->prefs() as well, the store the helpers write to, and the log
 * shows why a call was refused. The device type cases have a fixture of their own, which puts each
 * case's device model into the engine options.
 */
#include "config/UtilityAOT.h"

#include <gtest/gtest.h>

#include "common/EngineFixture.h"
#include "engine/GameObject.h"
#include "engine/ui/Widgets.h"

namespace tevo {
namespace {

using engine::GameObject;
using engine::LogLevel;

class UtilityAOTTest : public test::EngineFixture {};

TEST_F(UtilityAOTTest, FindSceneObjectPrefersTheStartThenDirectChildrenThenDepthFirst) {
  // root
  // +- a
  // |  +- target (deep, found first depth-first)
  // |  +- x
  // +- b
  //    +- x     (deeper than root's direct children)
  // +- target   (a direct child of root: wins over a/target)
  GameObject& root = GameObject::Create("root");
  GameObject& a = GameObject::Create("a", &root);
  GameObject& deep = GameObject::Create("target", &a);
  GameObject& ax = GameObject::Create("x", &a);
  GameObject& b = GameObject::Create("b", &root);
  GameObject::Create("x", &b);
  // Created last, so its win over a/target shows that the direct children are all looked at before
  // any subtree is entered.
  GameObject& direct = GameObject::Create("target", &root);

  EXPECT_EQ(UtilityAOT::FindSceneObject(&root, "root"), &root);
  EXPECT_EQ(UtilityAOT::FindSceneObject(&root, "target"), &direct);
  // Root has no direct child of this name, so the search goes depth first, and a's subtree comes
  // before b's.
  EXPECT_EQ(UtilityAOT::FindSceneObject(&root, "x"), &ax);
  EXPECT_EQ(UtilityAOT::FindSceneObject(&a, "target"), &deep);
  EXPECT_EQ(UtilityAOT::FindSceneObject(&root, "missing"), nullptr);
  EXPECT_EQ(UtilityAOT::FindSceneObject(nullptr, "root"), nullptr);
  EXPECT_EQ(UtilityAOT::FindSceneObjectInChild(&root, "root"), nullptr);  // below only
}

TEST_F(UtilityAOTTest, TickConversionsTruncateTowardZero) {
  // Ten million ticks make a second, so this is -1.5, cut to -1; rounding down would give -2.
  EXPECT_EQ(UtilityAOT::TickToSec(-15'000'000), -1);
  EXPECT_EQ(UtilityAOT::TickToSec(19'999'999), 1);
  EXPECT_EQ(UtilityAOT::TickToMilliSec(25'000), 2);
  // Ten thousand ticks make a millisecond: -2.5 becomes -2, not -3.
  EXPECT_EQ(UtilityAOT::TickToMilliSec(-25'000), -2);
}

TEST_F(UtilityAOTTest, RandomIntStaysInItsHalfOpenRange) {
  // The draws are random, so many are needed: a helper that also returned 6 would almost surely be
  // caught within 1000.
  for (int i = 0; i < 1000; ++i) {
    const int v = UtilityAOT::RandomInt(3, 6);
    EXPECT_GE(v, 3);
    EXPECT_LT(v, 6);
  }
  // An empty range gives its lower bound.
  EXPECT_EQ(UtilityAOT::RandomInt(5, 5), 5);
}

TEST_F(UtilityAOTTest, EmptyKeysAreRefusedWithTheirErrorMessages) {
  engine->prefs().SetString("opengm", "1");
  UtilityAOT::SaveToLocal("", "v");
  EXPECT_TRUE(log.Contains(LogLevel::Error, "--------- utility save to local fail, key is null, value = v"));
  EXPECT_FALSE(engine->prefs().HasKey(""));
  // A refused key gives no value at all, while a key that was never stored gives an empty text, so
  // a caller can tell the two apart.
  EXPECT_EQ(UtilityAOT::LoadFromLocal(""), std::nullopt);
  EXPECT_TRUE(log.Contains(LogLevel::Error, "--------- utility load from local fail, key is null"));
}

TEST_F(UtilityAOTTest, SaveToLocalStoresAndSavesAndLoadGivesEmptyForMissingKeys) {
  UtilityAOT::SaveToLocal("k", "v");
  EXPECT_EQ(UtilityAOT::LoadFromLocal("k"), "v");
  EXPECT_EQ(UtilityAOT::LoadFromLocal("never"), "");
  // A second reader on the same file sees only what reached the disk, so this fails if the value
  // was merely set in memory.
  engine::PlayerPrefs reread(engine->prefs().file());
  EXPECT_EQ(reread.GetString("k"), "v");
}

// The opacity group an object has, or the one SetAlphaByValue adds; values are kept within 0 to 1
// as the group keeps them.
TEST_F(UtilityAOTTest, SetAlphaByValueSetsTheOpacityGroupAddingItWhenMissing) {
  struct Case {
    const char* name;
    bool hasGroup;
    float alpha;
    float expected;
  };
  const Case cases[] = {
      {"without a group", false, 0.4f, 0.4f},
      {"with a group", true, 0.25f, 0.25f},
      {"fully transparent", true, 0.0f, 0.0f},
      {"above one", false, 1.5f, 1.0f},
      {"below zero", true, -0.5f, 0.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    GameObject& obj = GameObject::Create(c.name);
    if (c.hasGroup) obj.AddComponent<engine::CanvasGroup>();
    UtilityAOT::SetAlphaByValue(&obj, c.alpha);
    size_t groups = 0;
    // GetComponent alone would not reveal a second group, so they are counted: one must be there
    // whether it was added by the call or existed before.
    for (const auto& component : obj.components()) groups += component->typeName() == "CanvasGroup" ? 1 : 0;
    EXPECT_EQ(groups, 1u);
    ASSERT_NE(obj.GetComponent<engine::CanvasGroup>(), nullptr);
    EXPECT_EQ(obj.GetComponent<engine::CanvasGroup>()->alpha, c.expected);
  }
  UtilityAOT::SetAlphaByValue(nullptr, 0.5f);  // no object: nothing
}

TEST_F(UtilityAOTTest, AnObjectValueCarriesATextAsTextAndANumberAsANumber) {
  const UtilityAOT::ObjectValue text = std::string("3");
  EXPECT_TRUE(text.IsText());
  EXPECT_FALSE(text.IsNumber());
  EXPECT_EQ(text.text(), "3");
  EXPECT_EQ(text.number(), 0);  // a text is no number, whatever it reads

  // A value other than 0 is used because number() also gives 0 for a text.
  const UtilityAOT::ObjectValue number = int32_t{-7};
  EXPECT_TRUE(number.IsNumber());
  EXPECT_FALSE(number.IsText());
  EXPECT_EQ(number.number(), -7);
  EXPECT_EQ(number.text(), "");

  const UtilityAOT::ObjectValue empty = "";
  // The kind has to be asked for, since text() is empty for a number as well.
  EXPECT_TRUE(empty.IsText());
  EXPECT_EQ(empty.text(), "");
}

// Each parameter pairs a device model with the type expected for it. Options reads the model
// through GetParam, so every case runs with its own engine options.
class DeviceTypeTest : public test::EngineFixture, public ::testing::WithParamInterface<std::pair<const char*, const char*>> {
 protected:
  engine::EngineOptions Options() override {
    auto options = EngineFixture::Options();
    options.deviceModel = GetParam().first;
    return options;
  }
};

TEST_P(DeviceTypeTest, AppleModelsInAnyCaseAreIos) { EXPECT_EQ(UtilityAOT::GetDeviceType(), GetParam().second); }

// The name is found in any case and anywhere in the model, as in "my IPHONE". The hyphen in
// "i-pad" breaks the match, and a model without a match counts as ANDROID, even a desktop.
INSTANTIATE_TEST_SUITE_P(Models, DeviceTypeTest,
                         ::testing::Values(std::pair{"iPhone14,2", "IOS"}, std::pair{"IpAd Pro", "IOS"},
                                           std::pair{"my IPHONE", "IOS"}, std::pair{"Pixel 8", "ANDROID"},
                                           std::pair{"Linux desktop", "ANDROID"}, std::pair{"i-pad", "ANDROID"}));

TEST_F(UtilityAOTTest, TheBuildIsTheAndroidBuild) {
  EXPECT_TRUE(UtilityAOT::IsAndroid());
  EXPECT_FALSE(UtilityAOT::IsPC() || UtilityAOT::IsIos() || UtilityAOT::IsEditor() || UtilityAOT::IsWebgl());
}

}  // namespace
}  // namespace tevo
