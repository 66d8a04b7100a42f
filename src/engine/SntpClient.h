#pragma once
// One SNTP query (RFC 4330, client mode, version 4) over UDP: the offset of a server's clock
// from this machine's clock. Used by the analytics SDK to stamp events with a calibrated time.
//
// `QuerySntpOffset` blocks for at most `timeoutMs`; callers run it off the main thread.
// `SntpCalibration` does that on a thread of its own and hands the result over through atomics
// that the main thread may read every frame.

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <thread>

namespace tevo::engine {

// "host" or "host:port" (port 123 when none); nothing when the server cannot be reached,
// does not answer in time or answers with something that is not a usable server reply.
// The offset is in 100-nanosecond ticks: server time minus local time.
std::optional<int64_t> QuerySntpOffset(const std::string& server, int timeoutMs);

class SntpCalibration {
 public:
  SntpCalibration() = default;
  ~SntpCalibration();
  SntpCalibration(const SntpCalibration&) = delete;
  SntpCalibration& operator=(const SntpCalibration&) = delete;

  // Starts one query on a thread; a query already running goes on and this one is ignored.
  void Start(const std::string& server, int timeoutMs);
  // True once a query has ended, answered or not.
  bool finished() const { return m_finished.load(std::memory_order_acquire); }
  // The measured offset in ticks, 0 until a server answered.
  int64_t offsetTicks() const { return m_offset.load(std::memory_order_acquire); }
  bool answered() const { return m_answered.load(std::memory_order_acquire); }
  // Blocks until the running query has ended (tools and tests; never on a frame).
  void Join();

 private:
  std::thread m_thread;
  std::atomic<int64_t> m_offset{0};
  std::atomic<bool> m_answered{false};
  std::atomic<bool> m_finished{false};
};

}  // namespace tevo::engine
