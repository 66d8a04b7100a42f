#include "ui/UIScalerAOT.h"

#include <gtest/gtest.h>

#include "common/EngineFixture.h"
#include "engine/GameObject.h"
#include "engine/ui/Widgets.h"

namespace tevo {
namespace {

using engine::GameObject;
using engine::RectTransform;
using engine::Vector3;

class UIScalerAOTTest : public test::EngineFixture {
 protected:
  void SetScreen(int32_t width, int32_t height) {
    engine::ScreenSettings screen;
    screen.width = width;
    screen.height = height;
    screen.safeArea = {0, 0, static_cast<float>(width), static_cast<float>(height)};
    engine->SetScreen(screen);
  }
};

void ExpectNear(const Vector3& actual, const Vector3& expected) {
  EXPECT_NEAR(actual.x, expected.x, 1e-4);
  EXPECT_NEAR(actual.y, expected.y, 1e-4);
  EXPECT_NEAR(actual.z, expected.z, 1e-4);
}

// Each case: the screen, the scaler's fields, the object's rectangle; the scale after the object
// was created, and whether it is still shown.
TEST_F(UIScalerAOTTest, ScalesOnceWhenCreatedForEveryShapeOfScreen) {
  struct Case {
    const char* name;
    int32_t width, height;
    bool weakActive, active2X1, keepScale2X1;
    float rectWidth, rectHeight;
    Vector3 expected;
    bool shown;
  };
  const float wide = (2340.0f / 1080.0f) / (16.0f / 9.0f);  // 1.21875
  const Case cases[] = {
      {"4:3 is taller", 1024, 768, false, true, false, 0, 0, {1, 4.0f / 3.0f, 1}, true},
      {"wider widens x", 2340, 1080, false, true, false, 0, 0, {wide, 1, 1}, true},
      {"wider keeping the shape", 2340, 1080, false, true, true, 0, 0, {wide, wide, wide}, true},
      {"wider by the object's own rectangle", 2340, 1080, false, false, true, 1600, 900, {wide, 1, 1}, true},
      {"wider by a rectangle of another shape", 2340, 1080, false, false, true, 1000, 1000, {2340.0f / 1080.0f, 1, 1}, true},
      // A rectangle without a size has no shape to widen by.
      {"wider by a rectangle without a size", 2340, 1080, false, false, true, 1000, 0, {1, 1, 1}, true},
      {"wider, widening switched off", 2340, 1080, false, false, false, 0, 0, {1, 1, 1}, true},
      {"the reference, hidden", 1920, 1080, true, true, false, 0, 0, {1, 1, 1}, false},
      {"the reference, kept", 1920, 1080, false, true, false, 0, 0, {1, 1, 1}, true},
      // Within 0.01 of the reference but not equal to it: still a small stretch.
      {"nearly the reference, narrower", 1910, 1080, false, true, false, 0, 0, {1, (16.0f / 9.0f) / (1910.0f / 1080.0f), 1}, true},
      {"nearly the reference, wider", 1930, 1080, false, true, false, 0, 0, {(1930.0f / 1080.0f) / (16.0f / 9.0f), 1, 1}, true},
      {"nearly the reference, hidden", 1930, 1080, true, true, false, 0, 0, {1, 1, 1}, false},
      // No screen size (a minimised window): nothing to compare, nothing changes.
      {"no screen height", 1920, 0, true, true, true, 0, 0, {1, 1, 1}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetScreen(c.width, c.height);
    GameObject& go = GameObject::Create(c.name);
    RectTransform& rect = RectTransform::Of(go);
    rect.width = c.rectWidth;
    rect.height = c.rectHeight;
    // Set up while inactive, so that the one stretch at creation sees these fields.
    go.SetActive(false);
    auto& scaler = go.AddComponent<UIScalerAOT>();
    scaler.weakActive = c.weakActive;
    scaler.active2X1 = c.active2X1;
    scaler.keepScale2X1 = c.keepScale2X1;
    go.SetActive(true);
    ExpectNear(rect.localScale, c.expected);
    EXPECT_EQ(go.activeSelf(), c.shown);
    engine->Step();
    ExpectNear(rect.localScale, c.expected);
  }
}

TEST_F(UIScalerAOTTest, ScalesOnTopOfTheObjectsOwnScaleAndAgainWhenTheScreenChanges) {
  SetScreen(1024, 768);
  GameObject& go = GameObject::Create("background");
  RectTransform& rect = RectTransform::Of(go);
  rect.localScale = {2, 2, 2};
  go.AddComponent<UIScalerAOT>();
  ExpectNear(rect.localScale, {2, 8.0f / 3.0f, 2});

  // A window resized: the stretch for the new shape, from the object's own scale.
  SetScreen(2340, 1080);
  engine->Step();
  ExpectNear(rect.localScale, {2 * 1.21875f, 2, 2});
  SetScreen(1920, 1080);
  engine->Step();
  ExpectNear(rect.localScale, {2, 2, 2});

  // Someone else set a scale since: the next stretch starts from that one.
  rect.localScale = {3, 3, 3};
  SetScreen(1024, 768);
  engine->Step();
  ExpectNear(rect.localScale, {3, 4, 3});
}

}  // namespace
}  // namespace tevo
