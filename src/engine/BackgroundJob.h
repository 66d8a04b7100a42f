#pragma once
// One piece of work that must not hold up a frame (the signature check of a large image, a hash
// of a whole file), on a thread of its own: the main thread starts it, awaits `isDone` in a step,
// and reads what the work wrote once it has ended. The work must touch only what it was given:
// no state that the main thread changes meanwhile.
//
//   std::string failure;
//   engine::BackgroundJob job = engine::BackgroundJob::Start([&] { failure = Check(bytes); });
//   engine::WaitUntil checked{[&job] { return job.isDone(); }};
//   co_await checked;
//
// On the virtual clock the work runs inside Start, so that a run stays repeatable frame by frame.
// Destroying a job waits for its work to end, so that nothing it writes outlives its owner.

#include <atomic>
#include <functional>
#include <memory>
#include <thread>

namespace tevo::engine {

class BackgroundJob {
 public:
  BackgroundJob() = default;
  ~BackgroundJob();
  BackgroundJob(BackgroundJob&&) noexcept = default;
  BackgroundJob& operator=(BackgroundJob&& other) noexcept;
  BackgroundJob(const BackgroundJob&) = delete;
  BackgroundJob& operator=(const BackgroundJob&) = delete;

  // Runs `work` on a new thread, or at once on the calling one with the virtual clock (or when no
  // thread can be made). Exceptions must not leave `work`.
  static BackgroundJob Start(std::function<void()> work);
  // Whether the work has ended (its writes are then visible); true for an empty job.
  bool isDone() const;

 private:
  struct State {
    std::atomic<bool> done{false};
    std::thread thread;
  };
  void Wait();
  std::unique_ptr<State> m_state;
};

}  // namespace tevo::engine
