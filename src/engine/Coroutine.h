#pragma once
// Resumable steps: C++20 coroutines that a component starts and the frame loop resumes once per
// frame, after every component's Update and before LateUpdate.
//
//   engine::Routine Fetch(Request* r) {
//     co_await engine::WaitUntil{[r] { return r->isDone(); }};
//     ...
//   }
//   Coroutine step = component.StartCoroutine(Fetch(r));
//
// Waits: `NextFrame` (resume in the next frame), `WaitForSeconds` (game time), `WaitUntil`
// (checked once per frame), and another step's `Coroutine` (resume once it has ended).
// Starting a step runs it up to its first wait within the same call. An exception that escapes a
// step ends that step and is logged as an error.
//
// Write steps as functions or member functions that take their inputs by value: a coroutine
// lambda's captures do not outlive the lambda object.

#include <coroutine>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <utility>

namespace tevo::engine {

class Component;

// What a suspended step waits for.
struct StepWait {
  enum class Kind {
    None,     // not waiting: resume at the next pass
    Frame,    // resume in a frame after `frame`
    Seconds,  // resume when game time reaches `resumeAt`
    Until,    // resume when `until()` is true
    Step,     // resume when `step` has ended
  };
  Kind kind = Kind::None;
  int64_t frame = 0;
  double resumeAt = 0;
  std::function<bool()> until;
  std::shared_ptr<struct StepState> step;
};

struct StepState {
  std::coroutine_handle<> handle;
  Component* owner = nullptr;
  StepWait wait;
  bool done = false;
  ~StepState();
};

class Routine {
 public:
  struct promise_type {
    StepState* state = nullptr;
    Routine get_return_object() { return Routine(std::coroutine_handle<promise_type>::from_promise(*this)); }
    std::suspend_always initial_suspend() noexcept { return {}; }
    std::suspend_always final_suspend() noexcept { return {}; }
    void return_void() {}
    void unhandled_exception();
  };

  Routine(Routine&& other) noexcept : m_handle(std::exchange(other.m_handle, {})) {}
  Routine& operator=(Routine&&) = delete;
  ~Routine() {
    if (m_handle) m_handle.destroy();
  }
  // Hands the coroutine frame over to the scheduler.
  std::coroutine_handle<promise_type> Release() { return std::exchange(m_handle, {}); }

 private:
  explicit Routine(std::coroutine_handle<promise_type> h) : m_handle(h) {}
  std::coroutine_handle<promise_type> m_handle;
};

// A started step: tells whether it has ended, and can be awaited by another step.
class Coroutine {
 public:
  Coroutine() = default;
  explicit Coroutine(std::shared_ptr<StepState> state) : m_state(std::move(state)) {}
  // True once the step has returned, failed or been stopped (an empty handle counts as ended).
  bool IsDone() const { return !m_state || m_state->done; }
  const std::shared_ptr<StepState>& state() const { return m_state; }

 private:
  std::shared_ptr<StepState> m_state;
};

namespace detail {
int64_t CurrentFrame();
double CurrentTime();

template <class Fill>
struct WaitAwaiter {
  Fill fill;
  bool await_ready() const noexcept { return false; }
  void await_suspend(std::coroutine_handle<Routine::promise_type> h) {
    fill(h.promise().state->wait);
  }
  void await_resume() const noexcept {}
};
}  // namespace detail

struct NextFrame {
  auto operator co_await() const {
    auto fill = [](StepWait& w) {
      w.kind = StepWait::Kind::Frame;
      w.frame = detail::CurrentFrame();
    };
    return detail::WaitAwaiter<decltype(fill)>{fill};
  }
};

struct WaitForSeconds {
  double seconds;
  auto operator co_await() const {
    auto fill = [s = seconds](StepWait& w) {
      w.kind = StepWait::Kind::Seconds;
      w.resumeAt = detail::CurrentTime() + s;
    };
    return detail::WaitAwaiter<decltype(fill)>{fill};
  }
};

struct WaitUntil {
  std::function<bool()> condition;
  auto operator co_await() && {
    auto fill = [c = std::move(condition)](StepWait& w) mutable {
      w.kind = StepWait::Kind::Until;
      w.until = std::move(c);
    };
    return detail::WaitAwaiter<decltype(fill)>{std::move(fill)};
  }
};

inline auto operator co_await(const Coroutine& other) {
  auto fill = [s = other.state()](StepWait& w) {
    w.kind = StepWait::Kind::Step;
    w.step = s;
  };
  return detail::WaitAwaiter<decltype(fill)>{fill};
}

}  // namespace tevo::engine
