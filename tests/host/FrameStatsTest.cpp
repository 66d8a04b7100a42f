// The launcher's frame statistics: percentiles to the bucket's upper end, the longest frame kept
// exactly with its number, and frames over 16.7 ms counted. Frame times are handed in, never timed.

#include "host/FrameStats.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(FrameStats, PercentilesLongestFrameAndSlowFrames) {
  tevo::host::FrameStats stats;
  // 997 frames of 1.05 ms, then one of 12.34 ms, one of 17.2 ms and one of
  // 0.2 s (the longest, frame 1000), past the last bucket.
  for (int i = 0; i < 997; ++i) stats.Record(0.00105);
  stats.Record(0.01234);
  stats.Record(0.0172);
  stats.Record(0.2);
  EXPECT_EQ(stats.frames(), 1000);
  EXPECT_DOUBLE_EQ(stats.longest(), 0.2);
  EXPECT_EQ(stats.longestFrame(), 1000);
  EXPECT_EQ(stats.slowFrames(), 2);
  EXPECT_NEAR(stats.Percentile(0.5), 0.0011, 1e-9);
  EXPECT_NEAR(stats.Percentile(0.99), 0.0011, 1e-9);
  EXPECT_NEAR(stats.Percentile(0.998), 0.0124, 1e-9);
  EXPECT_NEAR(stats.Percentile(0.999), 0.0173, 1e-9);
  EXPECT_DOUBLE_EQ(stats.Percentile(1.0), 0.2) << "the last bucket ends at the longest frame";
  EXPECT_EQ(stats.Summary(),
            "frame work: 1000 frames, longest 200.0 ms (frame 1000), median 1.1 ms, p90 1.1 ms, p99 1.1 ms, "
            "p99.9 17.3 ms, 2 over 16.7 ms");
}

TEST(FrameStats, NoFramesReadAsZero) {
  const tevo::host::FrameStats stats;
  EXPECT_EQ(stats.Summary(),
            "frame work: 0 frames, longest 0.0 ms (frame 0), median 0.0 ms, p90 0.0 ms, p99 0.0 ms, p99.9 0.0 ms, "
            "0 over 16.7 ms");
}

TEST(FrameStats, NoPercentileIsLongerThanTheLongestFrame) {
  tevo::host::FrameStats stats;
  for (int i = 0; i < 10; ++i) stats.Record(0.00105);
  EXPECT_DOUBLE_EQ(stats.Percentile(0.5), 0.00105);
  EXPECT_DOUBLE_EQ(stats.Percentile(0.99), 0.00105);
}

}  // namespace
