#include "engine/Coroutine.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/Engine.h"
#include "engine/GameObject.h"
#include "engine/Recorder.h"
#include "engine/Time.h"

namespace tevo::engine {
namespace {

using test::Lines;
using test::Note;
using test::Recorder;
using test::TakeJournal;

// Counts how many coroutine frames that held one have been destroyed.
struct FrameProbe {
  int* destroyed;
  // Runs both when a body finishes or throws and when a suspended frame is destroyed from outside,
  // so the counter tells that locals were really released.
  ~FrameProbe() { ++*destroyed; }
};

std::string At(const std::string& what) { return what + " @" + std::to_string(Time::frameCount()); }

// Notes each pass with the frame it ran in, waiting a frame in between.
Routine Frames(std::string name, int waits) {
  for (int i = 0; i < waits; ++i) {
    Note(At(name));
    co_await NextFrame{};
  }
  Note(At(name + " end"));
}

// Has no way out of its loop, so the probe's counter can rise only when something else destroys
// the frame.
Routine Forever(std::string name, int* destroyed) {
  FrameProbe probe{destroyed};
  for (;;) {
    Note(At(name));
    co_await NextFrame{};
  }
}

class CoroutineTest : public test::RecordingTest {};

TEST_F(CoroutineTest, StartingAStepRunsItUpToItsFirstWaitWithinTheCall) {
  Recorder& owner = Recorded("Owner");
  TakeJournal();
  Coroutine step = owner.StartCoroutine(Frames("step", 2));
  EXPECT_EQ(TakeJournal(), (Lines{"step @0"}));
  EXPECT_FALSE(step.IsDone());

  // The second wait is over in frame 2; the third frame shows that a finished step is not run
  // again.
  StepFrames(3);
  EXPECT_TRUE(step.IsDone());
  const Lines all = TakeJournal();
  EXPECT_EQ(std::count(all.begin(), all.end(), "step @1"), 1);
  EXPECT_EQ(std::count(all.begin(), all.end(), "step end @2"), 1);
  EXPECT_TRUE(Coroutine().IsDone()) << "an empty handle counts as ended";
}

// The expected lists also fix the place of the resume within a frame: after Update and before
// LateUpdate. The step started in the Update of frame 1 writes "step @1" inside that call, and the
// resume that follows in the same frame must pass it over until frame 2.
TEST_F(CoroutineTest, NextFrameResumesInTheFollowingFrameEvenWhenStartedInUpdate) {
  Recorded("Owner", {{"Update", [](Recorder& self) {
                        if (Time::frameCount() == 1) self.StartCoroutine(Frames("step", 2));
                      }}});
  TakeJournal();
  StepFrames(4);
  EXPECT_EQ(TakeJournal(), (Lines{"Owner.Start", "Owner.Update", "step @1", "Owner.LateUpdate",  //
                                  "Owner.Update", "step @2", "Owner.LateUpdate",                 //
                                  "Owner.Update", "step end @3", "Owner.LateUpdate",             //
                                  "Owner.Update", "Owner.LateUpdate"}));
}

// A wait ends in the first frame where the elapsed game time reaches the requested length. With
// 0.25 s a frame and 0.3 s to wait, frame 2 has 0.25 s and is too early, while frame 3 has 0.5 s
// and resumes. A wait of 0 s still costs one frame.
TEST_F(CoroutineTest, WaitForSecondsCountsGameTimeToTheFrame) {
  struct Case {
    float frameTime;
    double seconds;
    int64_t resumeFrame;  // started in frame 1
  };
  const Case cases[] = {
      {1.0f / 60.0f, 1.0, 61},  // 60 frames of 1/60 s
      {0.25f, 1.0, 5},
      {0.25f, 0.3, 3},          // not yet after one frame of 0.25 s
      {0.5f, 0.0, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.seconds << " s at " << c.frameTime << " s a frame");
    StartEngine();
    engine->clock().SetFrameTime(c.frameTime);
    const double seconds = c.seconds;
    int64_t resumedAt = -1;
    Recorded("Owner", {{"Start", [&resumedAt, seconds](Recorder& self) {
                          // The lambda captures nothing and gets its values as parameters, which
                          // are copied into the coroutine frame. Captures would live in the
                          // closure object, a temporary that is gone once this statement ends,
                          // while the step still has frames to wait.
                          self.StartCoroutine([](double wait, int64_t* at) -> Routine {
                            co_await WaitForSeconds{wait};
                            *at = Time::frameCount();
                          }(seconds, &resumedAt));
                        }}});
    // Stops one frame short of the expected one, so that a resume that comes too early fails as
    // well as one that comes too late.
    StepFrames(static_cast<int>(c.resumeFrame) - 1);
    EXPECT_EQ(resumedAt, -1);
    StepFrames(1);
    EXPECT_EQ(resumedAt, c.resumeFrame);
    engine.reset();
  }
}

TEST_F(CoroutineTest, WaitUntilChecksItsConditionOncePerFrame) {
  Recorder& owner = Recorded("Owner");
  int checks = 0;
  int64_t resumedAt = -1;
  owner.StartCoroutine([](int* count, int64_t* at) -> Routine {
    // Calling the condition is what counts, and it is true on the fifth call alone. One check in
    // each of frames 1 to 5 resumes the step in frame 5; a further check would push the counter to
    // 6.
    WaitUntil fifthCheck{[count] { return ++*count == 5; }};
    co_await fifthCheck;
    *at = Time::frameCount();
  }(&checks, &resumedAt));
  EXPECT_EQ(checks, 0) << "not checked at the start";
  StepFrames(4);
  EXPECT_EQ(checks, 4);
  EXPECT_EQ(resumedAt, -1);
  StepFrames(3);
  EXPECT_EQ(checks, 5) << "never checked again once over";
  EXPECT_EQ(resumedAt, 5);
}

TEST_F(CoroutineTest, AwaitingAnotherStepResumesOnlyAfterItEnded) {
  Recorder& owner = Recorded("Owner");
  TakeJournal();
  Coroutine inner = owner.StartCoroutine(Frames("inner", 3));
  // The handle is passed by value, so the outer step holds its own copy in its frame and can ask
  // IsDone after the inner one has ended.
  Coroutine outer = owner.StartCoroutine([](Coroutine awaited) -> Routine {
    Note(At("outer waits"));
    co_await awaited;
    Note(At(std::string("outer resumed, inner done: ") + (awaited.IsDone() ? "yes" : "no")));
    co_await awaited;  // already over: no hang
    Note(At("outer end"));
  }(inner));
  StepFrames(6);
  const Lines all = TakeJournal();
  // If "inner @0" is missing this list is empty, and the size assertion below fails before any
  // index is used.
  const Lines steps(std::find(all.begin(), all.end(), "inner @0"), all.end());
  Lines noted;
  // Only the steps' own notes carry an '@', so this drops lines such as "Owner.Update" and leaves
  // fixed positions to compare.
  for (const auto& line : steps) {
    if (line.find('@') != std::string::npos) noted.push_back(line);
  }
  ASSERT_GE(noted.size(), 6u);
  EXPECT_EQ(noted[0], "inner @0");
  EXPECT_EQ(noted[1], "outer waits @0");
  EXPECT_EQ(noted[4], "inner end @3");
  // The waiting step may resume in the frame where the inner one ended or in the next; both orders
  // are accepted, but the inner step must already read as done.
  EXPECT_TRUE(noted[5] == "outer resumed, inner done: yes @3" || noted[5] == "outer resumed, inner done: yes @4") << noted[5];
  EXPECT_TRUE(outer.IsDone());
}

TEST_F(CoroutineTest, DestroyingTheOwnersObjectEndsItsStepsAndFreesTheirFrames) {
  // Update comes before the coroutine pass of the same frame, so destroying the object here in
  // frame 2 must keep the step from writing "step @2".
  Recorder& owner = Recorded("Owner", {{"Update", [](Recorder& self) {
                                          if (Time::frameCount() == 2) GameObject::Destroy(&self.gameObject());
                                        }}});
  int destroyed = 0;
  Coroutine step = owner.StartCoroutine(Forever("step", &destroyed));
  StepFrames(1);
  EXPECT_EQ(destroyed, 0);
  TakeJournal();

  StepFrames(1);
  EXPECT_EQ(destroyed, 1) << "the frame went with the owner";
  EXPECT_TRUE(step.IsDone());
  const Lines frame2 = TakeJournal();
  EXPECT_EQ(std::count(frame2.begin(), frame2.end(), "step @2"), 0) << "no pass after the Destroy";
  StepFrames(2);
  EXPECT_TRUE(TakeJournal().empty());
  // Still 1 after two more frames: the frame is released once and not a second time.
  EXPECT_EQ(destroyed, 1);
}

TEST_F(CoroutineTest, StopAllCoroutinesEndsEveryStepOfThatComponentOnly) {
  Recorder& a = Recorded("A");
  Recorder& b = Recorded("B");
  int destroyedA = 0;
  int destroyedB = 0;
  Coroutine a1 = a.StartCoroutine(Forever("a1", &destroyedA));
  Coroutine a2 = a.StartCoroutine(Forever("a2", &destroyedA));
  Coroutine b1 = b.StartCoroutine(Forever("b1", &destroyedB));
  StepFrames(1);

  a.StopAllCoroutines();
  EXPECT_EQ(destroyedA, 2);
  EXPECT_TRUE(a1.IsDone());
  EXPECT_TRUE(a2.IsDone());
  EXPECT_FALSE(b1.IsDone());
  TakeJournal();
  StepFrames(1);
  const Lines frame = TakeJournal();
  EXPECT_EQ(std::count(frame.begin(), frame.end(), "b1 @2"), 1);
  EXPECT_EQ(std::count(frame.begin(), frame.end(), "a1 @2"), 0);
  EXPECT_EQ(destroyedB, 0);
  // B's step counts into this test's local: it ends before the local goes.
  b.StopAllCoroutines();
  EXPECT_EQ(destroyedB, 1);
}

// A running coroutine cannot have its frame destroyed under it, so the stop takes hold later for
// the step that asked for it. It goes on to "after stop" and is ended at the following co_await,
// within frame 1, while the other step goes too; both probes add to one counter, giving 2.
TEST_F(CoroutineTest, AStepThatStopsItsOwnComponentsStepsEndsAtItsNextWait) {
  Recorder& owner = Recorded("Owner");
  int destroyed = 0;
  Coroutine other = owner.StartCoroutine(Forever("other", &destroyed));
  Coroutine self = owner.StartCoroutine([](Recorder* component, int* count) -> Routine {
    FrameProbe probe{count};
    co_await NextFrame{};
    component->StopAllCoroutines();
    Note("after stop");
    co_await NextFrame{};
    Note("resumed after stop");
  }(&owner, &destroyed));
  StepFrames(1);
  EXPECT_EQ(destroyed, 2);
  EXPECT_TRUE(self.IsDone());
  EXPECT_TRUE(other.IsDone());
  StepFrames(2);
  const Lines all = TakeJournal();
  EXPECT_EQ(std::count(all.begin(), all.end(), "after stop"), 1);
  EXPECT_EQ(std::count(all.begin(), all.end(), "resumed after stop"), 0);
}

TEST_F(CoroutineTest, AFailingStepIsLoggedAndEndsAloneWhileTheFrameGoesOn) {
  struct Case {
    const char* name;
    bool inCondition;  // thrown by a WaitUntil condition rather than by the step's body
    bool standard;     // a std::exception, or something else
  };
  const Case cases[] = {
      {"body, std::exception", false, true},
      {"body, other", false, false},
      {"condition, std::exception", true, true},
      {"condition, other", true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StartEngine();
    log.Clear();
    Recorder& owner = Recorded("Owner");
    int destroyed = 0;
    Coroutine healthy = owner.StartCoroutine(Forever("healthy", &destroyed));
    Coroutine failing = owner.StartCoroutine([](bool inCondition, bool standard, int* count) -> Routine {
      FrameProbe probe{count};
      // Throws either a std::exception or a plain int, since an int has no what() text and needs a
      // handler of its own.
      auto fail = [standard] {
        if (standard) throw std::runtime_error("step broke");
        throw 3;
      };
      // Waiting first moves the failure out of StartCoroutine and into the engine's pass of frame
      // 1, where an escaping exception would break the frame.
      co_await NextFrame{};
      if (inCondition) {
        // fail() returns void, so the comma expression with true gives the lambda the bool result
        // that a condition needs.
        WaitUntil broken{[fail] { return fail(), true; }};
        co_await broken;
      }
      fail();
    }(c.inCondition, c.standard, &destroyed));
    TakeJournal();
    StepFrames(3);

    EXPECT_TRUE(failing.IsDone());
    EXPECT_FALSE(healthy.IsDone());
    EXPECT_EQ(destroyed, 1);
    EXPECT_EQ(log.Count(LogLevel::Error), 1u);
    if (!c.inCondition) {
      EXPECT_TRUE(log.Contains(LogLevel::Error, "a step of Recorder on 'Owner'"));
    }
    if (c.standard) {
      EXPECT_TRUE(log.Contains(LogLevel::Error, "step broke"));
    }
    const Lines all = TakeJournal();
    EXPECT_EQ(std::count(all.begin(), all.end(), "healthy @3"), 1);
    // Three updates in three frames show that the exception of frame 1 did not cut the loop short.
    EXPECT_EQ(std::count(all.begin(), all.end(), "Owner.Update"), 3);
    engine.reset();  // while the frames' probes still point at this case's counter
  }
}

TEST_F(CoroutineTest, AStepStartedByAStepRunsAtOnceAndResumesFromTheNextFrame) {
  Recorder& owner = Recorded("Owner");
  owner.StartCoroutine([](Recorder* component) -> Routine {
    co_await NextFrame{};
    // The child runs up to its first wait inside this call, so its "child @1" comes before the
    // parent's next note. It must not be resumed again in the pass of frame 1 that is still going
    // on; its end belongs to frame 2.
    Coroutine child = component->StartCoroutine(Frames("child", 1));
    Note(At("parent after start"));
    co_await child;
    Note(At("parent end"));
  }(&owner));
  TakeJournal();
  StepFrames(4);
  Lines noted;
  for (const auto& line : TakeJournal()) {
    if (line.find('@') != std::string::npos) noted.push_back(line);
  }
  ASSERT_EQ(noted.size(), 4u);
  EXPECT_EQ(noted[0], "child @1");
  EXPECT_EQ(noted[1], "parent after start @1");
  EXPECT_EQ(noted[2], "child end @2");
  EXPECT_TRUE(noted[3] == "parent end @2" || noted[3] == "parent end @3") << noted[3];
}

}  // namespace
}  // namespace tevo::engine
