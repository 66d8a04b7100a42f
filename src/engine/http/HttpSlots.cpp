#include "engine/http/HttpSlots.h"

#include <algorithm>

#include "engine/http/HttpClient.h"

namespace tevo::engine {

void HttpSlots::set_limit(int limit) {
  const std::lock_guard lock(m_mutex);
  m_limit = std::max(1, limit);
}

int HttpSlots::limit() const {
  const std::lock_guard lock(m_mutex);
  return m_limit;
}

void HttpSlots::set_held(bool held) {
  const std::lock_guard lock(m_mutex);
  m_held = held;
}

bool HttpSlots::held() const {
  const std::lock_guard lock(m_mutex);
  return m_held;
}

void HttpSlots::Withdraw() {
  const std::lock_guard lock(m_mutex);
  ++m_generation;
}

uint64_t HttpSlots::generation() const {
  const std::lock_guard lock(m_mutex);
  return m_generation;
}

size_t HttpSlots::waiting() const {
  const std::lock_guard lock(m_mutex);
  return m_waiting.size();
}

int HttpSlots::running() const {
  const std::lock_guard lock(m_mutex);
  return m_running;
}

bool HttpSlots::Enter(const std::shared_ptr<HttpTransfer>& transfer) {
  const std::lock_guard lock(m_mutex);
  // Order is kept: nothing overtakes a transfer that already waits.
  if (!m_held && m_waiting.empty() && m_running < m_limit) {
    ++m_running;
    return true;
  }
  m_waiting.push_back(transfer);
  return false;
}

void HttpSlots::Leave() {
  const std::lock_guard lock(m_mutex);
  if (m_running > 0) --m_running;
}

std::shared_ptr<HttpTransfer> HttpSlots::Next() {
  const std::lock_guard lock(m_mutex);
  if (m_waiting.empty()) return nullptr;
  // A withdrawn transfer goes whatever the limit and the hold: it sends nothing.
  const bool withdrawn = m_waiting.front()->slotGeneration != m_generation;
  if (!withdrawn && (m_held || m_running >= m_limit)) return nullptr;
  std::shared_ptr<HttpTransfer> next = std::move(m_waiting.front());
  m_waiting.pop_front();
  ++m_running;
  return next;
}

bool HttpSlots::Remove(const HttpTransfer* transfer) {
  const std::lock_guard lock(m_mutex);
  const auto it = std::find_if(m_waiting.begin(), m_waiting.end(), [&](const auto& t) { return t.get() == transfer; });
  if (it == m_waiting.end()) return false;
  m_waiting.erase(it);
  return true;
}

bool HttpSlots::IsWithdrawn(const HttpTransfer& transfer) const {
  const std::lock_guard lock(m_mutex);
  return transfer.slotGeneration != m_generation;
}

}  // namespace tevo::engine
