/*
 * Plays pointer events into a button's listener and checks which callbacks come out, and in which
 * frame. The fixture makes the button, hooks a recorder to the callbacks and steps once so that
 * the listener starts. A test then sends presses, releases, clicks, taps or drops, steps the clock
 * and compares what `Take` hands over, which also empties the record for the next comparison. The
 * frame numbers in the expected lines are therefore sums of the test's own `StepFrames` calls.
 * Further tests look at the press scale, the cool-down image and the settings read from a scene.
 */
#include "ui/UIEventListenerAOT.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "boot/LayerComponents.h"
#include "common/EngineFixture.h"
#include "engine/GameObject.h"
#include "engine/SceneFile.h"
#include "engine/ui/PointerEvents.h"
#include "engine/ui/Widgets.h"

namespace tevo {
namespace {

using engine::GameObject;
using engine::Image;
using engine::PointerEvents;
using engine::PointerEventData;
using engine::RectTransform;
using engine::Vector3;
using Lines = std::vector<std::string>;

// A button with a listener whose every callback writes "<callback>@<frame>" into `calls`, with
// "!" after the name when the event data is missing. Frames count from the end of SetUp: what
// happens before the first step is at frame 0.
class UIEventListenerAOTTest : public test::EngineFixture {
 protected:
  void SetUp() override {
    EngineFixture::SetUp();
    button = &GameObject::Create("Button");
    listener = &UIEventListenerAOT::Get(*button, false, false);
    Record(*listener);
    StepFrames(1);  // the listener starts
    // Taken after the start-up step, so that this step does not count in the expected frame
    // numbers.
    m_origin = engine->clock().frameCount();
  }

  void Record(UIEventListenerAOT& l) {
    auto note = [this](const char* what) {
      // Keeps `what` as a bare pointer, which is fine for string literals; a temporary string
      // would be gone by the time of the callback.
      return [this, what](GameObject& go, const PointerEventData* eventData) {
        // The recorder expects the fixture's button, so `Record` does not suit a listener on
        // another object.
        EXPECT_EQ(&go, button);
        calls.push_back(std::string(what) + (eventData == nullptr ? "!" : "") + "@" + std::to_string(Frame()));
      };
    };
    l.onClick = note("click");
    l.onDown = note("down");
    l.onUp = note("up");
    l.onDrop = note("drop");
    l.onLongClick = note("longClick");
    l.onLongPress = note("longPress");
  }

  int Frame() const { return static_cast<int>(engine->clock().frameCount() - m_origin); }
  void Press() { PointerEvents::Press(*button); }
  Lines Take() { return std::exchange(calls, {}); }

  GameObject* button = nullptr;
  UIEventListenerAOT* listener = nullptr;
  Lines calls;

 private:
  int64_t m_origin = 0;
};

TEST_F(UIEventListenerAOTTest, AHeldPressRepeatsFromHalfASecondAndItsReleaseIsALongClickThenANormalClick) {
  Press();
  StepFrames(50);
  // 0.5 s is 30 frames of 1/60 s. A repeat re-arms 0.1 s and fires in the frame after it ran out;
  // six 32-bit frame times leave a trace of it, so that is the eighth frame, not the seventh.
  EXPECT_EQ(Take(), (Lines{"down@0", "longPress!@30", "longPress!@38", "longPress!@46"}));
  PointerEvents::Release(*button);
  PointerEvents::Click(*button);
  // One more second, in which a repeat that outlived the release would be recorded.
  StepFrames(60);
  EXPECT_EQ(Take(), (Lines{"longClick@50", "up@50", "click@50"}));
}

TEST_F(UIEventListenerAOTTest, APressReleasedBeforeHalfASecondIsAPlainClick) {
  Press();
  // 18 frames are 0.3 s. The 60 frames after the release run past the half-second mark, where a
  // press timer still running would add a longPress line.
  StepFrames(18);
  PointerEvents::Release(*button);
  PointerEvents::Click(*button);
  StepFrames(60);
  EXPECT_EQ(Take(), (Lines{"down@0", "up@18", "click@18"}));
}

TEST_F(UIEventListenerAOTTest, AClickCoolDownSwallowsClicksWhileItsImageEmpties) {
  auto& image = GameObject::Create("Cd", button).AddComponent<Image>();
  image.set_enabled(false);
  // Returns the listener from SetUp, now with a 1 s cool-down and this image.
  UIEventListenerAOT::Get(*button, 1.0f, &image);

  Press();
  PointerEvents::Release(*button);
  PointerEvents::Click(*button);
  EXPECT_TRUE(image.enabled());
  EXPECT_EQ(image.fillAmount(), 1);

  std::vector<float> fills;
  for (int frame = 1; frame <= 61; ++frame) {
    StepFrames(1);
    fills.push_back(image.fillAmount());
    // Falls in the middle of the cool-down: the press and the release come through, the click does
    // not.
    if (frame == 30) PointerEvents::Tap(*button);
  }
  EXPECT_NEAR(fills[0], 59.0f / 60, 1e-4);
  EXPECT_NEAR(fills[29], 0.5f, 1e-4);
  // Strictly falling up to the last entry, which is 0, means that frame 60 still holds a small
  // rest and the cool-down ends in frame 61.
  for (size_t i = 1; i < fills.size(); ++i) EXPECT_LT(fills[i], fills[i - 1]) << "frame " << i + 1;
  EXPECT_EQ(fills.back(), 0);
  EXPECT_FALSE(image.enabled());

  PointerEvents::Tap(*button);
  EXPECT_EQ(Take(), (Lines{"down@0", "up@0", "click@0", "down@30", "up@30", "down@61", "up@61", "click@61"}));
}

TEST_F(UIEventListenerAOTTest, ThePressScaleShrinksXAndYFlattensZAndIsRestoredOnRelease) {
  struct Case {
    const char* what;
    bool active;
    Vector3 own;
    Vector3 pressed;
  };
  // The pressed scale is 0.97 of the object's own in x and y, so 3 becomes 2.91, and z becomes 1
  // whatever it was.
  const Case cases[] = {
      {"flat", true, {2, 2, 1}, {1.94f, 1.94f, 1}},
      {"deep", true, {2, 3, 0.5f}, {1.94f, 2.91f, 1}},
      {"scale feedback off", false, {2, 2, 1}, {2, 2, 1}},
  };
  for (const Case& c : cases) {
    auto& go = GameObject::Create(c.what);
    auto& l = UIEventListenerAOT::Get(go);
    l.activeClickScale = c.active;
    auto& rect = RectTransform::Of(go);
    rect.localScale = c.own;
    PointerEvents::Press(go);
    EXPECT_NEAR(rect.localScale.x, c.pressed.x, 1e-5) << c.what;
    EXPECT_NEAR(rect.localScale.y, c.pressed.y, 1e-5) << c.what;
    EXPECT_EQ(rect.localScale.z, c.pressed.z) << c.what;
    PointerEvents::Release(go);
    // Compared exactly, which suits a scale put back from a stored copy; dividing 1.94 by 0.97
    // could leave a rounding error.
    EXPECT_EQ(rect.localScale, c.own) << c.what;
  }
}

TEST_F(UIEventListenerAOTTest, ThePressScaleAddsARectTransformAndKeepsTheFirstCapturedScale) {
  Press();
  auto* rect = button->GetComponent<RectTransform>();
  ASSERT_NE(rect, nullptr);
  EXPECT_NEAR(rect->localScale.x, 0.97f, 1e-6);
  PointerEvents::Release(*button);
  EXPECT_EQ(rect->localScale, (Vector3{1, 1, 1}));

  rect->localScale = {5, 5, 5};  // the captured scale stays the object's own
  PointerEvents::Press(*button);
  // 0.97 of the 1 captured at the first press, not of the 5 set since, which would give 4.85. A
  // scale set after the first press is thus lost at the next one.
  EXPECT_NEAR(rect->localScale.x, 0.97f, 1e-6);
  PointerEvents::Release(*button);
  EXPECT_EQ(rect->localScale, (Vector3{1, 1, 1}));
}

TEST_F(UIEventListenerAOTTest, GetReturnsTheListenerAndReplacesItsCoolDownImageEvenWithNone) {
  auto& image = GameObject::Create("Cd", button).AddComponent<Image>();
  image.set_enabled(false);
  EXPECT_EQ(&UIEventListenerAOT::Get(*button, 1.0f, &image), listener);
  EXPECT_EQ(&UIEventListenerAOT::Get(*button), listener);  // no image now; the cool-down stays 1 s
  EXPECT_EQ(listener->clickCd, 1);
  // The repeated `Get` calls added no second listener, and without a press there is no
  // RectTransform yet.
  EXPECT_EQ(button->components().size(), 1u);

  PointerEvents::Click(*button);
  StepFrames(30);
  // Frame 30 is inside the 1 s cool-down, so this click is swallowed although no image shows it.
  PointerEvents::Click(*button);
  EXPECT_FALSE(image.enabled());
  EXPECT_EQ(Take(), (Lines{"click@0"}));
}

TEST_F(UIEventListenerAOTTest, AfterClearOnlyDropsAreStillDelivered) {
  listener->Clear();
  Press();
  // Longer than the 30 frames of a long press, so a callback that survived `Clear` would have
  // fired.
  StepFrames(40);
  PointerEvents::Release(*button);
  PointerEvents::Click(*button);
  PointerEvents::Drop(*button);
  EXPECT_EQ(Take(), (Lines{"drop@40"}));
}

TEST_F(UIEventListenerAOTTest, DisablingEndsALongPressAndACoolDownButLeavesTheImage) {
  auto& image = GameObject::Create("Cd", button).AddComponent<Image>();
  UIEventListenerAOT::Get(*button, 1.0f, &image);
  PointerEvents::Click(*button);
  Press();
  // Past the first long press at frame 30 and short of the repeat at frame 38.
  StepFrames(31);
  EXPECT_EQ(Take(), (Lines{"click@0", "down@0", "longPress!@30"}));
  const float fill = image.fillAmount();

  listener->set_enabled(false);
  PointerEvents::Tap(*button);  // a disabled listener hears nothing
  StepFrames(10);
  listener->set_enabled(true);
  // Time for several repeats and for the rest of the cool-down, had either gone on after the
  // listener was enabled again.
  StepFrames(30);
  EXPECT_TRUE(image.enabled());
  EXPECT_EQ(image.fillAmount(), fill);
  PointerEvents::Release(*button);
  PointerEvents::Click(*button);
  EXPECT_EQ(Take(), (Lines{"up@71", "click@71"})) << "no repeats, no long click, no cool-down";
}

TEST_F(UIEventListenerAOTTest, AListenerInASceneFileTakesItsPublicFieldsAsSettings) {
  // Comes before the scene text is read, because `FromText` is given the global registry for the
  // component types named there.
  RegisterLayerComponents();
  constexpr std::string_view kScene = R"({ "objects": [ { "name": "Mask", "components": [
      { "type": "RectTransform", "settings": { "scale": [2, 2, 1] } },
      { "type": "UIEventListenerAOT", "settings": { "activeClickScale": false, "clickCd": 1, "minLongPressTime": 0.25,
                                                    "minLongPressInterval": 0.5, "clickScaleValue": 0.9, "end": false } } ] } ] })";
  engine->LoadScene(engine::SceneDescription::FromText(kScene, "update.json", engine::ComponentRegistry::Global()));
  GameObject* mask = GameObject::Find("Mask");
  ASSERT_NE(mask, nullptr);
  // `Get` without further arguments returns the listener from the scene and leaves the settings
  // below as the file gave them.
  auto& l = UIEventListenerAOT::Get(*mask);
  EXPECT_FALSE(l.activeClickScale);
  EXPECT_EQ(l.clickCd, 1);
  EXPECT_EQ(l.minLongPressTime, 0.25f);
  EXPECT_EQ(l.minLongPressInterval, 0.5f);
  EXPECT_EQ(l.clickScaleValue, 0.9f);
  EXPECT_FALSE(l.end);
  PointerEvents::Press(*mask);
  // 1.8 in x and y would mean that the press had used clickScaleValue despite activeClickScale
  // being off.
  EXPECT_EQ(RectTransform::Of(*mask).localScale, (Vector3{2, 2, 1}));
}

}  // namespace
}  // namespace tevo
