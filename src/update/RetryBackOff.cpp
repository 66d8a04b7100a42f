#include "update/RetryBackOff.h"

#include <algorithm>
#include <cassert>
#include <cmath>

namespace tevo {

double RetryBackOff::Wait(const Schedule& schedule, int failures, int addresses, double unit) {
  assert(unit >= 0 && unit < 1 && "RetryBackOff::Wait: the random number must be in [0, 1)");
  const int round = std::max(1, addresses);
  if (!schedule.grows || failures < round) return 0;
  // Doubling stops well before the exponent could overflow: the cap is reached long before.
  const int steps = std::min(failures - round, 30);
  const double wait = std::min(schedule.maxWait, schedule.firstWait * std::ldexp(1.0, steps));
  const double jitter = std::clamp(schedule.jitter, 0.0, 1.0);
  return wait * (1 - jitter * unit);
}

double RetryBackOff::OnFailed(uint64_t token, double now, int addresses, double unit) {
  if (token != m_generation) return std::max(0.0, m_notBefore - now);
  ++m_generation;
  ++m_failures;
  const double wait = Wait(m_schedule, m_failures, addresses, unit);
  m_notBefore = wait > 0 ? now + wait : 0;
  return wait;
}

void RetryBackOff::OnProgress() {
  ++m_generation;
  m_failures = 0;
  m_notBefore = 0;
}

}  // namespace tevo
