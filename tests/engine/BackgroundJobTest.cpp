// Work handed off the main thread: on its own thread with the real clock, inline on the virtual one.

#include "engine/BackgroundJob.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "common/EngineFixture.h"

namespace tevo::engine {
namespace {

TEST(BackgroundJobTest, WithoutTheVirtualClockTheWorkRunsOnItsOwnThreadAndItsWritesAreSeenOnceDone) {
  std::atomic<bool> release{false};
  std::thread::id ranOn;
  int written = 0;
  BackgroundJob job = BackgroundJob::Start([&] {
    ranOn = std::this_thread::get_id();
    while (!release.load()) std::this_thread::yield();
    written = 42;
  });
  EXPECT_FALSE(job.isDone());  // it waits for the release: Start did not run it
  release.store(true);
  while (!job.isDone()) std::this_thread::yield();
  EXPECT_EQ(written, 42);
  EXPECT_NE(ranOn, std::this_thread::get_id());
}

TEST(BackgroundJobTest, DestroyingAJobWaitsForItsWork) {
  std::atomic<bool> ended{false};
  {
    const BackgroundJob job = BackgroundJob::Start([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      ended.store(true);
    });
  }
  EXPECT_TRUE(ended.load());
  EXPECT_TRUE(BackgroundJob().isDone());
}

class BackgroundJobVirtualClockTest : public test::EngineFixture {};

TEST_F(BackgroundJobVirtualClockTest, OnTheVirtualClockTheWorkRunsInsideStart) {
  std::thread::id ranOn;
  const BackgroundJob job = BackgroundJob::Start([&] { ranOn = std::this_thread::get_id(); });
  EXPECT_TRUE(job.isDone());
  EXPECT_EQ(ranOn, std::this_thread::get_id());
}

}  // namespace
}  // namespace tevo::engine
