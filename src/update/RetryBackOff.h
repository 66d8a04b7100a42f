#pragma once
// The back-off of the download engine's retries, so that an outage or a wrong address does not
// turn a fleet of clients into a flood on the CDN.
//
// Rules:
// - Attempts that fail in a row are counted, each of them, also those that ran side by side: ten
//   requests refused together by an overloaded CDN say more than one does. Any attempt that
//   receives body bytes of an answer (or succeeds) resets the count. A body that arrives but is
//   refused (its hash, its size, a manifest that does not verify) counts as a failed attempt: the
//   bytes of a wrong answer do not reset anything.
// - Until every CDN address has failed in the row, the caller's own fixed delay applies and the
//   addresses are rotated through quickly. The failure that completes the round sets a wait of
//   `firstWait`, and each further one doubles it up to `maxWait`; the last `jitter` fraction of
//   each wait is random (drawn from the engine's seeded source by the caller), so that clients
//   that failed together do not come back together.
// - Retries stay unlimited; the wait only spaces them. `RetryNow` (the player's retry button)
//   ends a wait at once and keeps the count, so that a retry that fails too waits as before.
//
// The type holds no clock: times are the caller's (the engine's clock in the layer, the virtual
// time of the fleet simulation in bench/, which runs 10,000 of these).

#include <cstdint>

namespace tevo {

class RetryBackOff {
 public:
  struct Schedule {
    double firstWait = 0.5;  // seconds: the wait after the failure that completed a round of addresses
    double maxWait = 60;     // seconds: the cap; a healed CDN is noticed within it
    double jitter = 0.5;     // the random fraction of each wait (0: none, 1: anything from 0 to the wait)
    bool grows = true;       // false: no waits at all, only the caller's fixed delays (the old behaviour)
  };

  RetryBackOff() = default;
  explicit RetryBackOff(Schedule schedule) : m_schedule(schedule) {}

  // The wait after `failures` failed attempts in a row that rotated through `addresses` CDN
  // addresses one after another; `unit` is a random number in [0, 1). 0 while some address has not
  // failed in the row yet.
  static double Wait(const Schedule& schedule, int failures, int addresses, double unit);

  // A failed attempt on the CDN address of index `address` (one of `addresses`), at time `now`.
  // Returns the wait now in force, 0 for none.
  double OnFailed(int address, double now, int addresses, double unit);
  // An attempt received bytes of an answer or succeeded: the count and any wait end.
  void OnProgress();
  // Ends the wait now and keeps the count.
  void RetryNow() { m_notBefore = 0; }

  // Whether an attempt may start at `now`.
  bool IsReady(double now) const { return now >= m_notBefore; }
  // The time before which no attempt starts (0 when there is no wait).
  double notBefore() const { return m_notBefore; }
  int failures() const { return m_failures; }
  const Schedule& schedule() const { return m_schedule; }

 private:
  // The wait after `steps` failures beyond the one that completed the round of addresses.
  double WaitAfter(int steps, double unit) const;

  Schedule m_schedule;
  int m_failures = 0;             // failed attempts in a row
  uint64_t m_failedAddresses = 0;  // the addresses (index mod 64) that failed in the row
  int m_roundAt = -1;             // m_failures when every address had failed; -1: not yet
  double m_notBefore = 0;
};

}  // namespace tevo
