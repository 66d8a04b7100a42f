// The tween engine frame by frame: the records of ui/TweenData*.h advanced by the tween pass of
// `UtilityAOT::OnUpdate`, on a virtual clock of 0.25 s frames so that every step is exact.

#include "ui/TweenData.h"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/EngineFixture.h"
#include "config/UtilityAOT.h"
#include "engine/GameObject.h"
#include "engine/ui/Widgets.h"
#include "ui/TweenDataCanvasGroup.h"
#include "ui/TweenDataScale.h"
#include "ui/TweenMath.h"

namespace tevo {
namespace {

using engine::CanvasGroup;
using engine::GameObject;
using engine::LogLevel;
using engine::RectTransform;
using engine::Vector3;
using E = ENUM_TWEEN_MATH;

constexpr float kFrame = 0.25f;
const Vector3 kOne{1, 1, 1};
const Vector3 kTwo{2, 2, 2};

Vector3 Uniform(float v) { return {v, v, v}; }

class TweenTest : public test::EngineFixture {
 protected:
  engine::EngineOptions Options() override {
    engine::EngineOptions options = EngineFixture::Options();
    options.frameTime = kFrame;
    return options;
  }

  // One frame of the engine and then the layer's tick, as `Main` runs it last in its frame.
  void Frame() {
    ++frame;
    engine->Step();
    UtilityAOT::OnUpdate();
  }

  static Vector3 ScaleOf(GameObject& go) { return RectTransform::Of(go).localScale; }
  static float AlphaOf(GameObject& go) { return go.GetComponent<CanvasGroup>()->alpha; }

  // An end callback that notes the frame it ran in.
  TweenData::Action Note(std::vector<int>& frames) {
    return [this, &frames] { frames.push_back(frame); };
  }

  int frame = 0;
};

void ExpectScale(const Vector3& actual, float expected) {
  EXPECT_NEAR(actual.x, expected, 1e-6);
  EXPECT_NEAR(actual.y, expected, 1e-6);
  EXPECT_NEAR(actual.z, expected, 1e-6);
}

TEST_F(TweenTest, ScaleTweenSequencesFrameByFrame) {
  struct Case {
    const char* name;
    float time;
    float delay;
    int32_t etm;
    std::vector<float> scales;  // after each frame, from 1 to 2
    int callbackFrame;
  };
  const Case cases[] = {
      {"linear over 1 s", 1, 0, 0, {1.25f, 1.5f, 1.75f, 2}, 4},
      {"eased", 1, 0, static_cast<int32_t>(E::QuadEaseIn), {1.0625f, 1.25f, 1.5625f, 2}, 4},
      // The frame in which the delay runs out advances the tween too.
      {"start delay", 1, 0.5f, 0, {1, 1.25f, 1.5f, 1.75f, 2}, 5},
      // Ended in its first step: the end scale at once, the callback one step later.
      {"shorter than a frame", 0.1f, 0, 0, {2, 2}, 2},
      {"shorter than a frame after a delay", 0.1f, 0.3f, 0, {1, 2, 2}, 3},
      // Not above 0: counts down 1 s and eases over it, never dividing by zero.
      {"zero duration", 0, 0, 0, {1.25f, 1.5f, 1.75f, 2}, 4},
      {"negative duration", -3, 0, 0, {1.25f, 1.5f, 1.75f, 2}, 4},
      // An unknown curve gives no progress until the end scale is set.
      {"unknown curve", 1, 0, 99, {1, 1, 1, 2}, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    GameObject& go = GameObject::Create(c.name);
    RectTransform::Of(go).localScale = kOne;
    std::vector<int> callbacks;
    frame = 0;
    UtilityAOT::TweenScale(&go, kOne, kTwo, c.time, Note(callbacks), c.etm, c.delay);
    for (const float expected : c.scales) {
      Frame();
      SCOPED_TRACE(frame);
      ExpectScale(ScaleOf(go), expected);
      EXPECT_EQ(UtilityAOT::tweens().size(), 1u);
    }
    EXPECT_EQ(callbacks, std::vector<int>{c.callbackFrame});
    Frame();  // the pass after the finish removes it
    EXPECT_TRUE(UtilityAOT::tweens().empty());
    ExpectScale(ScaleOf(go), 2);
    EXPECT_EQ(callbacks.size(), 1u);
  }
}

TEST_F(TweenTest, TwoStageTweenRunsToTheMiddleScaleThenToTheLast) {
  struct Case {
    const char* name;
    float time;
    std::vector<float> scales;
    int callbackFrame;
  };
  const Case cases[] = {
      {"two legs of 1 s", 1, {1.05f, 1.1f, 1.15f, 1.2f, 1.175f, 1.15f, 1.125f, 1.1f}, 8},
      // Each leg ends in its first step: the middle scale, the last, then the finish.
      {"legs shorter than a frame", 0.1f, {1.2f, 1.1f, 1.1f}, 3},
      // Both legs count down 1 s; the second leg does not stall at a duration of 0.
      {"zero duration", 0, {1.05f, 1.1f, 1.15f, 1.2f, 1.175f, 1.15f, 1.125f, 1.1f}, 8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    GameObject& go = GameObject::Create(c.name);
    RectTransform::Of(go).localScale = kOne;
    std::vector<int> callbacks;
    frame = 0;
    UtilityAOT::AddTween(std::make_shared<TweenDataScale>(&go, Uniform(1.2f), Uniform(1.1f), c.time, Note(callbacks),
                                                          E::Linear));
    for (const float expected : c.scales) {
      Frame();
      SCOPED_TRACE(frame);
      ExpectScale(ScaleOf(go), expected);
    }
    EXPECT_EQ(callbacks, std::vector<int>{c.callbackFrame});
    Frame();
    EXPECT_TRUE(UtilityAOT::tweens().empty());
  }
}

TEST_F(TweenTest, BackAndForthTweenStaysWithinItsBoundsUntilEndedWithoutCallback) {
  GameObject& go = GameObject::Create("pulse");
  RectTransform::Of(go).localScale = kOne;
  int callbacks = 0;
  UtilityAOT::AddTween(std::make_shared<TweenDataScale>(&go, kOne, kTwo, 1, [&callbacks] { ++callbacks; }, true,
                                                        E::Linear, 0));
  const float cycle[] = {1.25f, 1.5f, 1.75f, 2, 1.75f, 1.5f, 1.25f, 1};
  for (int round = 0; round < 5; ++round) {
    for (const float expected : cycle) {
      Frame();
      SCOPED_TRACE(frame);
      ExpectScale(ScaleOf(go), expected);
    }
  }
  EXPECT_EQ(UtilityAOT::tweens().size(), 1u);
  Frame();
  Frame();
  ExpectScale(ScaleOf(go), 1.5f);
  UtilityAOT::EndTween(&go, true);
  EXPECT_TRUE(UtilityAOT::tweens().empty());
  ExpectScale(ScaleOf(go), 1.5f);
  EXPECT_EQ(callbacks, 0);
}

TEST_F(TweenTest, EndTweenFinishesAtOnceWithOrWithoutTheCallback) {
  for (const bool execute : {false, true}) {
    SCOPED_TRACE(execute);
    GameObject& go = GameObject::Create("target");
    GameObject& other = GameObject::Create("other");
    int scaleCallbacks = 0;
    int fadeCallbacks = 0;
    int otherCallbacks = 0;
    UtilityAOT::TweenScale(&go, kOne, kTwo, 1, [&] { ++scaleCallbacks; }, 0, 0);
    UtilityAOT::TweenScale(&other, kOne, kTwo, 1, [&] { ++otherCallbacks; }, 0, 0);
    UtilityAOT::TweenCanvasGroup(&go, 0.2f, 1, [&] { ++fadeCallbacks; });
    Frame();
    ExpectScale(ScaleOf(go), 1.25f);

    UtilityAOT::EndTween(&go, execute);
    ExpectScale(ScaleOf(go), 2);
    EXPECT_FLOAT_EQ(AlphaOf(go), 0.2f);
    EXPECT_EQ(scaleCallbacks, execute ? 1 : 0);
    EXPECT_EQ(fadeCallbacks, execute ? 1 : 0);
    ASSERT_EQ(UtilityAOT::tweens().size(), 1u);
    EXPECT_EQ(UtilityAOT::tweens()[0]->go(), &other);

    UtilityAOT::EndTween(&other, false);
    UtilityAOT::EndTween(nullptr, true);
    EXPECT_TRUE(UtilityAOT::tweens().empty());
    EXPECT_EQ(otherCallbacks, 0);
  }
}

TEST_F(TweenTest, OpacityTweenFadesByTheFrameTimeFromWhereverTheGroupIs) {
  GameObject& bare = GameObject::Create("bare");
  GameObject& half = GameObject::Create("half");
  half.AddComponent<CanvasGroup>().set_alpha(0.5f);
  std::vector<int> bareCallbacks;
  UtilityAOT::TweenCanvasGroup(&bare, 0, 1, Note(bareCallbacks));
  UtilityAOT::TweenCanvasGroup(&half, 1, 0.5f, nullptr);
  // No group: one is added and the fade starts from 1.
  ASSERT_NE(bare.GetComponent<CanvasGroup>(), nullptr);
  EXPECT_EQ(AlphaOf(bare), 1.0f);
  EXPECT_EQ(AlphaOf(half), 0.5f);

  Frame();
  EXPECT_FLOAT_EQ(AlphaOf(bare), 0.75f);
  EXPECT_FLOAT_EQ(AlphaOf(half), 0.75f);
  // Someone else sets the opacity: the fade goes on from there.
  bare.GetComponent<CanvasGroup>()->set_alpha(0.9f);
  Frame();
  EXPECT_FLOAT_EQ(AlphaOf(bare), 0.65f);
  EXPECT_EQ(AlphaOf(half), 1.0f);  // finished: exactly the target
  Frame();
  EXPECT_FLOAT_EQ(AlphaOf(bare), 0.4f);
  EXPECT_TRUE(bareCallbacks.empty());
  Frame();
  EXPECT_EQ(AlphaOf(bare), 0.0f);
  EXPECT_EQ(bareCallbacks, std::vector<int>{4});
  Frame();
  EXPECT_TRUE(UtilityAOT::tweens().empty());
}

TEST_F(TweenTest, TweensOfADestroyedTargetAreDroppedWithoutTheirCallbacks) {
  GameObject& doomed = GameObject::Create("doomed");
  GameObject& later = GameObject::Create("later");
  GameObject& survivor = GameObject::Create("survivor");
  int callbacks = 0;
  // The first tween ends in the second frame and its callback destroys the target of a tween
  // further down the list, which then does nothing in that same pass.
  UtilityAOT::TweenScale(&doomed, kOne, kTwo, 0.5f, [&] { GameObject::Destroy(&later); }, 0, 0);
  UtilityAOT::TweenScale(&later, kOne, kTwo, 1, [&] { ++callbacks; }, 0, 0);
  UtilityAOT::TweenCanvasGroup(&later, 0, 1, [&] { ++callbacks; });
  UtilityAOT::TweenScale(&survivor, kOne, kTwo, 1, nullptr, 0, 0);
  // A destroyed object's components are freed at the end of the next frame; until then they can
  // be read through these.
  const RectTransform* laterRect = &RectTransform::Of(later);
  const CanvasGroup* laterGroup = later.GetComponent<CanvasGroup>();
  Frame();
  ExpectScale(laterRect->localScale, 1.25f);
  EXPECT_FLOAT_EQ(laterGroup->alpha, 0.75f);
  Frame();
  ASSERT_TRUE(later.IsDestroyed());
  ExpectScale(laterRect->localScale, 1.25f);
  EXPECT_FLOAT_EQ(laterGroup->alpha, 0.75f);
  ExpectScale(ScaleOf(survivor), 1.5f);

  GameObject::Destroy(&survivor);
  UtilityAOT::EndTween(&survivor, true);  // a destroyed target has no tweens left to end
  Frame();
  EXPECT_TRUE(UtilityAOT::tweens().empty());
  EXPECT_EQ(callbacks, 0);
}

TEST_F(TweenTest, ThrowingCallbackIsLoggedAndEndsOnlyItsOwnTween) {
  struct Case {
    const char* name;
    bool fade;
    bool standard;
    const char* logged;
  };
  const Case cases[] = {
      {"scale", false, true, "TweenDataScale exe action error : boom"},
      {"opacity", true, true, "TweenDataCanvasGroup exe action error : boom"},
      {"scale, not a standard exception", false, false, "TweenDataScale exe action error : unknown exception"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    log.Clear();
    GameObject& go = GameObject::Create("thrower");
    GameObject& other = GameObject::Create("other");
    int runs = 0;
    auto boom = [&runs, standard = c.standard] {
      ++runs;
      if (standard) throw std::runtime_error("boom");
      throw 7;
    };
    if (c.fade) {
      UtilityAOT::TweenCanvasGroup(&go, 0, 0.5f, boom);
    } else {
      UtilityAOT::TweenScale(&go, kOne, kTwo, 0.5f, boom, 0, 0);
    }
    UtilityAOT::TweenScale(&other, kOne, kTwo, 1, nullptr, 0, 0);
    Frame();
    Frame();
    EXPECT_EQ(runs, 1);
    EXPECT_TRUE(log.Contains(LogLevel::Error, c.logged));
    Frame();
    ExpectScale(ScaleOf(other), 1.75f);
    ASSERT_EQ(UtilityAOT::tweens().size(), 1u);
    UtilityAOT::EndTween(&go, true);  // gone already: nothing runs again
    EXPECT_EQ(runs, 1);
    UtilityAOT::EndTween(&other, false);
  }
}

// The pass re-reads the list's length: two finished tweens side by side both go in one pass, and
// a tween that an end callback starts is advanced in the pass that started it.
TEST_F(TweenTest, PassRemovesAdjacentFinishedTweensAndAdvancesTweensStartedByCallbacks) {
  GameObject& a = GameObject::Create("a");
  GameObject& b = GameObject::Create("b");
  GameObject& next = GameObject::Create("next");
  UtilityAOT::TweenScale(&a, kOne, kTwo, 0.5f, nullptr, 0, 0);
  UtilityAOT::TweenScale(&b, kOne, kTwo, 0.5f, [&] { UtilityAOT::TweenScale(&next, kOne, kTwo, 1, nullptr, 0, 0); },
                         0, 0);
  Frame();
  Frame();
  ASSERT_EQ(UtilityAOT::tweens().size(), 3u);
  ExpectScale(ScaleOf(next), 1.25f);
  Frame();
  ASSERT_EQ(UtilityAOT::tweens().size(), 1u);
  EXPECT_EQ(UtilityAOT::tweens()[0]->go(), &next);
  ExpectScale(ScaleOf(next), 1.5f);
}

// End callbacks that end tweens: their own (from inside their own finish), one earlier in the
// list than the running one, and a restart of a tween on the same target from inside EndTween.
TEST_F(TweenTest, CallbacksMayEndTweensWithoutRunningAnythingTwiceOrLosingAFrame) {
  GameObject& self = GameObject::Create("self");
  GameObject& earlier = GameObject::Create("earlier");
  GameObject& ender = GameObject::Create("ender");
  GameObject& after = GameObject::Create("after");
  int selfRuns = 0;
  int earlierRuns = 0;
  UtilityAOT::TweenScale(&earlier, kOne, kTwo, 1, [&] { ++earlierRuns; }, 0, 0);
  UtilityAOT::TweenScale(&self, kOne, kTwo, 0.5f, [&] {
    ++selfRuns;
    UtilityAOT::EndTween(&self, true);
  }, 0, 0);
  UtilityAOT::TweenScale(&ender, kOne, kTwo, 0.5f, [&] { UtilityAOT::EndTween(&earlier, true); }, 0, 0);
  UtilityAOT::TweenScale(&after, kOne, kTwo, 1, nullptr, 0, 0);
  Frame();
  Frame();
  EXPECT_EQ(selfRuns, 1);
  EXPECT_EQ(earlierRuns, 1);
  ExpectScale(ScaleOf(earlier), 2);
  // The tween behind the ones taken off got its step in that pass and the next.
  ExpectScale(ScaleOf(after), 1.5f);
  Frame();
  ExpectScale(ScaleOf(after), 1.75f);
  ASSERT_EQ(UtilityAOT::tweens().size(), 1u);

  // Ending a tween whose callback starts the next one on the same target keeps the new one.
  int restarts = 0;
  std::function<void()> restart = [&] {
    ++restarts;
    UtilityAOT::TweenScale(&self, kOne, kTwo, 1, restart, 0, 0);
  };
  UtilityAOT::TweenScale(&self, kOne, kTwo, 1, restart, 0, 0);
  UtilityAOT::EndTween(&self, true);
  EXPECT_EQ(restarts, 1);
  ASSERT_EQ(UtilityAOT::tweens().size(), 2u);
  Frame();
  ExpectScale(ScaleOf(self), 1.25f);
}

}  // namespace
}  // namespace tevo
