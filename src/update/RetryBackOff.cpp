#include "update/RetryBackOff.h"

#include <algorithm>
#include <bit>
#include <cassert>
#include <cmath>

namespace tevo {
namespace {

// Address lists longer than the mask count as complete once 64 distinct indices have failed.
constexpr int kMaskBits = 64;

}  // namespace

double RetryBackOff::WaitAfter(int steps, double unit) const {
  assert(unit >= 0 && unit < 1 && "RetryBackOff: the random number must be in [0, 1)");
  // Doubling stops well before the exponent could overflow: the cap is reached long before.
  const double wait = std::min(m_schedule.maxWait, m_schedule.firstWait * std::ldexp(1.0, std::min(steps, 30)));
  return wait * (1 - std::clamp(m_schedule.jitter, 0.0, 1.0) * unit);
}

double RetryBackOff::Wait(const Schedule& schedule, int failures, int addresses, double unit) {
  const int round = std::max(1, addresses);
  if (!schedule.grows || failures < round) return 0;
  return RetryBackOff(schedule).WaitAfter(failures - round, unit);
}

double RetryBackOff::OnFailed(int address, double now, int addresses, double unit) {
  ++m_failures;
  if (m_roundAt < 0) {
    m_failedAddresses |= uint64_t{1} << (static_cast<unsigned>(std::max(0, address)) % kMaskBits);
    if (std::popcount(m_failedAddresses) >= std::clamp(addresses, 1, kMaskBits)) m_roundAt = m_failures;
  }
  if (!m_schedule.grows || m_roundAt < 0) return std::max(0.0, m_notBefore - now);
  // A wait in force is never shortened by a later failure's jitter.
  m_notBefore = std::max(m_notBefore, now + WaitAfter(m_failures - m_roundAt, unit));
  return m_notBefore - now;
}

void RetryBackOff::OnProgress() {
  m_failures = 0;
  m_failedAddresses = 0;
  m_roundAt = -1;
  m_notBefore = 0;
}

}  // namespace tevo
