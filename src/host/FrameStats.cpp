/*
 * Counts frame times in a fixed histogram and reads percentiles back by walking the buckets from
 * the short end. The counters are never reset, so a summary covers each frame recorded so far.
 * Nothing is locked: recording and reading belong on one thread.
 */
#include "host/FrameStats.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace tevo::host {

void FrameStats::Record(double seconds) {
  ++m_frames;
  // A negative time counts as zero and a long one goes to the last index: 0.01234 s gives bucket
  // 123, 0.25 s gives 2500 and so bucket 999.
  const auto bucket = static_cast<int64_t>(std::max(0.0, seconds) / kBucketSeconds);
  ++m_counts[static_cast<size_t>(std::min<int64_t>(bucket, kBuckets - 1))];
  if (seconds > kSlowFrameSeconds) ++m_slow;
  if (seconds > m_longest) {
    m_longest = seconds;
    m_longestFrame = m_frames;
  }
}

double FrameStats::Percentile(double share) const {
  if (m_frames == 0) return 0;
  // Rounded up to a whole frame: the 0.99 share of 250 frames is 247.5, so the 248th shortest is
  // wanted.
  const auto wanted = static_cast<int64_t>(std::ceil(share * static_cast<double>(m_frames)));
  int64_t seen = 0;
  for (int i = 0; i < kBuckets; ++i) {
    seen += m_counts[static_cast<size_t>(i)];
    // No percentile is longer than the longest frame (which also ends the last bucket).
    if (seen >= std::max<int64_t>(wanted, 1)) return i == kBuckets - 1 ? m_longest : std::min((i + 1) * kBucketSeconds, m_longest);
  }
  return m_longest;
}

std::string FrameStats::Summary() const {
  char line[256];
  std::snprintf(line, sizeof line,
                "frame work: %lld frames, longest %.1f ms (frame %lld), median %.1f ms, p90 %.1f ms, p99 %.1f ms, "
                "p99.9 %.1f ms, %lld over 16.7 ms",
                static_cast<long long>(m_frames), m_longest * 1000, static_cast<long long>(m_longestFrame),
                Percentile(0.5) * 1000, Percentile(0.9) * 1000, Percentile(0.99) * 1000, Percentile(0.999) * 1000,
                static_cast<long long>(m_slow));
  return line;
}

}  // namespace tevo::host
