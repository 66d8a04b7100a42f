/*
 * Drives the engine frame by frame with a chosen frame time and checks which callbacks run, how
 * often and in what order. Recorder components note their callbacks in a shared journal; a test
 * empties it with TakeJournal, steps some frames, then compares the lines or counts them. The last
 * test measures allocations instead, with components that record nothing.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "common/counting/AllocationCounter.h"
#include "engine/Engine.h"
#include "engine/GameObject.h"
#include "engine/Recorder.h"
#include "engine/Time.h"

namespace tevo::engine {
namespace {

using test::Count;
using test::Lines;
using test::Note;
using test::Recorder;
using test::TakeJournal;

class FrameLoopTest : public test::RecordingTest {
 protected:
  void SetUp() override {
    RecordingTest::SetUp();
    test::g_recordFixedUpdate = true;
  }
  EngineOptions Options() override {
    auto options = RecordingTest::Options();
    options.frameTime = m_frameTime;
    return options;
  }
  // m_frameTime is stored first because Options hands it to the engine being started. Frame count
  // and left-over fixed time begin again at zero, which lets one test run several cases.
  void UseFrameTime(float seconds) {
    m_frameTime = seconds;
    StartEngine();
  }

 private:
  float m_frameTime = 1.0f / 60.0f;
};

// Does not end by itself: it notes one line per resumption, then gives up control until the next
// frame.
Routine NoteEachFrame() {
  for (;;) {
    Note("step");
    co_await NextFrame{};
  }
}

TEST_F(FrameLoopTest, AFrameRunsStartFixedStepsUpdateStepsThenLateUpdate) {
  UseFrameTime(0.05f);
  Recorder& a = Recorded("A");
  a.StartCoroutine(NoteEachFrame());
  TakeJournal();

  StepFrames(1);
  EXPECT_EQ(TakeJournal(),
            (Lines{"A.Start", "A.FixedUpdate", "A.FixedUpdate", "A.Update", "step", "A.LateUpdate"}));
  StepFrames(1);
  EXPECT_EQ(TakeJournal(),
            (Lines{"A.FixedUpdate", "A.FixedUpdate", "A.FixedUpdate", "A.Update", "step", "A.LateUpdate"}))
      << "the 0.01 s left from the first frame makes a third fixed step";
}

TEST_F(FrameLoopTest, FixedStepsFollowTheAccumulatedFrameTime) {
  struct Case {
    float frameTime;
    std::vector<int> perFrame;  // fixed steps in each of the first frames
  };
  // A fixed step is 0.02 s and the remainder carries over: 0.25 s gives 12 steps (0.24 s) and
  // leaves 0.01 s, so the next frame has 0.26 s and gives 13. A frame of 0.01 s is too short for a
  // step of its own, hence 0, then 1.
  const Case cases[] = {
      {0.05f, {2, 3, 2, 3, 2, 3, 2, 3, 2, 3}},
      {0.01f, {0, 1, 0, 1, 0, 1}},
      {0.02f, {1, 1, 1, 1}},
      {0.25f, {12, 13, 12, 13}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "frame time " << c.frameTime);
    UseFrameTime(c.frameTime);
    Recorded("A");
    std::vector<int> perFrame;
    for (size_t i = 0; i < c.perFrame.size(); ++i) {
      TakeJournal();
      StepFrames(1);
      perFrame.push_back(Count("A.FixedUpdate"));
    }
    EXPECT_EQ(perFrame, c.perFrame);
  }
}

TEST_F(FrameLoopTest, ThousandsOfFramesKeepTheFixedStepsInStepWithGameTime) {
  UseFrameTime(0.05f);
  Recorded("A");
  TakeJournal();
  StepFrames(2000);  // 100 s
  // 100 s / 0.02 s is 5000 steps; a rounding error that grew with the frames would lose or add
  // some.
  EXPECT_EQ(Count("A.FixedUpdate"), 5000);
  EXPECT_NEAR(Time::time(), 100.0, 1e-4);
}

TEST_F(FrameLoopTest, TheClockCountsFramesAndGameTime) {
  UseFrameTime(0.25f);
  EXPECT_EQ(Time::frameCount(), 0);
  StepFrames(3);
  EXPECT_EQ(Time::frameCount(), 3);
  EXPECT_EQ(Time::deltaTime(), 0.25f);
  // 0.25 has an exact binary form, so the sum can be compared without a tolerance.
  EXPECT_EQ(Time::time(), 0.75);
  EXPECT_EQ(Time::UtcNowTicks(), test::kTestStartUtcTicks + 3 * kTicksPerSecond / 4);
  EXPECT_EQ(Time::fixedDeltaTime(), 0.02f);
}

TEST_F(FrameLoopTest, AFailingComponentNeitherStopsTheOthersNorTheNextFrame) {
  Recorded("Before");
  // One exception derives from std::exception and the other is a bare string literal, so the
  // engine must catch both kinds. Two failures in each of 3 frames make the 6 errors below.
  Recorded("Thrower", {{"Update", [](Recorder&) { throw std::runtime_error("update broke"); }},
                       {"LateUpdate", [](Recorder&) { throw "late broke"; }}});
  Recorded("After");
  TakeJournal();
  StepFrames(3);
  EXPECT_EQ(Count("Before.Update"), 3);
  EXPECT_EQ(Count("After.Update"), 3);
  EXPECT_EQ(Count("After.LateUpdate"), 3);
  EXPECT_EQ(Count("Thrower.Update"), 3) << "a failure does not switch the component off";
  EXPECT_EQ(log.Count(LogLevel::Error), 6u);
  EXPECT_TRUE(log.Contains(LogLevel::Error, "Recorder.Update on 'Thrower': update broke"));
  EXPECT_EQ(Time::frameCount(), 3);
}

TEST_F(FrameLoopTest, RunStopsAtTheFrameCountOrWhenTheApplicationQuits) {
  // Frame 5 already sees a frameCount of 5 in its own Update: Run(3) uses frames 1 to 3, and the
  // second Run ends after 4 and 5.
  Recorded("Quitter", {{"Update", [](Recorder&) {
                          if (Time::frameCount() == 5) Engine::Get().application().Quit();
                        }}});
  EXPECT_EQ(engine->Run(3), 3);
  EXPECT_EQ(engine->Run(), 2) << "the frame that asks to quit still ends";
  EXPECT_EQ(Time::frameCount(), 5);
}

// Callbacks that do nothing, as a steady scene has them.
class Idle : public Component {
 public:
  void FixedUpdate() override {}
  void Update() override { ++updates; }
  void LateUpdate() override {}
  int updates = 0;
};

TEST_F(FrameLoopTest, ASteadyFrameAllocatesNothing) {
  GameObject& root = GameObject::Create("Root");
  root.set_tag("MainCamera");
  Idle& idle = root.AddComponent<Idle>();
  GameObject& child = GameObject::Create("Child", &root);
  child.AddComponent<Idle>();
  child.AddComponent<Idle>().set_enabled(false);
  GameObject::Create("Hidden", &child).SetActive(false);
  // Steps that wait without end are part of a steady frame too.
  idle.StartCoroutine([]() -> Routine {
    WaitUntil never{[] { return false; }};
    co_await never;
  }());
  // The 13 frames of 1/60 s last about 0.2 s, so this wait is still pending at the end.
  idle.StartCoroutine([]() -> Routine { co_await WaitForSeconds{1e6}; }());
  StepFrames(3);  // starts everything and lets the lists settle

  // The reading is a running total, so the difference covers just the 10 frames between the two
  // calls.
  const long before = tevo::test::AllocationCount();
  StepFrames(10);
  const long allocated = tevo::test::AllocationCount() - before;
  EXPECT_EQ(allocated, 0);
  EXPECT_EQ(idle.updates, 13);
}

}  // namespace
}  // namespace tevo::engine
