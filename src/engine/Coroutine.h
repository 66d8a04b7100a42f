#pragma once
// Resumable steps: C++20 coroutines that a component starts and the frame loop resumes once per
// frame, after every component's Update and before LateUpdate.
//
//   engine::Routine Fetch(Request* r) {
//     engine::WaitUntil done{[r] { return r->isDone(); }};
//     co_await done;
//     ...
//   }
//   Coroutine step = component.StartCoroutine(Fetch(r));
//
// Waits: `NextFrame` (resume in the next frame), `WaitForSeconds` (game time), `WaitUntil`
// (checked once per frame), and another step's `Coroutine` (resume once it has ended). Every wait
// lasts at least until the next frame, so a step never goes on twice in one frame.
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
    Frame,    // resume in the next frame
    Seconds,  // resume when game time reaches `resumeAt`
    Until,    // resume when `until()` is true
    Step,     // resume when `step` has ended
  };
  Kind kind = Kind::None;
  int64_t frame = 0;  // the frame the step stopped in: whatever the wait, it goes on in a later one
  double resumeAt = 0;
  std::function<bool()> until;
  std::shared_ptr<struct StepState> step;
};

struct StepState {
  std::coroutine_handle<> handle;
  Component* owner = nullptr;
  StepWait wait;
  bool done = false;
  bool running = false;  // its body or its wait condition is on the stack
  ~StepState();
};

namespace detail {
int64_t CurrentFrame();
double CurrentTime();
}  // namespace detail

// Resume in the next frame.
struct NextFrame {};
// Resume once `seconds` of game time have passed.
struct WaitForSeconds {
  double seconds;
};
// Resume in the first frame in which `condition()` is true.
struct WaitUntil {
  std::function<bool()> condition;
};

class Coroutine;

class Routine {
 public:
  struct promise_type {
    StepState* state = nullptr;
    Routine get_return_object() { return Routine(std::coroutine_handle<promise_type>::from_promise(*this)); }
    std::suspend_always initial_suspend() noexcept { return {}; }
    std::suspend_always final_suspend() noexcept { return {}; }
    void return_void() {}
    void unhandled_exception();

    // Each wait is recorded in the step's state and the step suspends; the frame loop resumes it
    // when the wait is over. The awaited values are consumed here, so that the co_await
    // expression leaves nothing behind that needs destroying.
    std::suspend_always await_transform(NextFrame) {
      state->wait.kind = StepWait::Kind::Frame;
      state->wait.frame = detail::CurrentFrame();
      return {};
    }
    std::suspend_always await_transform(WaitForSeconds wait) {
      state->wait.kind = StepWait::Kind::Seconds;
      state->wait.frame = detail::CurrentFrame();
      state->wait.resumeAt = detail::CurrentTime() + wait.seconds;
      return {};
    }
    // A condition is awaited as a named value (`WaitUntil done{...}; co_await done;`): GCC 12
    // destroys non-trivial temporaries of a co_await expression twice.
    std::suspend_always await_transform(WaitUntil& wait) {
      state->wait.kind = StepWait::Kind::Until;
      state->wait.frame = detail::CurrentFrame();
      state->wait.until = std::move(wait.condition);
      return {};
    }
    std::suspend_always await_transform(WaitUntil&& wait) = delete;
    std::suspend_always await_transform(const Coroutine& other);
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

inline std::suspend_always Routine::promise_type::await_transform(const Coroutine& other) {
  state->wait.kind = StepWait::Kind::Step;
  state->wait.frame = detail::CurrentFrame();
  state->wait.step = other.state();
  return {};
}

}  // namespace tevo::engine
