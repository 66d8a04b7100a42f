#pragma once
// Slots shared by a group of transfers on the backend's side: at most `limit` of them run at once,
// the others wait in the backend in the order they were sent, and a transfer that ends gives its
// slot to the next waiting one on the network thread at once, without waiting for a frame.
//
// The main thread sets the limit, holds the group (no waiting transfer starts; running ones go
// on) and withdraws what waits (a waiting transfer sent before the withdrawal ends, when its turn
// comes, with `HttpTransfer::withdrawn` set and the error "Request withdrawn", without having
// sent a byte: for requests made for an address that is no longer the one to use). Backends
// call Enter, Leave, Next and Remove; all of it is thread-safe.

#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>

namespace tevo::engine {

struct HttpTransfer;

class HttpSlots {
 public:
  void set_limit(int limit);
  int limit() const;
  void set_held(bool held);
  bool held() const;
  // Transfers sent from now on belong to the new generation; waiting older ones are withdrawn.
  void Withdraw();
  uint64_t generation() const;
  // Transfers waiting for a slot, and running in one.
  size_t waiting() const;
  int running() const;

  // Backend side. A transfer being started: true when it takes a slot now, false when it waits.
  bool Enter(const std::shared_ptr<HttpTransfer>& transfer);
  // A running transfer ended: its slot is free.
  void Leave();
  // The next waiting transfer when a slot is free and the group is not held, counted as running
  // (a withdrawn one too: the backend ends it and calls Leave); null when none may start.
  std::shared_ptr<HttpTransfer> Next();
  // Takes an aborted transfer out of the waiting ones; false when it was not waiting.
  bool Remove(const HttpTransfer* transfer);
  // Whether a transfer taken by Next was sent before the last withdrawal.
  bool IsWithdrawn(const HttpTransfer& transfer) const;

 private:
  mutable std::mutex m_mutex;
  int m_limit = 1;
  bool m_held = false;
  uint64_t m_generation = 0;
  int m_running = 0;
  std::deque<std::shared_ptr<HttpTransfer>> m_waiting;
};

}  // namespace tevo::engine
