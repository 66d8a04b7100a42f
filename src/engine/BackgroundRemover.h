#pragma once
// Deletes files on a thread of its own, so that a frame never waits for the disk: one deletion
// can stall for milliseconds on a busy journal. The main thread hands over paths and later reads
// how many are done; the thread starts with the first path and ends with the remover.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <thread>

namespace tevo::engine {

class BackgroundRemover {
 public:
  BackgroundRemover() = default;
  // Ends the thread after the deletion it is doing; paths still waiting are left alone.
  ~BackgroundRemover();
  BackgroundRemover(const BackgroundRemover&) = delete;
  BackgroundRemover& operator=(const BackgroundRemover&) = delete;

  // Queues the file `path` for deletion; returns at once (or, in-frame, once it is deleted).
  void Remove(std::string path);
  // In-frame: deletions are made in `Remove` itself, on the caller's thread. The virtual clock
  // asks for it, so that a run on it is repeatable frame by frame.
  void set_inFrame(bool value) { m_inFrame = value; }
  // Files deleted (a missing file counts as deleted) and deletions that failed, so far.
  int64_t removed() const { return m_removed.load(); }
  int64_t failed() const { return m_failed.load(); }
  // Every path handed over has been dealt with.
  bool IsIdle() const { return m_done.load() == m_queued; }

 private:
  void Run();

  std::mutex m_lock;
  std::condition_variable m_wake;
  std::deque<std::string> m_paths;  // guarded by m_lock
  bool m_stop = false;              // guarded by m_lock
  int64_t m_queued = 0;             // main thread only
  bool m_inFrame = false;
  std::atomic<int64_t> m_done{0};
  std::atomic<int64_t> m_removed{0};
  std::atomic<int64_t> m_failed{0};
  std::thread m_thread;
};

}  // namespace tevo::engine
