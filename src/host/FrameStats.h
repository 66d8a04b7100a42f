#pragma once
// The main thread's work per frame, as the launcher's --frame-stats prints it at exit: how many
// frames ran, the longest one (and which it was), the median and the 90th, 99th and 99.9th
// percentiles, and how many frames took longer than a frame at 60 frames per second (16.7 ms),
// which a player sees as a dropped frame. A frame's work is the engine's step, without the wait
// that paces the loop.
//
// Frames are counted into buckets of 0.1 ms (up to 100 ms; longer ones share the last bucket),
// so recording allocates nothing and the percentiles are exact to 0.1 ms; the longest frame is
// kept exactly.

#include <array>
#include <cstdint>
#include <string>

namespace tevo::host {

class FrameStats {
 public:
  static constexpr double kBucketSeconds = 0.0001;
  static constexpr int kBuckets = 1000;
  static constexpr double kSlowFrameSeconds = 1.0 / 60.0;

  // One frame's work, in seconds.
  void Record(double seconds);
  int64_t frames() const { return m_frames; }
  double longest() const { return m_longest; }
  int64_t longestFrame() const { return m_longestFrame; }
  int64_t slowFrames() const { return m_slow; }
  // The upper end of the bucket that holds the given share of the frames (0.5: the median), at
  // most the longest frame, in seconds; 0 without frames.
  double Percentile(double share) const;
  // "frame work: N frames, longest X ms (frame F), median X ms, p90 X ms, p99 X ms, p99.9 X ms,
  // K over 16.7 ms"
  std::string Summary() const;

 private:
  std::array<int64_t, kBuckets> m_counts{};
  int64_t m_frames = 0;
  int64_t m_slow = 0;
  double m_longest = 0;
  int64_t m_longestFrame = 0;
};

}  // namespace tevo::host
