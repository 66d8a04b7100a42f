/*
 * Steps a real engine in fixed quarter-second frames and checks when TimerManager runs timers, in
 * what order, and when they leave its list. The manager is a shared singleton, so the fixture
 * empties it before and after the test body. A test adds timers, advances frames with Tick, then
 * reads counters captured by the callbacks, the live list, or the Timer it still holds. Callbacks
 * capture test locals by reference, so they may only run while the body is active.
 */
#include "services/TimerManager.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "boot/Logger.h"
#include "common/EngineFixture.h"
#include "services/Clock.h"

namespace tevo {
namespace {

using engine::LogLevel;

// Frames of a quarter second: every period below is a sum of exact binary fractions, so a test
// can say on which tick a timer is due without float slack.
constexpr float kFrame = 0.25f;

class TimerManagerTest : public test::EngineFixture {
 protected:
  engine::EngineOptions Options() override {
    auto options = EngineFixture::Options();
    options.frameTime = kFrame;
    return options;
  }
  void SetUp() override {
    EngineFixture::SetUp();
    engine->prefs().SetString("opengm", "1");
    Logger::showLog();
    Logger::set_showLog(true);
    // Clearing after the base setup gives the body an empty list, which the checks on exact list
    // contents rely on.
    timers().Clear();
  }
  void TearDown() override {
    // The test body's locals are gone by now, so callbacks that refer to them are dropped before
    // the engine is torn down.
    timers().Clear();
    EngineFixture::TearDown();
  }

  static TimerManager& timers() { return TimerManager::instance(); }

  // One frame of the game loop as far as timers are concerned.
  void Tick(int frames = 1) {
    for (int i = 0; i < frames; ++i) {
      // The engine steps first, so a callback that reads the frame count sees the frame being
      // processed: 1 in the first tick.
      engine->Step();
      timers().OnUpdate();
    }
  }
  // Compares pointers, not contents. The caller's shared_ptr keeps a removed Timer alive, so its
  // fields can still be checked afterwards.
  bool IsListed(const std::shared_ptr<Timer>& timer) const {
    const auto& live = TimerManager::instance().timers();
    return std::find(live.begin(), live.end(), timer) != live.end();
  }
};

// A count of -1 sets no limit, and a positive count is used up by runs. With loop and count 3, the
// timer runs in ticks 1 to 3, then stays listed at 0. Without loop, the first run ends the timer
// even if the count is 3, while a count of 0 never runs and so never ends.
TEST_F(TimerManagerTest, LoopAndCountDecideHowOftenATimerRunsAndWhetherItStays) {
  // The period is shorter than a frame, so a repeating timer is due on every tick: it still runs
  // only once per tick.
  struct Case {
    bool loop;
    int count;
    int runs;      // in five ticks
    bool stays;    // still listed afterwards
  };
  const Case cases[] = {
      {false, -1, 1, false},
      {false, 3, 1, false},
      {false, 0, 0, true},
      {true, -1, 5, true},
      {true, 3, 3, true},
      {true, 1, 1, true},
      {true, 0, 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "loop " << c.loop << ", count " << c.count);
    // Exhausted timers stay listed, so without this the previous case's timer would carry over,
    // with a reference to a counter that no longer exists.
    timers().Clear();
    int runs = 0;
    auto timer = timers().AddTimer(kFrame / 2, [&runs] { ++runs; }, c.loop, c.count);
    ASSERT_NE(timer, nullptr);
    Tick(5);
    EXPECT_EQ(runs, c.runs);
    EXPECT_EQ(IsListed(timer), c.stays);
    if (c.stays && c.count >= 0) {
      EXPECT_EQ(timer->loopCount, 0);
    }
    EXPECT_EQ(static_cast<bool>(timer->handle), c.stays);
  }
}

// The period is 0.375 s. Tick 1 leaves 0.125, tick 2 reaches -0.125 and runs, and the time goes
// back to 0.375, so the next runs are in ticks 4 and 6.
TEST_F(TimerManagerTest, RepeatingTimerIsReArmedToItsFullPeriodDroppingTheOvershoot) {
  std::vector<int64_t> runFrames;
  timers().AddTimer(1.5f * kFrame, [&] { runFrames.push_back(engine::Time::frameCount()); }, true, -1);
  Tick(6);
  // Carrying the overshoot over would run it on frames 2, 3, 5 and 6.
  EXPECT_EQ(runFrames, (std::vector<int64_t>{2, 4, 6}));
}

// Order is the reverse of registration, with named and unnamed timers mixed. A timer of exactly
// one frame is due in the first tick, while "d" still has 0.25 s left.
TEST_F(TimerManagerTest, TimersDueInTheSameTickRunNewestFirst) {
  std::string order;
  timers().AddTimer(kFrame, [&] { order += 'a'; }, false, -1);
  timers().AddTimerByName(kFrame, [&] { order += 'b'; }, "b", true, 1);
  timers().AddTimer(kFrame / 2, [&] { order += 'c'; }, false, -1);
  timers().AddTimer(2 * kFrame, [&] { order += 'd'; }, false, -1);
  Tick();
  EXPECT_EQ(order, "cba");
}

TEST_F(TimerManagerTest, TimerAddedByACallbackIsFirstCountedDownInTheNextTick) {
  int innerRuns = 0;
  std::shared_ptr<Timer> inner;
  timers().AddTimer(kFrame, [&] { inner = timers().AddTimer(kFrame / 2, [&] { ++innerRuns; }, false, -1); }, false,
                    -1);
  Tick();
  ASSERT_NE(inner, nullptr);
  // An untouched 0.125 s shows that the running tick skipped the new timer; counting it down would
  // have given -0.125 and made it due at once.
  EXPECT_EQ(inner->time, kFrame / 2);
  EXPECT_EQ(innerRuns, 0);
  Tick();
  EXPECT_EQ(innerRuns, 1);
  EXPECT_TRUE(timers().timers().empty());
}

// A zero delay never creates a timer: the callback runs before the call returns null, and the loop
// flag has no effect. Exceptions are caught and logged on this path too. A negative delay does
// create a listed timer, already overdue.
TEST_F(TimerManagerTest, ZeroDelayRunsInsideAddTimerAndNegativeDelayAtTheNextTick) {
  int zeroRuns = 0;
  EXPECT_EQ(timers().AddTimer(0, [&] { ++zeroRuns; }, true, -1), nullptr);
  EXPECT_EQ(zeroRuns, 1);
  EXPECT_EQ(timers().AddTimerByName(0, [] { throw std::runtime_error("at once"); }, "z", false, -1), nullptr);
  EXPECT_TRUE(log.Contains(LogLevel::Error, "----- Timer execute error, msg = at once"));
  EXPECT_TRUE(timers().timers().empty());

  int negativeRuns = 0;
  auto negative = timers().AddTimer(-1, [&] { ++negativeRuns; }, false, -1);
  ASSERT_NE(negative, nullptr);
  EXPECT_EQ(negativeRuns, 0);
  Tick();
  EXPECT_EQ(negativeRuns, 1);
  EXPECT_EQ(zeroRuns, 1);
}

// Checked with a zero delay as well, because that path would otherwise invoke the empty function
// at once.
TEST_F(TimerManagerTest, MissingCallbackSchedulesNothing) {
  EXPECT_EQ(timers().AddTimer(1, nullptr, true, -1), nullptr);
  EXPECT_EQ(timers().AddTimerByName(0, nullptr, "n", false, -1), nullptr);
  EXPECT_TRUE(timers().timers().empty());
}

TEST_F(TimerManagerTest, ThrowingCallbackIsLoggedAndEndsOnlyItsTimer) {
  struct Case {
    std::function<void()> fail;
    const char* logged;
  };
  const Case cases[] = {
      {[] { throw std::runtime_error("boom"); }, "----- Timer execute error, msg = boom"},
      {[] { throw 42; }, "----- Timer execute error, msg = unknown exception"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.logged);
    timers().Clear();
    // Without this, a message from the previous case could satisfy the check.
    log.Clear();
    int failingRuns = 0;
    int otherRuns = 0;
    auto other = timers().AddTimer(kFrame, [&] { ++otherRuns; }, true, -1);
    // Added after "other", so it runs first in each tick. The other timer reaching 3 runs
    // therefore shows that the exception did not cut the tick short.
    auto failing = timers().AddTimer(kFrame, [&, fail = c.fail] { ++failingRuns; fail(); }, true, -1);
    Tick(3);
    EXPECT_EQ(failingRuns, 1);
    EXPECT_EQ(otherRuns, 3);
    EXPECT_TRUE(log.Contains(LogLevel::Error, c.logged));
    EXPECT_FALSE(IsListed(failing));
    EXPECT_FALSE(failing->loop);
    EXPECT_FALSE(failing->handle);
    EXPECT_TRUE(IsListed(other));
  }
}

// Matching is case-sensitive, and among equal names the oldest timer goes first, so the second "a"
// survives. An unknown name changes nothing. The survivors then run newest first, giving "a2 A ".
TEST_F(TimerManagerTest, StopTimerByNameOutsideATickRemovesOnlyTheFirstExactMatchAtOnce) {
  std::string ran;
  auto firstA = timers().AddTimerByName(kFrame, [&] { ran += "a1 "; }, "a", false, -1);
  auto unnamed = timers().AddTimer(kFrame, [&] { ran += "unnamed "; }, false, -1);
  timers().AddTimerByName(kFrame, [&] { ran += "A "; }, "A", false, -1);
  timers().AddTimerByName(kFrame, [&] { ran += "a2 "; }, "a", false, -1);

  timers().StopTimerByName("a");
  EXPECT_FALSE(IsListed(firstA));
  EXPECT_FALSE(firstA->handle);
  timers().StopTimerByName("");
  EXPECT_FALSE(IsListed(unnamed));
  timers().StopTimerByName("missing");
  EXPECT_EQ(timers().timers().size(), 2u);

  Tick();
  EXPECT_EQ(ran, "a2 A ");
}

// The timer repeats without limit, so only the stop made inside its callback can keep it at one
// run in three ticks.
TEST_F(TimerManagerTest, CallbackThatStopsItsOwnTimerEndsItAfterTheCurrentRun) {
  int runs = 0;
  auto timer = timers().AddTimerByName(kFrame, [&] {
    ++runs;
    timers().StopTimerByName("self");
    EXPECT_TRUE(IsListed(timers().timers().front()));
  }, "self", true, -1);
  Tick(3);
  EXPECT_EQ(runs, 1);
  EXPECT_FALSE(IsListed(timer));
  EXPECT_FALSE(timer->handle);
}

TEST_F(TimerManagerTest, StopDuringATickKeepsAnOlderDueTimerFromRunning) {
  bool olderRan = false;
  auto older = timers().AddTimerByName(kFrame, [&] { olderRan = true; }, "older", true, -1);
  // Being newer, this timer runs first and stops "older" while that one is due but not yet reached
  // in the same tick.
  timers().AddTimer(kFrame, [&] { timers().StopTimerByName("older"); }, false, -1);
  Tick();
  EXPECT_FALSE(olderRan);
  EXPECT_FALSE(IsListed(older));
  EXPECT_FALSE(older->handle);
}

// The forced stop only sets isRemove and leaves removal to the next tick. That tick drops both
// timers: the one due right then and the one with 10 s, or 40 frames, to go.
TEST_F(TimerManagerTest, ForceStopKeepsTheTimerListedUntilTheNextTickWhichRemovesItUnrun) {
  bool dueRan = false;
  auto due = timers().AddTimerByName(kFrame, [&] { dueRan = true; }, "due", false, -1);
  auto later = timers().AddTimerByName(10, [] {}, "later", false, -1);
  timers().ForceStopTimerByName("due");
  timers().ForceStopTimerByName("later");
  EXPECT_TRUE(IsListed(due));
  EXPECT_TRUE(due->isRemove);
  Tick();
  EXPECT_FALSE(dueRan);
  EXPECT_TRUE(timers().timers().empty());
}

TEST_F(TimerManagerTest, RaisingLoopCountRevivesAnExhaustedRepeatingTimer) {
  int runs = 0;
  auto timer = timers().AddTimer(kFrame, [&] { ++runs; }, true, 1);
  Tick(3);
  EXPECT_EQ(runs, 1);
  ASSERT_TRUE(IsListed(timer));
  // The held pointer is the listed timer itself, so writing the field takes effect directly. The
  // count goes from 2 to 0 in the next two ticks, which makes 1 + 2 = 3 runs.
  timer->loopCount = 2;
  Tick(4);
  EXPECT_EQ(runs, 3);
  EXPECT_EQ(timer->loopCount, 0);
  EXPECT_TRUE(IsListed(timer));
}

TEST_F(TimerManagerTest, ClockCountedTimerStandsStillWhileNothingFeedsTheClock) {
  // Two readings in the same frame leave the clock's delta at 0, whatever came before.
  Clock::OnUpdate();
  Clock::OnUpdate();
  int runs = 0;
  auto timer = timers().AddTimer(0.5f, [&] { ++runs; }, false, -1);
  // Switches the countdown from engine frames to the Clock's delta. Tick never updates the Clock,
  // so the eight frames pass unnoticed; counted in frames, 0.5 s would be due in the second tick.
  timer->isFrameUpdate = false;
  Tick(8);
  EXPECT_EQ(runs, 0);
  EXPECT_EQ(timer->time, 0.5f);

  // Eight frames of wall clock pass between these two readings: 2 s of delta.
  Clock::OnUpdate();
  // Called without an engine step: the 2 s delta alone exceeds the 0.5 s left.
  timers().OnUpdate();
  EXPECT_EQ(runs, 1);
}

TEST_F(TimerManagerTest, CallbackMayReplaceItsOwnHandleWhileRunning) {
  std::vector<std::string> ran;
  std::shared_ptr<Timer> timer;
  // A 64-character label is too long for the usual in-place string storage, so it sits on the heap
  // and reading it after the closure's destruction would be invalid.
  timer = timers().AddTimer(kFrame, [&, label = std::string(64, 'x')] {
    timer->handle = [&] { ran.push_back("second"); };
    // The running closure and its captures must outlive the assignment above.
    ran.push_back(label.substr(0, 5));
  }, true, -1);
  Tick(3);
  EXPECT_EQ(ran, (std::vector<std::string>{"xxxxx", "second", "second"}));
}

// While its callback runs, a timer's `handle` is still its work: the callback may hand it on to
// schedule the same work again, and that copy runs the very closure, with its state.
TEST_F(TimerManagerTest, CallbackFindsItsWorkInItsOwnHandleAndMayScheduleItAgain) {
  std::vector<int> ran;
  std::shared_ptr<Timer> current;
  current = timers().AddTimer(kFrame, [&, runs = 0]() mutable {
    ran.push_back(++runs);
    // The argument is read before "current" is reassigned. Had the handle been emptied before the
    // run, AddTimer would get no callback, return null, and the chain would end after one run.
    if (runs < 3) current = timers().AddTimer(kFrame, current->handle, false, -1);
  }, false, -1);
  // Keeps the original timer reachable, since the callback points "current" at each successor.
  const std::shared_ptr<Timer> first = current;
  Tick(5);
  EXPECT_EQ(ran, (std::vector<int>{1, 2, 3}));
  EXPECT_FALSE(first->handle);  // a one-shot still drops its callback when it ends
  EXPECT_TRUE(timers().timers().empty());
}

// The counter lives inside the closure, so running a fresh copy each time would give 1, 1, 1.
TEST_F(TimerManagerTest, RepeatingTimerKeepsTheStateOfItsClosureAcrossRuns) {
  std::vector<int> seen;
  const std::shared_ptr<Timer> timer =
      timers().AddTimer(kFrame, [&, runs = 0]() mutable { seen.push_back(++runs); }, true, -1);
  Tick(3);
  EXPECT_EQ(seen, (std::vector<int>{1, 2, 3}));
  EXPECT_TRUE(timer->handle);
}

TEST_F(TimerManagerTest, CallbackThatClearsItsOwnHandleIsNotRunAgain) {
  int runs = 0;
  std::shared_ptr<Timer> timer;
  timer = timers().AddTimer(kFrame, [&, label = std::string(64, 'x')] {
    timer->handle = nullptr;
    // The running closure and its captures must outlive the clear above.
    runs += static_cast<int>(label.size() / 64);
  }, true, -1);
  Tick(3);
  EXPECT_EQ(runs, 1);
  EXPECT_FALSE(timer->handle);
  EXPECT_TRUE(IsListed(timer));  // still a repeating timer, re-armed with nothing to run
}

}  // namespace
}  // namespace tevo
